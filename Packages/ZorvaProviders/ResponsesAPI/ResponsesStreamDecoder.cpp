/*
 * Decodes one server-sent event at a time into zero or more stream events, with the state between
 * events kept in the decoder. consume() picks a branch by event type: start() puts the
 * message-started event ahead of text and calls, open() and complete() carry a function call from
 * its first sight to its parsed arguments, and finish() closes what is still open before reporting
 * usage and the stop reason. Events must arrive in stream order, since argument fragments are
 * appended and reasoning items wait for the next call to complete. Failures leave consume() as
 * exceptions.
 */
#include "ZorvaProviders/ResponsesAPI/ResponsesStreamDecoder.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderState.hpp"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace zorva::providers {

using core::JSONValue;
using core::StreamEvent;

namespace {

// Passes null through, so that lookups chain without a check at each level: incompleteReason() can
// ask for the "reason" of a response that is itself absent.
const JSONValue *member(const JSONValue *value, std::string_view key) {
    return value ? (*value)[key] : nullptr;
}

const std::string *text(const JSONValue *value, std::string_view key) {
    const auto *found = member(value, key);
    return found ? found->stringValue() : nullptr;
}

std::optional<std::string> optionalText(const JSONValue *value, std::string_view key) {
    const auto *found = text(value, key);
    return found ? std::optional<std::string>(*found) : std::nullopt;
}

std::optional<std::int64_t> integer(const JSONValue *value, std::string_view key) {
    const auto *found = member(value, key);
    return found ? found->intValue() : std::nullopt;
}

// The key of a function-call item: its "id", else its "call_id", else "".
std::string itemKey(const JSONValue &item) {
    // The "id" goes first because argument deltas name their call by "item_id", which consume()
    // looks up among these keys.
    if (const auto *id = text(&item, "id")) {
        return *id;
    }
    if (const auto *callID = text(&item, "call_id")) {
        return *callID;
    }
    return {};
}

void emitTextDelta(const JSONValue &event, StreamEvent (*make)(std::string),
                   std::vector<StreamEvent> &out) {
    const auto *delta = text(&event, "delta");
    if (delta && !delta->empty()) {
        out.push_back(make(*delta));
    }
}

core::StopReason incompleteReason(const JSONValue *response) {
    const auto *reason = text(member(response, "incomplete_details"), "reason");
    if (reason && *reason == "max_output_tokens") {
        return core::StopReason::maxTokens;
    }
    if (reason && *reason == "content_filter") {
        return core::StopReason::contentFilter;
    }
    return core::StopReason::unknown;
}

} // namespace

ResponsesStreamDecoder::ResponsesStreamDecoder(std::string modelID,
                                               std::optional<double> costTicksPerUSD,
                                               std::string stateFormat)
    : m_modelID(std::move(modelID))
    , m_costTicksPerUSD(costTicksPerUSD)
    , m_stateFormat(std::move(stateFormat)) {}

std::vector<StreamEvent> ResponsesStreamDecoder::consume(const core::SSEEvent &sse) {
    Events out;
    const auto data = core::text::trimmed(sse.data, core::text::TrimSet::blanks);
    // Blank data and the "[DONE]" marker are not JSON and would end in the decoding error below.
    if (data.empty() || data == "[DONE]") {
        return out;
    }
    const auto parsed = JSONValue::parse(data);
    if (!parsed) {
        throw core::ZorvaError::decoding("a stream event was not valid JSON");
    }
    const JSONValue &event = *parsed;
    // A view into `parsed` or `sse`, which both live until the return. The payload's own "type"
    // wins over the event name; with neither, no branch matches and nothing is emitted.
    std::string_view type;
    if (const auto *named = text(&event, "type")) {
        type = *named;
    } else if (sse.event) {
        type = *sse.event;
    }

    if (type == "response.created" || type == "response.in_progress" || type == "response.queued") {
        start(event["response"], out);
    } else if (type == "response.output_text.delta") {
        // Covers a stream that sends content before any response object: the message then starts
        // without id or model. After an earlier start this does nothing.
        start(nullptr, out);
        emitTextDelta(event, &StreamEvent::textDelta, out);
    } else if (type == "response.refusal.delta") {
        start(nullptr, out);
        m_sawRefusal = true;
        emitTextDelta(event, &StreamEvent::textDelta, out);
    } else if (type == "response.reasoning_summary_part.added") {
        const auto index = integer(&event, "summary_index");
        if (index && *index >= 1) {
            out.push_back(StreamEvent::reasoningSummaryDelta("\n\n"));
        }
    } else if (type == "response.reasoning_summary_text.delta") {
        start(nullptr, out);
        emitTextDelta(event, &StreamEvent::reasoningSummaryDelta, out);
    } else if (type == "response.output_item.added") {
        start(nullptr, out);
        const auto *item = event["item"];
        const auto *itemType = text(item, "type");
        if (itemType && *itemType == "function_call") {
            open(*item, out);
        }
    } else if (type == "response.function_call_arguments.delta") {
        const auto *itemID = text(&event, "item_id");
        const auto *delta = text(&event, "delta");
        if (itemID && delta) {
            const auto call = m_calls.find(*itemID);
            // Fragments for a call that was never opened or is already complete are dropped, so
            // nothing is appended after the arguments were parsed.
            if (call != m_calls.end() && !call->second.completed) {
                call->second.arguments += *delta;
                if (!delta->empty()) {
                    out.push_back(StreamEvent::toolCallDelta(call->second.id, *delta));
                }
            }
        }
    } else if (type == "response.output_item.done") {
        const auto *item = event["item"];
        const auto *itemType = text(item, "type");
        if (itemType && *itemType == "function_call") {
            // Opens the call here in case its "added" event never came; for a known key open()
            // returns at once.
            open(*item, out);
            complete(itemKey(*item), text(item, "arguments"), out);
        } else if (itemType && *itemType == "reasoning") {
            const auto *encrypted = text(item, "encrypted_content");
            // Only reasoning with encrypted content is kept. It waits for the next call to
            // complete and is never emitted when none does.
            if (encrypted && !encrypted->empty()) {
                const auto *summary = (*item)["summary"];
                auto stored = JSONValue::object(
                    {{"type", "reasoning"},
                     {"summary", summary ? *summary : JSONValue(JSONValue::Array{})},
                     {"encrypted_content", *encrypted}});
                if (const auto *id = (*item)["id"]) {
                    stored.set("id", *id);
                }
                m_pendingReasoning.push_back(std::move(stored));
            }
        }
    } else if (type == "response.completed" || type == "response.incomplete") {
        finish(std::string(type), event, out);
    } else if (type == "response.failed") {
        const auto *error = member(event["response"], "error");
        throw streamError(optionalText(error, "code"), optionalText(error, "message"), m_modelID);
    } else if (type == "error") {
        // The details may sit under "error" or in the event itself, so `error` is not null from
        // here on. With {"error":"busy"} the bare string becomes the message.
        const auto *error = event["error"] ? event["error"] : &event;
        auto code = optionalText(error, "code");
        if (!code) {
            code = optionalText(error, "type");
        }
        auto message = optionalText(error, "message");
        if (!message && error->stringValue()) {
            message = *error->stringValue();
        }
        throw streamError(code, message, m_modelID);
    }
    return out;
}

// Emits message-started once, so the first caller fixes the id and model. finish() calls this too,
// which gives a start even to a stream that holds nothing but its final event.
void ResponsesStreamDecoder::start(const JSONValue *response, Events &out) {
    if (m_started) {
        return;
    }
    m_started = true;
    core::MessageStart start;
    start.responseID = optionalText(response, "id");
    start.reportedModel = optionalText(response, "model");
    out.push_back(StreamEvent::messageStarted(std::move(start)));
}

void ResponsesStreamDecoder::open(const JSONValue &item, Events &out) {
    auto key = itemKey(item);
    const auto *name = text(&item, "name");
    if (!name || m_calls.contains(key)) {
        return;
    }
    const auto *callID = text(&item, "call_id");
    // The key finds the call within the stream, the id is what consumers see: item "fc_1" with
    // call_id "call_9" is stored under "fc_1" and announced as "call_9".
    Call call{callID ? *callID : key, *name, {}, false};
    out.push_back(StreamEvent::toolCallStarted(call.id, call.name));
    m_calls.emplace(key, std::move(call));
    m_callOrder.push_back(std::move(key));
    m_emittedCalls = true;
}

// Unknown and already completed calls are ignored, which lets completeAll() sweep over the whole
// list. With null or empty `finalArguments` the collected fragments stand.
void ResponsesStreamDecoder::complete(const std::string &itemID, const std::string *finalArguments,
                                      Events &out) {
    const auto found = m_calls.find(itemID);
    if (found == m_calls.end() || found->second.completed) {
        return;
    }
    Call &call = found->second;
    if (finalArguments && !finalArguments->empty()) {
        // Sends the missing tail to consumers that add up deltas: with {"q" received and {"q":1}
        // final, the extra delta is :1}. A final text that does not continue the fragments sends
        // no delta, yet still replaces them below.
        if (*finalArguments != call.arguments && finalArguments->size() > call.arguments.size() &&
            finalArguments->starts_with(call.arguments)) {
            out.push_back(
                StreamEvent::toolCallDelta(call.id, finalArguments->substr(call.arguments.size())));
        }
        call.arguments = *finalArguments;
    }
    call.completed = true;

    // Taking the list empties it, so a reasoning item travels with one call only: of two calls
    // completed in a row, the first gets the items and the second an empty list.
    auto state =
        ProviderState::make(m_stateFormat, JSONValue(std::exchange(m_pendingReasoning, {})));
    core::ToolCall completed{call.id, call.name, ToolArguments::parse(call.arguments),
                             std::move(state)};
    out.push_back(StreamEvent::toolCallCompleted(std::move(completed)));
}

// Follows the opening order, which the map, sorted by key, does not keep.
void ResponsesStreamDecoder::completeAll(Events &out) {
    for (const auto &key : m_callOrder) {
        complete(key, nullptr, out);
    }
}

void ResponsesStreamDecoder::finish(const std::string &type, const JSONValue &event, Events &out) {
    const auto *response = event["response"];
    start(response, out);
    completeAll(out);
    if (auto reported = usage(member(response, "usage"))) {
        out.push_back(StreamEvent::usage(std::move(*reported)));
    }
    // An incomplete response takes its reason from the server's details even when calls were
    // emitted. Otherwise calls outrank a refusal, and a refusal outranks the plain end of turn.
    core::StopReason reason = core::StopReason::endOfTurn;
    if (type == "response.incomplete") {
        reason = incompleteReason(response);
    } else if (m_emittedCalls) {
        reason = core::StopReason::toolCalls;
    } else if (m_sawRefusal) {
        reason = core::StopReason::contentFilter;
    }
    out.push_back(StreamEvent::messageCompleted(reason));
    m_finished = true;
}

std::optional<core::TokenUsage> ResponsesStreamDecoder::usage(const JSONValue *usage) const {
    if (!usage || !usage->objectValue()) {
        return std::nullopt;
    }
    std::optional<double> cost;
    // Cost needs both the rate and a numeric tick count: 500 ticks at 1000 ticks per dollar give
    // 0.5.
    if (m_costTicksPerUSD) {
        if (const auto *ticks = (*usage)["cost_in_usd_ticks"]) {
            if (const auto value = ticks->doubleValue()) {
                cost = *value / *m_costTicksPerUSD;
            }
        }
    }
    return core::TokenUsage(integer(usage, "input_tokens"), integer(usage, "output_tokens"),
                            integer(member(usage, "input_tokens_details"), "cached_tokens"),
                            integer(member(usage, "input_tokens_details"), "cache_write_tokens"),
                            integer(member(usage, "output_tokens_details"), "reasoning_tokens"),
                            cost);
}

core::ZorvaError ResponsesStreamDecoder::streamError(const std::optional<std::string> &code,
                                                     const std::optional<std::string> &message,
                                                     const std::string &modelID) {
    struct Row {
        std::vector<std::string_view> words;
        std::int64_t status;
    };
    // Row order decides, since the first match wins: "invalid_api_key" contains both "api_key" and
    // "invalid" and becomes 401, not 400. A missing or unmatched code stays at 500.
    static const std::array<Row, 5> rows{{
        {{"authentication", "api_key"}, 401},
        {{"model_not_found"}, 404},
        {{"rate_limit", "slow_down", "insufficient_quota", "credit", "spend_limit", "usage_limit"},
         429},
        {{"context_length", "invalid", "unsupported", "content_policy", "string_above_max_length"},
         400},
        {{"overloaded", "unavailable"}, 503},
    }};
    const auto lowered = core::text::lowercased(code.value_or(""));
    std::int64_t status = 500;
    for (const auto &row : rows) {
        bool matched = false;
        for (const auto word : row.words) {
            matched = matched || lowered.find(word) != std::string::npos;
        }
        if (matched) {
            status = row.status;
            break;
        }
    }
    return core::mapHTTPError(status, code, message, std::nullopt, modelID);
}

} // namespace zorva::providers
