/*
 * Forwards chat-template rendering to the shared tokenizer and replaces its missing-template
 * failure with a separate exception type.
 */
#include "ZorvaLocal/Runtime/Text/TransformersTokenizerLoader.hpp"

#include "ZorvaLocal/Runtime/Text/TokenizerError.hpp"

namespace zorva::local {

std::vector<std::int32_t> TransformersTokenizerLoader::Bridge::applyChatTemplate(
    const std::vector<jinja::Value> &messages,
    const std::optional<std::vector<jinja::Value>> &tools, const jinja::Value::Object &extraContext,
    const std::stop_token &stop) const {
    try {
        return m_upstream->applyChatTemplate(messages, tools, extraContext, stop);
    } catch (const TokenizerError &error) {
        if (error.kind() == TokenizerError::Kind::missingChatTemplate) {
            // This type derives directly from std::exception, so a handler for TokenizerError does
            // not catch it.
            throw MissingChatTemplateError();
        }
        throw;
    }
}

} // namespace zorva::local
