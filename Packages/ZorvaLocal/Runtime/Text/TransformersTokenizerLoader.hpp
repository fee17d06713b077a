#pragma once

#include "ZorvaLocal/Runtime/Text/StreamingDetokenizer.hpp"
#include "ZorvaLocal/Runtime/Text/Tokenizer.hpp"

#include <exception>
#include <filesystem>
#include <memory>
#include <stop_token>

namespace zorva::local {

// The runtime's own error for a model without a chat template.
class MissingChatTemplateError : public std::exception {
public:
    [[nodiscard]] const char *what() const noexcept override {
        return "The model has no chat template.";
    }
};

// Loads the tokenizer of a model folder for the runtime. The tokenizer and the runtime are one
// component here, so the bridge is the loading step plus the translation of the missing
// chat template into the runtime's own error.
struct TransformersTokenizerLoader {
    class Bridge {
    public:
        explicit Bridge(std::shared_ptr<const Tokenizer> upstream)
            : m_upstream(std::move(upstream)) {}

        [[nodiscard]] std::vector<std::int32_t> encode(std::string_view text,
                                                       bool addSpecialTokens) const {
            return m_upstream->encode(text, addSpecialTokens);
        }
        [[nodiscard]] std::string decode(std::span<const std::int32_t> ids,
                                         bool skipSpecialTokens) const {
            return m_upstream->decode(ids, skipSpecialTokens);
        }
        [[nodiscard]] std::optional<std::int32_t> tokenToID(std::string_view token) const {
            return m_upstream->tokenToID(token);
        }
        [[nodiscard]] std::optional<std::string> idToToken(std::int32_t id) const {
            return m_upstream->idToToken(id);
        }
        [[nodiscard]] StreamingDetokenizer makeStreamingDetokenizer() const {
            return StreamingDetokenizer(m_upstream);
        }
        [[nodiscard]] std::optional<std::string> bosToken() const { return m_upstream->bosToken(); }
        [[nodiscard]] std::optional<std::string> eosToken() const { return m_upstream->eosToken(); }
        [[nodiscard]] std::optional<std::string> unknownToken() const {
            return m_upstream->unknownToken();
        }
        // Fails with MissingChatTemplateError when the model has no template; any other
        // failure is the tokenizer's own TokenizerError.
        [[nodiscard]] std::vector<std::int32_t>
        applyChatTemplate(const std::vector<jinja::Value> &messages,
                          const std::optional<std::vector<jinja::Value>> &tools,
                          const jinja::Value::Object &extraContext,
                          const std::stop_token &stop = {}) const;

        [[nodiscard]] const std::shared_ptr<const Tokenizer> &upstream() const noexcept {
            return m_upstream;
        }

    private:
        std::shared_ptr<const Tokenizer> m_upstream;
    };

    // Reads the folder's own tokenizer files with strict checking (Tokenizer::load); its
    // TokenizerError passes through unchanged.
    [[nodiscard]] Bridge load(const std::filesystem::path &folder) const {
        return Bridge(Tokenizer::load(folder));
    }
};

} // namespace zorva::local
