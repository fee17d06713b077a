#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Domain/StopReason.hpp"
#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaCore/Domain/TokenUsage.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Transport/SSEParser.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorva::providers {

// Turns the server-sent events of one streamed Anthropic Messages answer into stream events,
// keeping open content blocks by index and the signed thinking that rides on the next tool
// call. One decoder per answer, used by one thread.
class AnthropicStreamDecoder {
public:
    // `answerTag` goes into the identifiers made up for tool blocks sent without one, so that
    // they differ between answers; by default a random text.
    explicit AnthropicStreamDecoder(std::string modelID,
                                    std::optional<std::string> answerTag = std::nullopt);

    // The events of one server-sent event, in order; throws ZorvaError for data that is not
    // JSON and for an error event.
    [[nodiscard]] std::vector<core::StreamEvent> consume(const core::SSEEvent &event);

    [[nodiscard]] static std::optional<core::TokenUsage> usage(const core::JSONValue *value);
    [[nodiscard]] static core::StopReason stopReason(std::string_view reason);
    [[nodiscard]] static core::ZorvaError streamError(const std::optional<std::string> &type,
                                                      const std::optional<std::string> &message,
                                                      const std::string &modelID);

    [[nodiscard]] bool started() const noexcept { return m_started; }
    [[nodiscard]] bool finished() const noexcept { return m_finished; }

private:
    struct Thinking {
        std::string text;
        std::string signature;
    };
    struct Tool {
        std::string id;
        std::string name;
        std::string json;
    };
    struct Text {};
    struct Other {};
    using Block = std::variant<Thinking, Tool, Text, Other>;

    void open(std::int64_t index, const core::JSONValue *contentBlock,
              std::vector<core::StreamEvent> &events);
    void applyDelta(std::int64_t index, const core::JSONValue *delta,
                    std::vector<core::StreamEvent> &events);
    void close(std::int64_t index, std::vector<core::StreamEvent> &events);
    void usageStep(const core::JSONValue *value, std::vector<core::StreamEvent> &events);
    [[nodiscard]] core::StreamEvent completedCall(std::string id, std::string name,
                                                  const std::string &buffer);

    std::string m_modelID;
    std::string m_answerTag;
    bool m_started = false;
    bool m_finished = false;
    std::map<std::int64_t, Block> m_blocks;
    std::optional<core::StopReason> m_stopReason;
    core::TokenUsage m_usage;
    std::int64_t m_thinkingBlocks = 0;
    core::JSONValue::Array m_pendingThinking;
};

} // namespace zorva::providers
