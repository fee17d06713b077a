#pragma once

#include "ZorvaCore/Domain/MessageStart.hpp"
#include "ZorvaCore/Domain/StopReason.hpp"
#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaCore/Domain/TokenUsage.hpp"
#include "ZorvaCore/Domain/ToolCall.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Provider/GenerationTiming.hpp"

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::core {

// The result of one answer, folded from the events of its stream. A consumer makes one right
// before it asks for the stream, so that its times count from the start of the request; it has
// no stored form.
struct GenerationOutcome {
    // Whether the consumer's own task was cancelled when its stream ended.
    enum class WasCancelled { no, yes };

    // The last start information received.
    MessageStart start{};
    std::string text{};
    std::string reasoningSummary{};
    // The completed calls, in the order of their completion events.
    std::vector<ToolCall> toolCalls{};
    // Reports merged as they came.
    std::optional<TokenUsage> usage{};
    StopReason stopReason = StopReason::unknown;
    // The failure that ended the answer.
    std::optional<ZorvaError> error{};
    GenerationTiming timing{.startedAt = now()};

    // Folds one event in; `now` is when it arrived.
    void apply(const StreamEvent &event, Date now);
    // Closes an answer whose stream ended or was abandoned without a completing or error event:
    // cancelled when the consumer stopped it, otherwise a broken-off stream. An answer that
    // already has an error or a known stop reason is left as it is.
    void closeIfUnterminated(WasCancelled cancelled, Date now);

    static constexpr auto fields() {
        using O = GenerationOutcome;
        return std::tuple{field("start", &O::start),
                          field("text", &O::text),
                          field("reasoningSummary", &O::reasoningSummary),
                          field("toolCalls", &O::toolCalls),
                          field("usage", &O::usage),
                          field("stopReason", &O::stopReason),
                          field("error", &O::error),
                          field("timing", &O::timing)};
    }
    friend bool operator==(const GenerationOutcome &a, const GenerationOutcome &b) {
        return equalFields(a, b);
    }
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::GenerationOutcome>
    : zorva::core::FieldHash<zorva::core::GenerationOutcome> {};
