#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/ImageInput.hpp"
#include "ZorvaCore/Domain/ToolCall.hpp"
#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace zorva::core {

// One message of a conversation as it is sent to a model.
struct PromptMessage {
    enum class Role { user, assistant, tool };
    // Whether a tool's result reports a failure of the tool.
    enum class ToolOutcome { success, error };

    Role role = Role::user;
    // For a tool message, the tool's result as text.
    std::string text{};
    // Images sent with a user message.
    std::vector<ImageInput> images{};
    // The calls an assistant message made.
    std::vector<ToolCall> toolCalls{};
    // For a tool message: the call it answers and the tool that produced it.
    std::optional<std::string> toolCallID{};
    std::optional<std::string> toolName{};
    bool toolIsError = false;

    [[nodiscard]] static PromptMessage user(std::string text, std::vector<ImageInput> images = {});
    [[nodiscard]] static PromptMessage assistant(std::string text,
                                                 std::vector<ToolCall> toolCalls = {});
    // The text is kept as given; a failure is carried only by `toolIsError`.
    [[nodiscard]] static PromptMessage tool(std::string text, std::string callID, std::string name,
                                            ToolOutcome outcome = ToolOutcome::success);

    static constexpr auto fields() {
        using M = PromptMessage;
        return std::tuple{field("role", &M::role),
                          field("text", &M::text),
                          field("images", &M::images),
                          field("toolCalls", &M::toolCalls),
                          field("toolCallID", &M::toolCallID),
                          field("toolName", &M::toolName),
                          field("toolIsError", &M::toolIsError)};
    }
    friend bool operator==(const PromptMessage &a, const PromptMessage &b) {
        return equalFields(a, b);
    }
};

template <>
struct EnumTraits<PromptMessage::Role> {
    static constexpr std::array<std::pair<PromptMessage::Role, std::string_view>, 3> cases{{
        {PromptMessage::Role::user, "user"},
        {PromptMessage::Role::assistant, "assistant"},
        {PromptMessage::Role::tool, "tool"},
    }};
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::PromptMessage> : zorva::core::FieldHash<zorva::core::PromptMessage> {
};
