/*
 * Condenses older turns into one stored summary. summarize() checks the range, builds a request
 * from the previous summary and the messages after it, and lets folded() drain the stream into an
 * outcome without showing the text. Usage is booked before the outcome is judged, and the summary
 * is returned only once it has been stored, so a caller never works with one the store refused.
 */
#include "ZorvaUI/Chat/Attempt/ChatSummary.hpp"

#include "ZorvaCore/AdaptiveContext/AdaptiveContext.hpp"
#include "ZorvaCore/Budget/UsageAccounting.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/RoutingState.hpp"
#include "ZorvaPersistence/Records/UsageRecord.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <algorithm>

namespace zorva::ui {
namespace {

constexpr std::int64_t transcriptAllowance = 500;
constexpr std::int64_t charactersPerToken = 3;
constexpr std::int64_t shortestTranscript = 1'500;
constexpr std::int64_t longestTranscript = 24'000;

// Every event folded in, nothing shown; ends early when stopped.
core::GenerationOutcome folded(const AttemptInput &input, core::GenerationRequest request,
                               const std::stop_token &stop) {
    core::GenerationOutcome outcome;
    outcome.timing.startedAt = input.now();
    auto stream = input.orchestrator.stream(std::move(request));
    try {
        // Stop is tested before each wait as well as during it, so a stop that arrives while an
        // event is being folded ends the loop without another wait.
        while (!stop.stop_requested()) {
            auto event = stream.next(stop);
            if (!event) {
                break;
            }
            outcome.apply(*event, input.now());
        }
    } catch (const core::CancellationError &) {
        // Stopped while waiting.
    }
    stream.cancel();
    // An answer cut short still needs an ending; the stop state decides whether it is closed as
    // cancelled or as a stream that ended without its final event.
    outcome.closeIfUnterminated(stop.stop_requested() ? core::GenerationOutcome::WasCancelled::yes
                                                      : core::GenerationOutcome::WasCancelled::no,
                                input.now());
    return outcome;
}

} // namespace

// A room of 2,000 tokens gives 6,000 characters; a room of 400 would give 1,200 and is raised to
// 1,500. A window smaller than the deductions makes the room negative, and the clamp turns that
// into the minimum too.
std::int64_t summaryTranscriptLimit(std::int64_t window) {
    const auto room = window - core::AdaptiveContext::summaryMaxOutputTokens - transcriptAllowance;
    return std::clamp(room * charactersPerToken, shortestTranscript, longestTranscript);
}

std::optional<core::ContextSummary> summarize(const AttemptInput &input, AttemptSink &sink,
                                              const std::vector<core::PromptMessage> &prompt,
                                              const std::vector<std::string> &ids,
                                              std::int64_t through,
                                              const std::optional<core::ContextSummary> &previous,
                                              std::int64_t window, std::stop_token stop) {
    if (through < 0 || through >= static_cast<std::int64_t>(prompt.size()) ||
        through >= static_cast<std::int64_t>(ids.size())) {
        return std::nullopt;
    }
    // With a previous summary covering 6 messages and `through` 9, messages 6 to 9 are sent and
    // the new count is 10. If the previous summary already reaches past `through`, there is
    // nothing new to condense and no request is made.
    const std::int64_t first = previous ? previous->coveredCount : 0;
    if (first < 0 || first > through) {
        return std::nullopt;
    }
    const std::vector<core::PromptMessage> covered(prompt.begin() + first,
                                                   prompt.begin() + through + 1);
    auto request = core::AdaptiveContext::summaryRequest(input.model, previous, covered,
                                                         summaryTranscriptLimit(window));
    // The transcript was sized for this window, so an on-device model is asked to run with the
    // same one.
    if (core::isLocal(input.model.provider)) {
        request.parameters.contextLength = window;
    }
    const auto outcome = folded(input, std::move(request), stop);
    const auto &conversationID = input.conversation.id;

    // Comes before the error check, so a request that failed after reporting usage is still
    // counted.
    if (outcome.usage) {
        const auto cost = core::UsageAccounting::cost(
            outcome.usage, input.info ? input.info->pricing : std::nullopt, input.model.provider);
        try {
            persistence::recordUsage(
                *input.store,
                persistence::UsageRecord(core::UUID::random().uuidString(), input.now(),
                                         input.model, outcome.usage, cost,
                                         persistence::UsageOrigin::conversation, conversationID));
        } catch (...) {
            // The summary does not depend on its accounting.
        }
    }
    if (outcome.error) {
        return std::nullopt;
    }
    auto text = core::AdaptiveContext::cleanSummary(outcome.text);
    if (!text) {
        return std::nullopt;
    }
    // Coverage is kept as a count and as the id of the last covered message. The generation starts
    // at 0 and rises by one each time a summary continues an earlier one.
    core::ContextSummary summary(std::move(*text), through + 1,
                                 ids[static_cast<std::size_t>(through)], input.now(), input.model,
                                 previous ? previous->generation + 1 : 0);
    try {
        persistence::setContextSummary(*input.store, conversationID, summary);
    } catch (...) {
        return std::nullopt;
    }
    // The summary is already stored here, so a failed re-read costs the sink its update but not
    // the caller its result.
    try {
        if (auto conversation = persistence::conversation(*input.store, conversationID)) {
            sink.setConversation(*conversation);
        }
    } catch (...) {
        // The controller reads the conversation again later.
    }
    return summary;
}

} // namespace zorva::ui
