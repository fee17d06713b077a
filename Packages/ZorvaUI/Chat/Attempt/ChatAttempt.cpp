#include "ZorvaUI/Chat/Attempt/ChatAttempt.hpp"

#include "ZorvaCore/Domain/StreamEvent.hpp"

namespace zorva::ui {

AttemptResult failed(const core::ZorvaError &error, core::Date now) {
    core::GenerationOutcome outcome;
    outcome.timing.startedAt = now;
    outcome.apply(core::StreamEvent::error(error), now);
    persistence::MessageCompletion completion;
    completion.status = persistence::MessageStatus::failed;
    completion.error = error;
    completion.stopReason = core::StopReason::error;
    return AttemptResult{std::move(outcome), std::move(completion)};
}

AttemptResult attempt(const AttemptInput &input, AttemptSink &, std::stop_token) {
    const auto now = input.clock ? input.clock() : core::now();
    return failed(core::ZorvaError::internalFailure("Not available yet."), now);
}

} // namespace zorva::ui
