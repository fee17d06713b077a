/*
 * Turns the outcome of a generation into the completion a message holds, deriving the status from
 * the outcome's error and copying the rest across.
 */
#include "ZorvaPersistence/Records/MessageCompletion.hpp"

namespace zorva::persistence {
namespace {

MessageStatus statusOf(const std::optional<core::ZorvaError> &error) {
    if (!error) {
        return MessageStatus::complete;
    }
    // An answer cancelled halfway keeps its partial text and becomes stopped, not failed.
    return error->errorCase() == core::ZorvaError::Case::cancelled ? MessageStatus::stopped
                                                                   : MessageStatus::failed;
}

} // namespace

MessageCompletion MessageCompletion::fromOutcome(const core::GenerationOutcome &outcome,
                                                 std::optional<core::CostEstimate> cost) {
    // Designated initialisers must keep the declaration order of the fields. `route` is not named,
    // so it stays absent and the message's existing route is kept.
    return MessageCompletion{
        .text = outcome.text,
        .reasoningSummary = outcome.reasoningSummary,
        .toolCalls = outcome.toolCalls,
        .status = statusOf(outcome.error),
        .error = outcome.error,
        .reportedModel = outcome.start.reportedModel,
        .servedBy = outcome.start.servedBy,
        .usage = outcome.usage,
        .stopReason = outcome.stopReason,
        .cost = std::move(cost),
        .timeToFirstToken = outcome.timing.timeToFirstToken,
        .totalTime = outcome.timing.totalTime,
    };
}

} // namespace zorva::persistence
