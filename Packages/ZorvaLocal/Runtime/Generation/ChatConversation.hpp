#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaLocal/Runtime/Generation/ChatSession.hpp"
#include "ZorvaLocal/Runtime/Model/ModelContainer.hpp"
#include "ZorvaLocal/Runtime/Text/Jinja/Value.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace zorva::local {

struct BitmapImage;

// A tool call as the chat template sees it in the conversation.
struct ChatToolCall {
    std::string name;
    jinja::Value::Object arguments;
    std::optional<std::string> id;
};

// One message of a conversation as the chat template renders it.
struct ChatMessage {
    enum class Role { user, assistant, tool };
    Role role = Role::user;
    std::string content;
    std::vector<std::shared_ptr<const BitmapImage>> images; // user
    std::vector<ChatToolCall> toolCalls;                    // assistant
    std::optional<std::string> toolCallID;                  // tool
    std::optional<std::string> toolName;                    // tool

    // The mapping the template reads ("role", "content", "tool_calls", "tool_call_id", "name").
    // With `parts`, as vision models' templates read it: the content a list of an "image" part
    // per image and then one "text" part (a tool result keeps its text).
    [[nodiscard]] jinja::Value templateValue(bool parts = false) const;
};

// The settings of one turn.
struct ChatParameters {
    std::int64_t maxTokens = 1024;
    // Prompt and answer together; the turn ends as at the length limit when they reach it.
    std::optional<std::int64_t> maxKVSize;
    SamplingParameters sampling;
    // How the model's image processor treats the conversation's images.
    ImageProcessing imageProcessing;
};

// What a turn streams.
namespace chat {
// Answer text in whole characters.
struct Chunk {
    std::string text;
};
// A complete tool call; `arguments` is an object.
struct ToolCall {
    std::string name;
    core::JSONValue arguments;
    std::optional<std::string> id; // absent when the model gave none
};
// The figures of the turn, once it ended by itself (not when it was released or stopped).
struct Completion {
    CompletionReport report;
};
using Event = std::variant<Chunk, ToolCall, Completion>;
} // namespace chat

// A conversation kept in the model between turns: each turn renders the instructions, the
// history and the new messages through the model's chat template, and the session's key-value
// cache spares it the part of the prompt an earlier turn already processed. One turn at a time.
class ChatConversation {
public:
    ChatConversation(std::shared_ptr<ModelContainer> container,
                     std::optional<std::string> instructions, std::vector<ChatMessage> history,
                     ChatParameters parameters, jinja::Value::Object additionalContext,
                     std::optional<std::vector<jinja::Value>> tools);
    ChatConversation(const ChatConversation &) = delete;
    ChatConversation &operator=(const ChatConversation &) = delete;

    void setParameters(ChatParameters parameters) { m_parameters = std::move(parameters); }
    void setAdditionalContext(jinja::Value::Object context) {
        m_additionalContext = std::move(context);
    }
    void setTools(std::optional<std::vector<jinja::Value>> tools) { m_tools = std::move(tools); }

    // Streams the answer to `messages` on the caller's thread: text, tool calls parsed from the
    // model's markup (when tools are offered) and the completion report. `onEvent` returning
    // false releases the stream and ends the generation; so does `stop`. The messages and the
    // answer so far join the history either way. Throws the tokenizer's errors when the prompt
    // cannot be rendered, ZorvaError::local when the model fails.
    void streamTurn(const std::vector<ChatMessage> &messages,
                    const std::function<bool(const chat::Event &)> &onEvent,
                    const std::stop_token &stop);

    // Returns once the session has settled after a turn that was cut short. A turn runs on its
    // caller's thread, so it has settled when streamTurn returns.
    void synchronize() const noexcept {}

    // The figures of the latest turn as far as it went, also when it was stopped, released or
    // failed after its prompt was rendered; absent when it never reached the model.
    [[nodiscard]] const std::optional<CompletionReport> &lastReport() const noexcept {
        return m_turnReport;
    }

    [[nodiscard]] const std::vector<ChatMessage> &history() const noexcept { return m_history; }

    // The prompt of the instructions, the history and `messages` as the model reads it; a model
    // with image input has each image's features prepared, its rows standing as negative tokens
    // that inputs() finds, with the prompt's positions and blocks. Throws what streamTurn throws.
    [[nodiscard]] std::vector<std::int32_t> prompt(const std::vector<ChatMessage> &messages,
                                                   const std::stop_token &stop);
    [[nodiscard]] const Model::PromptInputs &inputs() const noexcept { return m_inputs; }
    [[nodiscard]] std::size_t cachedTokens() const noexcept { return m_session.cachedTokens(); }

private:
    // The features of one image of the conversation: its prompt rows stand as the negative
    // tokens -(first + 1) ... -(first + rows).
    struct EncodedImage {
        std::size_t digest = 0;
        std::int64_t first = 0;
        std::int64_t rows = 0;
        std::string promptText;
        std::array<std::int64_t, 3> positionGrid{};
        std::vector<float> features;
    };

    // The prompt of a model with image input: the template's text with each image's marker
    // replaced by its prompt text, every image token then taken by that image's features; sets
    // the positions and blocks of m_inputs.
    [[nodiscard]] std::vector<std::int32_t>
    visionPrompt(const std::vector<jinja::Value> &rendered,
                 const std::vector<const ChatMessage *> &messages, const std::stop_token &stop);

    std::shared_ptr<ModelContainer> m_container;
    std::optional<std::string> m_instructions;
    std::vector<ChatMessage> m_history;
    ChatParameters m_parameters;
    jinja::Value::Object m_additionalContext;
    std::optional<std::vector<jinja::Value>> m_tools;
    ChatSession m_session;
    std::optional<CompletionReport> m_turnReport;
    std::vector<EncodedImage> m_images;
    std::int64_t m_nextImageRow = 0;
    Model::PromptInputs m_inputs;
};

} // namespace zorva::local
