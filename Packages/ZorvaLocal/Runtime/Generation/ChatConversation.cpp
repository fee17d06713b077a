#include "ZorvaLocal/Runtime/Generation/ChatConversation.hpp"

#include "ZorvaLocal/Runtime/Text/StreamingDetokenizer.hpp"

namespace zorva::local {

namespace {

std::string_view roleName(ChatMessage::Role role) {
    switch (role) {
    case ChatMessage::Role::user:
        return "user";
    case ChatMessage::Role::assistant:
        return "assistant";
    case ChatMessage::Role::tool:
        return "tool";
    }
    return "user";
}

} // namespace

jinja::Value ChatMessage::templateValue() const {
    jinja::Value::Object members{{"role", roleName(role)}, {"content", content}};
    if (!toolCalls.empty()) {
        jinja::Value::List calls;
        for (const auto &call : toolCalls) {
            jinja::Value::Object entry;
            if (call.id) {
                entry.emplace_back("id", *call.id);
            }
            entry.emplace_back("type", "function");
            entry.emplace_back("function", jinja::Value::object({{"name", call.name},
                                                                 {"arguments", call.arguments}}));
            calls.emplace_back(std::move(entry));
        }
        members.emplace_back("tool_calls", std::move(calls));
    }
    if (toolCallID) {
        members.emplace_back("tool_call_id", *toolCallID);
    }
    if (toolName) {
        members.emplace_back("name", *toolName);
    }
    return jinja::Value(std::move(members));
}

ChatConversation::ChatConversation(std::shared_ptr<ModelContainer> container,
                                   std::optional<std::string> instructions,
                                   std::vector<ChatMessage> history, ChatParameters parameters,
                                   jinja::Value::Object additionalContext,
                                   std::optional<std::vector<jinja::Value>> tools)
    : m_container(std::move(container))
    , m_instructions(std::move(instructions))
    , m_history(std::move(history))
    , m_parameters(std::move(parameters))
    , m_additionalContext(std::move(additionalContext))
    , m_tools(std::move(tools))
    , m_session(m_container->model()) {}

void ChatConversation::streamTurn(const std::vector<ChatMessage> &messages,
                                  const std::function<bool(const chat::Event &)> &onEvent,
                                  const std::stop_token &stop) {
    std::vector<jinja::Value> rendered;
    if (m_instructions) {
        rendered.push_back(
            jinja::Value::object({{"role", "system"}, {"content", *m_instructions}}));
    }
    for (const auto &message : m_history) {
        rendered.push_back(message.templateValue());
    }
    for (const auto &message : messages) {
        rendered.push_back(message.templateValue());
    }
    const auto prompt =
        m_container->tokenizer().applyChatTemplate(rendered, m_tools, m_additionalContext);
    m_history.insert(m_history.end(), messages.begin(), messages.end());

    std::stop_source released;
    const std::stop_callback forward(stop, [&released] { released.request_stop(); });
    const bool offersTools = m_tools && !m_tools->empty();
    ToolCallParser parser(offersTools ? m_container->toolCallFormat() : ToolCallFormat::none,
                          [] { return std::string(); });
    auto detokenizer = m_container->tokenizer().makeStreamingDetokenizer();
    ChatMessage answer;
    answer.role = ChatMessage::Role::assistant;
    bool open = true;

    const auto deliver = [&](std::vector<ToolCallParser::Event> events) {
        for (auto &event : events) {
            if (!open) {
                break;
            }
            if (auto *text = std::get_if<ToolCallParser::Text>(&event)) {
                answer.content += text->text;
                open = onEvent(chat::Chunk{std::move(text->text)});
                continue;
            }
            auto &call = std::get<core::ToolCall>(event);
            if (call.arguments.objectValue() == nullptr) {
                call.arguments = core::JSONValue(core::JSONValue::Object{});
            }
            std::optional<std::string> id;
            if (!call.id.empty()) {
                id = call.id;
            }
            answer.toolCalls.push_back(
                {call.name, jinja::Value::fromJSON(call.arguments).object(), id});
            open = onEvent(chat::ToolCall{call.name, std::move(call.arguments), std::move(id)});
        }
        if (!open) {
            released.request_stop();
        }
    };
    const auto feed = [&](const std::string &text) {
        if (open && !text.empty()) {
            deliver(parser.consume(text));
        }
    };

    GenerationLimits limits;
    limits.maxTokens = m_parameters.maxTokens;
    limits.maxContextTokens = m_parameters.maxKVSize;
    const auto report = m_session.respond(
        prompt, m_parameters.sampling, limits, m_container->endTokens(),
        [&](std::int32_t token) { feed(detokenizer.append(token)); }, released.get_token());
    if (open && !stop.stop_requested() && report.stopCause != StopCause::cancelled) {
        feed(detokenizer.finish());
        if (open) {
            deliver(parser.finish());
        }
        if (open) {
            (void)onEvent(chat::Completion{report});
        }
    }
    m_history.push_back(std::move(answer));
}

} // namespace zorva::local
