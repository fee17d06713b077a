/*
 * Builds the messages for the three roles, each starting from a default message and filling only
 * the fields its role uses, so the others stay empty, absent or false.
 */
#include "ZorvaCore/Domain/PromptMessage.hpp"

namespace zorva::core {

PromptMessage PromptMessage::user(std::string text, std::vector<ImageInput> images) {
    PromptMessage message;
    message.role = Role::user;
    message.text = std::move(text);
    message.images = std::move(images);
    return message;
}

PromptMessage PromptMessage::assistant(std::string text, std::vector<ToolCall> toolCalls) {
    PromptMessage message;
    message.role = Role::assistant;
    message.text = std::move(text);
    message.toolCalls = std::move(toolCalls);
    return message;
}

PromptMessage PromptMessage::tool(std::string text, std::string callID, std::string name,
                                  ToolOutcome outcome) {
    PromptMessage message;
    message.role = Role::tool;
    message.text = std::move(text);
    message.toolCallID = std::move(callID);
    message.toolName = std::move(name);
    // The enum is reduced to a flag: error gives true, success gives false.
    message.toolIsError = outcome == ToolOutcome::error;
    return message;
}

} // namespace zorva::core
