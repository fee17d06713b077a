/*
 * Decodes the chunks of one streamed Gemini answer into events, keeping what must last from chunk
 * to chunk: the response ID, the number of calls, the latest usage, and whether the answer has
 * started or finished. Each chunk is checked for an error first, then yields the start event if
 * none was sent, then its parts, and last the ending if it gives a finish reason. Signatures found
 * on function calls go both into the completed call and into the shared store, which is where the
 * request encoder looks for them on later turns.
 */
#include "ZorvaProviders/GeminiProvider/GeminiStreamDecoder.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaProviders/GeminiProvider/GeminiProvider.hpp"
#include "ZorvaProviders/ProviderSupport/JSONMembers.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderErrorBody.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderHTTP.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderState.hpp"

#include <array>
#include <utility>

namespace zorva::providers {

using core::JSONValue;
using core::StopReason;
using core::StreamEvent;
using core::ZorvaError;

// The store is kept by address and written to while decoding, so it must outlive the decoder.
GeminiStreamDecoder::GeminiStreamDecoder(std::string modelID, ThoughtSignatureStore &signatures,
                                         std::optional<std::string> answerTag)
    : m_modelID(std::move(modelID))
    , m_signatures(&signatures)
    , m_answerTag(answerTag ? std::move(*answerTag) : members::answerTag()) {}

std::optional<core::TokenUsage> GeminiStreamDecoder::usage(const JSONValue *metadata) {
    if (metadata == nullptr || metadata->objectValue() == nullptr)
        return std::nullopt;
    const auto candidates = members::integer(*metadata, "candidatesTokenCount");
    const auto thoughts = members::integer(*metadata, "thoughtsTokenCount");
    // Thinking tokens are reported apart from the candidate tokens, so the output count is made
    // from both, and the thinking count is also passed on its own. With 120 candidate and 30
    // thinking tokens, the output is 150, of which 30 are thinking.
    return core::TokenUsage(members::integer(*metadata, "promptTokenCount"),
                            core::TokenUsage::sum({candidates, thoughts}),
                            members::integer(*metadata, "cachedContentTokenCount"), std::nullopt,
                            thoughts);
}

StopReason GeminiStreamDecoder::stopReason(std::string_view finishReason, bool calledTools) {
    static constexpr std::array<std::string_view, 9> filtered{"SAFETY",
                                                              "RECITATION",
                                                              "BLOCKLIST",
                                                              "PROHIBITED_CONTENT",
                                                              "SPII",
                                                              "LANGUAGE",
                                                              "IMAGE_SAFETY",
                                                              "IMAGE_PROHIBITED_CONTENT",
                                                              "IMAGE_RECITATION"};
    // STOP alone does not show whether the model is waiting for tool results, so the caller has to
    // say if any call was seen. A reason not listed here gives unknown rather than an error.
    if (finishReason == "STOP")
        return calledTools ? StopReason::toolCalls : StopReason::endOfTurn;
    if (finishReason == "MAX_TOKENS")
        return StopReason::maxTokens;
    for (std::string_view reason : filtered)
        if (finishReason == reason)
            return StopReason::contentFilter;
    return StopReason::unknown;
}

// Usage goes out before the completion event, which is the last of the answer. Once m_finished is
// set, consume ignores further data, so usage that arrives in a later chunk is not reported.
void GeminiStreamDecoder::end(StopReason reason, std::vector<StreamEvent> &events) {
    m_finished = true;
    if (m_usage)
        events.push_back(StreamEvent::usage(*m_usage));
    events.push_back(StreamEvent::messageCompleted(reason));
}

void GeminiStreamDecoder::functionCall(const JSONValue &part, std::vector<StreamEvent> &events) {
    // Relies on consume having checked that functionCall is present and is an object.
    const JSONValue &call = *part["functionCall"];
    const std::string *name = members::text(&call, "name");
    // An invented identifier joins the prefix, the response ID or "r", the answer tag and the call
    // number. For response "abc" and tag "x7", the third call becomes the prefix followed by
    // "abc-x7-2". The prefix must stay in front, since the encoder recognises these identifiers by
    // it.
    std::string id;
    if (const std::string *given = members::text(&call, "id"))
        id = *given;
    else
        id = std::string(GeminiProvider::inventedCallPrefix) + m_responseID.value_or("r") + "-" +
             m_answerTag + "-" + std::to_string(m_callCount);
    // Calls that came with their own identifier are counted too, which keeps the numbers distinct
    // within the answer and lets consume tell whether any call was made.
    ++m_callCount;

    std::optional<JSONValue> state;
    const std::string *signature = members::text(&part, "thoughtSignature");
    if (signature != nullptr && !signature->empty()) {
        // Stored under the final identifier, given or invented, because the encoder searches by
        // call.id. The copy in the state serves when the store no longer has the entry.
        m_signatures->store(*signature, id);
        state = ProviderState::make(GeminiProvider::signatureFormat, JSONValue(*signature));
    }
    const JSONValue *args = call["args"];
    JSONValue arguments =
        args != nullptr && args->objectValue() != nullptr ? *args : JSONValue(JSONValue::Object{});
    events.push_back(StreamEvent::toolCallStarted(id, name != nullptr ? *name : std::string()));
    // The arguments arrive whole in this format, so a single delta carries all of them. The
    // identifier may be moved only in the last event, after the other two have copied it.
    events.push_back(StreamEvent::toolCallDelta(id, arguments.serialized(false)));
    events.push_back(StreamEvent::toolCallCompleted(
        core::ToolCall{std::move(id), name != nullptr ? *name : std::string(), std::move(arguments),
                       std::move(state)}));
}

std::vector<StreamEvent> GeminiStreamDecoder::consume(std::string_view data) {
    const std::string_view text = core::text::trimmed(data, core::text::TrimSet::blanks);
    // Blank data, the "[DONE]" marker and anything after the end give no events and are not
    // parsed.
    if (text.empty() || text == "[DONE]" || m_finished)
        return {};
    const std::optional<JSONValue> parsed = JSONValue::parse(text);
    if (!parsed)
        throw ZorvaError::decoding("a stream chunk was not valid JSON");
    const JSONValue &chunk = *parsed;

    // Checked before the start event, so an answer whose first chunk is an error never counts as
    // started.
    if (const JSONValue *error = chunk["error"]; error != nullptr && !error->isNull()) {
        const ProviderErrorBody body = ProviderErrorBody::parse(chunk);
        const JSONValue *code = (*error)["code"];
        // An error without an integer code is handled as status 500.
        const std::optional<std::int64_t> status =
            code != nullptr ? code->intValue() : std::nullopt;
        const ProviderHTTP::Failure failure = GeminiProvider::normalize(
            ProviderHTTP::Failure{status.value_or(500), body, body.retryDelay});
        throw core::mapHTTPError(failure.status, failure.body.code, failure.body.message,
                                 failure.retryAfter, m_modelID);
    }

    std::vector<StreamEvent> events;
    // Only the first chunk that gets this far supplies the response ID and model version. The ID
    // has to be set before the parts are read, because invented identifiers contain it.
    if (!m_started) {
        m_started = true;
        if (const std::string *id = members::text(&chunk, "responseId"))
            m_responseID = *id;
        const std::string *model = members::text(&chunk, "modelVersion");
        events.push_back(StreamEvent::messageStarted(core::MessageStart{
            m_responseID, model != nullptr ? std::optional(*model) : std::nullopt, std::nullopt}));
    }
    // Merged before any call to end, so that counts in the closing chunk are part of the usage it
    // reports.
    if (auto reported = usage(chunk["usageMetadata"]))
        m_usage = m_usage ? m_usage->merged(*reported) : *reported;

    const JSONValue *candidates = chunk["candidates"];
    const bool noCandidates = candidates == nullptr || candidates->arrayValue() == nullptr ||
                              candidates->arrayValue()->empty();
    const std::string *blockReason = members::text(chunk["promptFeedback"], "blockReason");
    // A blocked prompt has no candidate and so no finish reason to end the answer, which is why it
    // is ended here. If candidates are present, their finish reason decides instead.
    if (blockReason != nullptr && !blockReason->empty() && noCandidates) {
        end(StopReason::contentFilter, events);
        return events;
    }
    // Only the first candidate is read. A chunk without one, such as one with only usage, still
    // returns the events gathered so far.
    const JSONValue *candidate = candidates != nullptr ? (*candidates)[std::int64_t{0}] : nullptr;
    if (candidate == nullptr)
        return events;
    const JSONValue *content = (*candidate)["content"];
    const JSONValue *parts = content != nullptr ? (*content)["parts"] : nullptr;
    if (parts != nullptr && parts->arrayValue() != nullptr) {
        for (const JSONValue &part : *parts->arrayValue()) {
            const JSONValue *call = part["functionCall"];
            // A part with a call is handled as a call only; text in the same part is not emitted.
            if (call != nullptr && call->objectValue() != nullptr) {
                functionCall(part, events);
                continue;
            }
            const std::string *partText = members::text(&part, "text");
            if (partText == nullptr || partText->empty())
                continue;
            const JSONValue *thought = part["thought"];
            if (thought != nullptr && thought->boolValue().value_or(false))
                events.push_back(StreamEvent::reasoningSummaryDelta(*partText));
            else
                events.push_back(StreamEvent::textDelta(*partText));
        }
    }
    const std::string *finishReason = members::text(candidate, "finishReason");
    if (finishReason != nullptr && !finishReason->empty()) {
        // These reasons throw instead of ending the answer, so the events already gathered from
        // this chunk are lost with it and m_finished stays false.
        static constexpr std::array<std::string_view, 4> unusableCalls{
            "MALFORMED_FUNCTION_CALL", "UNEXPECTED_TOOL_CALL", "TOO_MANY_TOOL_CALLS",
            "MISSING_THOUGHT_SIGNATURE"};
        for (std::string_view reason : unusableCalls)
            if (*finishReason == reason)
                throw ZorvaError::protocolViolation(
                    "the model produced a tool call the provider could not use (" +
                    core::text::lowercased(reason) + ")");
        // The count covers the whole answer, so a call in an earlier chunk still turns a later
        // STOP into toolCalls.
        end(stopReason(*finishReason, m_callCount > 0), events);
    }
    return events;
}

} // namespace zorva::providers
