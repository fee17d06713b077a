/*
 * Folds the events of one answer into a single result. The consumer passes each event to apply in
 * arrival order, then calls closeIfUnterminated once the stream is over, which fills in an ending
 * only if no event supplied one. Both measure time from the same timing.startedAt.
 */
#include "ZorvaCore/Provider/GenerationOutcome.hpp"

#include "ZorvaCore/Provider/StreamTexts.hpp"

#include <type_traits>

namespace zorva::core {

void GenerationOutcome::apply(const StreamEvent &event, Date now) {
    using E = StreamEvent;
    const auto elapsed = [&] { return dates::secondsBetween(timing.startedAt, now); };
    const auto firstToken = [&] {
        // Only the first delta sets this: with reasoning arriving at 0.4 s and text at 2 s, it
        // stays 0.4.
        if (!timing.timeToFirstToken) {
            timing.timeToFirstToken = elapsed();
        }
    };
    std::visit(
        [&](const auto &payload) {
            using Case = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Case, E::MessageStarted>) {
                start = payload.start;
            } else if constexpr (std::is_same_v<Case, E::TextDelta>) {
                firstToken();
                text += payload.text;
            } else if constexpr (std::is_same_v<Case, E::ReasoningSummaryDelta>) {
                firstToken();
                reasoningSummary += payload.text;
            } else if constexpr (std::is_same_v<Case, E::ToolCallCompleted>) {
                toolCalls.push_back(payload.call);
            } else if constexpr (std::is_same_v<Case, E::Usage>) {
                // The first report is taken as it is; a later one is merged into what is stored.
                usage = usage ? usage->merged(payload.usage) : payload.usage;
            } else if constexpr (std::is_same_v<Case, E::MessageCompleted>) {
                stopReason = payload.reason;
                timing.totalTime = elapsed();
            } else if constexpr (std::is_same_v<Case, E::Error>) {
                // Text, reasoning and tool calls gathered before the failure are kept.
                error = payload.error;
                stopReason = payload.error.errorCase() == ZorvaError::Case::cancelled
                                 ? StopReason::cancelled
                                 : StopReason::error;
                timing.totalTime = elapsed();
            }
            // A started call or an arguments fragment changes nothing: the completion event
            // carries the whole call.
        },
        event.value());
}

void GenerationOutcome::closeIfUnterminated(WasCancelled cancelled, Date now) {
    // This check makes a second call harmless, since the first one leaves both an error and a stop
    // reason behind.
    if (error || stopReason != StopReason::unknown) {
        return;
    }
    if (cancelled == WasCancelled::yes) {
        error = ZorvaError::cancelled();
        stopReason = StopReason::cancelled;
    } else {
        error = ZorvaError::protocolViolation(std::string(streamEndedEarly));
        stopReason = StopReason::error;
    }
    // The total runs to the moment of closing, as no event marked the end.
    timing.totalTime = dates::secondsBetween(timing.startedAt, now);
}

} // namespace zorva::core
