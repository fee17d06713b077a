/*
 * Translates the parsed events of a streamed answer by type. consume() picks the branch, and
 * content blocks then pass from open() through applyDelta() to close(), found by index in m_blocks
 * so that each fragment reaches its own block. Finished thinking gathers in m_pendingThinking
 * until completedCall() stores it with the next tool call, from where the request encoder can
 * replay it. Usage and the stop reason are kept across events, and message_stop completes what is
 * still open.
 */
#include "ZorvaProviders/AnthropicProvider/AnthropicStreamDecoder.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaProviders/AnthropicProvider/AnthropicProvider.hpp"
#include "ZorvaProviders/ProviderSupport/JSONMembers.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderState.hpp"

#include <array>
#include <utility>

namespace zorva::providers {

using core::JSONValue;
using core::StopReason;
using core::StreamEvent;
using core::ZorvaError;

// A tag is made up only when none is given, and once per decoder, so all invented identifiers of
// an answer share it.
AnthropicStreamDecoder::AnthropicStreamDecoder(std::string modelID,
                                               std::optional<std::string> answerTag)
    : m_modelID(std::move(modelID))
    , m_answerTag(answerTag ? std::move(*answerTag) : members::answerTag()) {}

// The service reports input_tokens without the cached part, so the total is the sum of three
// counts: 100 fresh, 2000 read and 500 written give an input of 2600, with read and written also
// passed on separately.
std::optional<core::TokenUsage> AnthropicStreamDecoder::usage(const JSONValue *value) {
    if (value == nullptr || value->objectValue() == nullptr)
        return std::nullopt;
    const auto read = members::integer(value, "cache_read_input_tokens");
    const auto written = members::integer(value, "cache_creation_input_tokens");
    const auto input = members::integer(value, "input_tokens");
    const auto output = members::integer(value, "output_tokens");
    const auto thinking = members::integer((*value)["output_tokens_details"], "thinking_tokens");
    // Without input_tokens there is no total for the cache counts to be part of, so only output
    // and thinking are reported.
    if (!input)
        return core::TokenUsage(std::nullopt, output, std::nullopt, std::nullopt, thinking);
    return core::TokenUsage(core::TokenUsage::sum({input, read, written}), output, read, written,
                            thinking);
}

// A paused turn counts as a normal end and a full context window as reaching the token limit. A
// reason that is not in the table gives unknown and is no error.
StopReason AnthropicStreamDecoder::stopReason(std::string_view reason) {
    static constexpr std::array<std::pair<std::string_view, StopReason>, 7> table{{
        {"end_turn", StopReason::endOfTurn},
        {"pause_turn", StopReason::endOfTurn},
        {"max_tokens", StopReason::maxTokens},
        {"model_context_window_exceeded", StopReason::maxTokens},
        {"tool_use", StopReason::toolCalls},
        {"stop_sequence", StopReason::stopSequence},
        {"refusal", StopReason::contentFilter},
    }};
    for (const auto &[text, stop] : table)
        if (text == reason)
            return stop;
    return StopReason::unknown;
}

// An error inside a stream arrives after the HTTP status was already sent, so the status is
// derived from the error type and run through the same mapping as an ordinary HTTP failure. A
// missing or unlisted type counts as 500.
ZorvaError AnthropicStreamDecoder::streamError(const std::optional<std::string> &type,
                                               const std::optional<std::string> &message,
                                               const std::string &modelID) {
    static constexpr std::array<std::pair<std::string_view, std::int64_t>, 9> statuses{{
        {"overloaded_error", 529},
        {"rate_limit_error", 429},
        {"invalid_request_error", 400},
        {"authentication_error", 401},
        {"billing_error", 402},
        {"permission_error", 403},
        {"not_found_error", 404},
        {"request_too_large", 413},
        {"timeout_error", 408},
    }};
    std::int64_t status = 500;
    for (const auto &[name, code] : statuses)
        if (type && *type == name)
            status = code;
    return core::mapHTTPError(status, type, message, std::nullopt, modelID);
}

// The emitted event carries the merged usage so far, not the single report, because message_start
// and message_delta each bring their own. A missing or non-object value emits nothing.
void AnthropicStreamDecoder::usageStep(const JSONValue *value, std::vector<StreamEvent> &events) {
    if (const auto reported = usage(value)) {
        m_usage = m_usage.merged(*reported);
        events.push_back(StreamEvent::usage(m_usage));
    }
}

// Hands all pending thinking to this call. Of two calls that follow one thinking block, the first
// one completed carries it.
StreamEvent AnthropicStreamDecoder::completedCall(std::string id, std::string name,
                                                  const std::string &buffer) {
    std::optional<JSONValue> state =
        ProviderState::make(AnthropicProvider::thinkingFormat, JSONValue(m_pendingThinking));
    // The array was copied into the state above; without this step the next call would carry the
    // same blocks and they would be replayed twice.
    m_pendingThinking.clear();
    return StreamEvent::toolCallCompleted(core::ToolCall{
        std::move(id), std::move(name), ToolArguments::parse(buffer), std::move(state)});
}

// Registers the block under its index, replacing one still held there, and emits whatever content
// the start event already brings.
void AnthropicStreamDecoder::open(std::int64_t index, const JSONValue *contentBlock,
                                  std::vector<StreamEvent> &events) {
    const std::string *type = members::text(contentBlock, "type");
    if (type == nullptr) {
        m_blocks.insert_or_assign(index, Other{});
        return;
    }
    if (*type == "text") {
        m_blocks.insert_or_assign(index, Text{});
        if (const std::string *text = members::text(contentBlock, "text"); text && !text->empty())
            events.push_back(StreamEvent::textDelta(*text));
    } else if (*type == "thinking") {
        std::string text = members::optionalText(contentBlock, "thinking").value_or("");
        m_blocks.insert_or_assign(
            index, Thinking{text, members::optionalText(contentBlock, "signature").value_or("")});
        // Counts thinking blocks over the whole answer, so from the second one on a blank line
        // separates its summary from the previous one.
        if (++m_thinkingBlocks >= 2)
            events.push_back(StreamEvent::reasoningSummaryDelta("\n\n"));
        if (!text.empty())
            events.push_back(StreamEvent::reasoningSummaryDelta(std::move(text)));
    } else if (*type == "tool_use") {
        const std::string *given = members::text(contentBlock, "id");
        // A later tool result has to refer to the call by identifier, so a missing one is built
        // from the prefix, the tag and the block index; tag "ab" at index 3 ends in "ab_3".
        std::string id = given != nullptr ? *given
                                          : std::string(AnthropicProvider::inventedCallPrefix) +
                                                m_answerTag + "_" + std::to_string(index);
        std::string name = members::optionalText(contentBlock, "name").value_or("");
        std::string json;
        const JSONValue *input = (*contentBlock)["input"];
        // An empty object is the usual placeholder before streamed input, so it is not put into
        // the buffer. Only real input is.
        if (input != nullptr && input->objectValue() != nullptr && !input->objectValue()->empty())
            json = input->serialized(false);
        events.push_back(StreamEvent::toolCallStarted(id, name));
        if (!json.empty())
            events.push_back(StreamEvent::toolCallDelta(id, json));
        // Comes after the events because it moves out the texts that they are built from.
        m_blocks.insert_or_assign(index, Tool{std::move(id), std::move(name), std::move(json)});
    } else if (*type == "redacted_thinking") {
        // Redacted thinking arrives whole in the start event, so it goes to the pending list at
        // once and needs no state until close(). No event shows it.
        m_blocks.insert_or_assign(index, Other{});
        if (const std::string *data = members::text(contentBlock, "data"); data && !data->empty())
            m_pendingThinking.push_back(*contentBlock);
    } else {
        m_blocks.insert_or_assign(index, Other{});
    }
}

// Text and thinking text are emitted even if no block is open at the index. Signatures and tool
// input need an open block of the matching kind and are otherwise ignored.
void AnthropicStreamDecoder::applyDelta(std::int64_t index, const JSONValue *delta,
                                        std::vector<StreamEvent> &events) {
    const std::string *type = members::text(delta, "type");
    if (type == nullptr)
        return;
    const auto found = m_blocks.find(index);
    Block *block = found != m_blocks.end() ? &found->second : nullptr;
    if (*type == "text_delta") {
        if (const std::string *text = members::text(delta, "text"); text && !text->empty())
            events.push_back(StreamEvent::textDelta(*text));
    } else if (*type == "thinking_delta") {
        const std::string *text = members::text(delta, "thinking");
        if (text == nullptr || text->empty())
            return;
        events.push_back(StreamEvent::reasoningSummaryDelta(*text));
        // The block keeps the text exactly as streamed, because it is later sent back with a
        // signature that belongs to that text.
        if (auto *thinking = block != nullptr ? std::get_if<Thinking>(block) : nullptr)
            thinking->text += *text;
    } else if (*type == "signature_delta") {
        // Gathered for close() without emitting an event.
        const std::string *signature = members::text(delta, "signature");
        if (auto *thinking = block != nullptr ? std::get_if<Thinking>(block) : nullptr;
            thinking != nullptr && signature != nullptr)
            thinking->signature += *signature;
    } else if (*type == "input_json_delta") {
        auto *tool = block != nullptr ? std::get_if<Tool>(block) : nullptr;
        const std::string *fragment = members::text(delta, "partial_json");
        if (tool == nullptr || fragment == nullptr)
            return;
        // The complete input given at the start gives way to a streamed one. The cheap tests
        // come first, so that no fragment of a long input reparses the buffer.
        if (!fragment->empty() && fragment->front() == '{' && tool->json.size() >= 2 &&
            tool->json.front() == '{' && tool->json.back() == '}' &&
            JSONValue::parse(tool->json).has_value())
            tool->json.clear();
        // If the start gave {"a":1} and the fragment is {"b": the buffer was cleared and now
        // begins anew. A buffer holding {"a": does not end in a brace, so a nested {"b":1}} is
        // simply appended.
        tool->json += *fragment;
        if (!fragment->empty())
            events.push_back(StreamEvent::toolCallDelta(tool->id, *fragment));
    }
}

// An index that is not open is ignored, so a repeated stop event cannot complete a call twice.
void AnthropicStreamDecoder::close(std::int64_t index, std::vector<StreamEvent> &events) {
    const auto found = m_blocks.find(index);
    if (found == m_blocks.end())
        return;
    if (auto *tool = std::get_if<Tool>(&found->second)) {
        events.push_back(completedCall(std::move(tool->id), std::move(tool->name), tool->json));
    } else if (auto *thinking = std::get_if<Thinking>(&found->second);
               thinking != nullptr && !thinking->signature.empty()) {
        // Only signed thinking is kept for replay, since the service checks the signature of
        // blocks sent back to it. Unsigned thinking ends with its block.
        m_pendingThinking.push_back(
            JSONValue::object({{"type", "thinking"},
                               {"thinking", std::move(thinking->text)},
                               {"signature", std::move(thinking->signature)}}));
    }
    // The texts were moved out above, and removal keeps message_stop from completing the same call
    // again.
    m_blocks.erase(found);
}

std::vector<StreamEvent> AnthropicStreamDecoder::consume(const core::SSEEvent &event) {
    const std::optional<JSONValue> parsed = JSONValue::parse(event.data);
    if (!parsed)
        throw ZorvaError::decoding("a stream event was not valid JSON");
    const JSONValue &json = *parsed;
    std::string type;
    // The type inside the data takes precedence over the event name of the transport. A type that
    // matches no branch below, or none at all, gives an empty list.
    if (const std::string *named = members::text(&json, "type"))
        type = *named;
    else if (event.event)
        type = *event.event;

    std::vector<StreamEvent> events;
    const auto blockIndex = [&]() { return members::integer(&json, "index"); };
    if (type == "message_start") {
        const JSONValue *message = json["message"];
        // A repeated message_start does not announce the message again, but its usage is still
        // counted.
        if (!m_started) {
            m_started = true;
            events.push_back(StreamEvent::messageStarted(
                core::MessageStart{members::optionalText(message, "id"),
                                   members::optionalText(message, "model"), std::nullopt}));
        }
        usageStep(message != nullptr ? (*message)["usage"] : nullptr, events);
    } else if (type == "content_block_start") {
        // Block events without an index are dropped, as there is no telling which block they
        // belong to.
        if (const auto index = blockIndex())
            open(*index, json["content_block"], events);
    } else if (type == "content_block_delta") {
        if (const auto index = blockIndex())
            applyDelta(*index, json["delta"], events);
    } else if (type == "content_block_stop") {
        if (const auto index = blockIndex())
            close(*index, events);
    } else if (type == "message_delta") {
        // Only remembered here; the completion event is emitted at message_stop, after the last
        // usage report.
        if (const std::string *reason = members::text(json["delta"], "stop_reason"))
            m_stopReason = stopReason(*reason);
        usageStep(json["usage"], events);
    } else if (type == "message_stop") {
        // Tool calls whose stop event never came are completed here in index order, as the map is
        // sorted. Thinking still open is discarded with the other blocks.
        for (auto &[index, block] : m_blocks)
            if (auto *tool = std::get_if<Tool>(&block))
                events.push_back(
                    completedCall(std::move(tool->id), std::move(tool->name), tool->json));
        m_blocks.clear();
        m_finished = true;
        events.push_back(StreamEvent::messageCompleted(m_stopReason.value_or(StopReason::unknown)));
    } else if (type == "error") {
        const JSONValue *error = json["error"];
        // Thrown before m_finished is set or open blocks are touched, so a half-received tool call
        // is not completed.
        throw streamError(members::optionalText(error, "type"),
                          members::optionalText(error, "message"), m_modelID);
    }
    return events;
}

} // namespace zorva::providers
