#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaCore/Domain/TokenUsage.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaProviders/ChatCompletions/ChatCompletionsDialect.hpp"
#include "ZorvaProviders/ChatCompletions/ReplayBlocks.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::providers {

// Turns the data of one Chat Completions event stream, chunk by chunk, into stream events:
// the message start, text and reasoning deltas, tool calls assembled from their fragments,
// usage and the stop reason. Collects the dialect's replay text and attaches it to the first
// completed tool call. One per response, owned by the task that reads it.
class ChatCompletionsStreamDecoder {
public:
    // One tool call being assembled.
    struct Call {
        std::string id;
        std::string name;
        std::string arguments;
        bool started = false;
    };

    ChatCompletionsStreamDecoder(std::string modelID, ChatCompletionsDialect::Replay replay);

    // One event's data text: blank gives nothing, "[DONE]" finishes, else one JSON chunk
    // (decoding "a stream chunk was not valid JSON" when it is not).
    [[nodiscard]] std::vector<core::StreamEvent> consume(std::string_view data);
    // One parsed chunk; throws the in-stream error it carries.
    [[nodiscard]] std::vector<core::StreamEvent> consume(const core::JSONValue &chunk);
    // The closing events, once: completed tool calls in slot order, then the stop reason.
    [[nodiscard]] std::vector<core::StreamEvent> finish();

    [[nodiscard]] bool sawEvents() const { return m_sawEvents; }
    [[nodiscard]] bool finished() const { return m_finished; }
    [[nodiscard]] const std::optional<std::string> &finishReason() const { return m_finishReason; }

    // A usage object's counts; absent unless the value is an object.
    [[nodiscard]] static std::optional<core::TokenUsage> usage(const core::JSONValue *value);
    // An in-stream error object as the error its status and words map to.
    [[nodiscard]] static core::ZorvaError streamError(const core::JSONValue &error,
                                                      const std::string &modelID);

private:
    void toolCallFragment(const core::JSONValue &element, std::size_t position, std::size_t count,
                          std::vector<core::StreamEvent> &events);
    void keepReplayText(std::string_view text);
    void mergeReasoningDetails(const core::JSONValue::Array &details);
    [[nodiscard]] std::string inventedID(std::int64_t slot);
    [[nodiscard]] core::StopReason stopReason() const;

    std::string m_modelID;
    ChatCompletionsDialect::Replay m_replay;
    bool m_started = false;
    bool m_finished = false;
    bool m_sawEvents = false;
    std::map<std::int64_t, Call> m_calls;
    std::map<std::int64_t, std::int64_t> m_slots;
    std::optional<std::int64_t> m_lastSlot;
    std::optional<std::string> m_finishReason;
    bool m_emittedCalls = false;
    std::optional<std::string> m_responseID;
    // The replay text in blocks, joined once at the end: one growing string would be copied
    // into fresh memory at every doubling, and a string per piece costs an allocation each.
    ReplayBlocks m_replayText;
    // One reasoning detail being merged: its texts grow in place, so long streams stay linear.
    struct Detail {
        core::JSONValue members = core::JSONValue(core::JSONValue::Object{});
        std::map<std::string, std::string, std::less<>> texts; // "text", "summary", "data"
    };
    std::vector<Detail> m_replayDetails;
    // Makes invented call identifiers of answers without a response identifier unique.
    std::string m_answerTag;
};

} // namespace zorva::providers
