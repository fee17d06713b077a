#include "ZorvaCore/Domain/PromptMessage.hpp"

#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"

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
    message.toolIsError = outcome == ToolOutcome::error;
    return message;
}

JSONValue PromptMessage::toJSON(const CodingOptions &options) const {
    return CodingWriter(options)
        .set("role", role)
        .set("text", text)
        .set("images", images)
        .set("toolCalls", toolCalls)
        .set("toolCallID", toolCallID)
        .set("toolName", toolName)
        .set("toolIsError", toolIsError)
        .finish();
}

PromptMessage PromptMessage::fromJSON(const JSONValue &json, const CodingOptions &options) {
    const CodingReader in(json, options);
    PromptMessage message;
    message.role = in.required<Role>("role");
    message.text = in.required<std::string>("text");
    message.images = in.required<std::vector<ImageInput>>("images");
    message.toolCalls = in.required<std::vector<ToolCall>>("toolCalls");
    message.toolCallID = in.optional<std::string>("toolCallID");
    message.toolName = in.optional<std::string>("toolName");
    message.toolIsError = in.required<bool>("toolIsError");
    return message;
}

bool operator==(const PromptMessage &a, const PromptMessage &b) {
    return a.role == b.role && equalText(a.text, b.text) && a.images == b.images &&
           a.toolCalls == b.toolCalls && equalText(a.toolCallID, b.toolCallID) &&
           equalText(a.toolName, b.toolName) && a.toolIsError == b.toolIsError;
}

std::size_t PromptMessage::hash() const {
    std::size_t seed = 0;
    hashField(seed, role);
    hashText(seed, text);
    hashElements(seed, images);
    hashElements(seed, toolCalls);
    hashText(seed, toolCallID);
    hashText(seed, toolName);
    hashField(seed, toolIsError);
    return seed;
}

} // namespace zorva::core
