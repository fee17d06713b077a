/*
 * Finds the envelope format name in whichever replay alternative is held; the pointer refers into
 * that Replay, so it must not outlive it.
 */
#include "ZorvaProviders/ChatCompletions/ChatCompletionsDialect.hpp"

namespace zorva::providers {

const std::string *ChatCompletionsDialect::Replay::format() const {
    return std::visit(
        [](const auto &value) -> const std::string * {
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, None>) {
                return nullptr;
            } else {
                return &value.format;
            }
        },
        m_value);
}

} // namespace zorva::providers
