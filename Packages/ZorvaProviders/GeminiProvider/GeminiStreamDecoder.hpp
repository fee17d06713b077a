#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Domain/StopReason.hpp"
#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaCore/Domain/TokenUsage.hpp"
#include "ZorvaProviders/GeminiProvider/ThoughtSignatureStore.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::providers {

// Turns the data of each server-sent event of one Gemini streamed answer into stream events.
// One decoder per answer, used by one thread.
class GeminiStreamDecoder {
public:
    // `answerTag` goes into the identifiers made up for calls sent without one, so that they
    // differ between answers; by default a random text.
    GeminiStreamDecoder(std::string modelID, ThoughtSignatureStore &signatures,
                        std::optional<std::string> answerTag = std::nullopt);

    // The events of one event's data, in order; throws ZorvaError for a chunk that is not JSON,
    // an error chunk and an unusable tool call.
    [[nodiscard]] std::vector<core::StreamEvent> consume(std::string_view data);

    [[nodiscard]] static std::optional<core::TokenUsage> usage(const core::JSONValue *metadata);
    [[nodiscard]] static core::StopReason stopReason(std::string_view finishReason,
                                                     bool calledTools);

    [[nodiscard]] bool started() const noexcept { return m_started; }
    [[nodiscard]] bool finished() const noexcept { return m_finished; }

private:
    void end(core::StopReason reason, std::vector<core::StreamEvent> &events);
    void functionCall(const core::JSONValue &part, std::vector<core::StreamEvent> &events);

    std::string m_modelID;
    ThoughtSignatureStore *m_signatures;
    std::string m_answerTag;
    bool m_started = false;
    bool m_finished = false;
    std::optional<std::string> m_responseID;
    std::int64_t m_callCount = 0;
    std::optional<core::TokenUsage> m_usage;
};

} // namespace zorva::providers
