#include "ZorvaPersistence/Records/MessageCompletion.hpp"

#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"

namespace zorva::persistence {
namespace {

MessageStatus statusOf(const std::optional<core::ZorvaError> &error) {
    if (!error) {
        return MessageStatus::complete;
    }
    return error->errorCase() == core::ZorvaError::Case::cancelled ? MessageStatus::stopped
                                                                   : MessageStatus::failed;
}

} // namespace

MessageCompletion::MessageCompletion(
    std::string text, std::string reasoningSummary, std::vector<core::ToolCall> toolCalls,
    MessageStatus status, std::optional<core::ZorvaError> error,
    std::optional<std::string> reportedModel, std::optional<std::string> servedBy,
    std::optional<core::TokenUsage> usage, std::optional<core::StopReason> stopReason,
    std::optional<core::CostEstimate> cost, std::optional<double> timeToFirstToken,
    std::optional<double> totalTime)
    : text(std::move(text))
    , reasoningSummary(std::move(reasoningSummary))
    , toolCalls(std::move(toolCalls))
    , status(status)
    , error(std::move(error))
    , reportedModel(std::move(reportedModel))
    , servedBy(std::move(servedBy))
    , usage(std::move(usage))
    , stopReason(stopReason)
    , cost(std::move(cost))
    , timeToFirstToken(timeToFirstToken)
    , totalTime(totalTime) {}

MessageCompletion::MessageCompletion(const core::GenerationOutcome &outcome,
                                     std::optional<core::CostEstimate> cost)
    : MessageCompletion(outcome.text, outcome.reasoningSummary, outcome.toolCalls,
                        statusOf(outcome.error), outcome.error, outcome.start.reportedModel,
                        outcome.start.servedBy, outcome.usage, outcome.stopReason, std::move(cost),
                        outcome.timing.timeToFirstToken, outcome.timing.totalTime) {}

bool operator==(const MessageCompletion &a, const MessageCompletion &b) {
    return core::equalText(a.text, b.text) &&
           core::equalText(a.reasoningSummary, b.reasoningSummary) && a.toolCalls == b.toolCalls &&
           a.status == b.status && a.error == b.error &&
           core::equalText(a.reportedModel, b.reportedModel) &&
           core::equalText(a.servedBy, b.servedBy) && a.usage == b.usage &&
           a.stopReason == b.stopReason && a.cost == b.cost &&
           a.timeToFirstToken == b.timeToFirstToken && a.totalTime == b.totalTime &&
           a.route == b.route;
}

std::size_t MessageCompletion::hash() const {
    std::size_t seed = 0;
    core::hashText(seed, text);
    core::hashText(seed, reasoningSummary);
    core::hashElements(seed, toolCalls);
    core::hashField(seed, status);
    core::hashField(seed, error);
    core::hashText(seed, reportedModel);
    core::hashText(seed, servedBy);
    core::hashField(seed, usage);
    core::hashField(seed, stopReason);
    core::hashField(seed, cost);
    core::hashField(seed, timeToFirstToken);
    core::hashField(seed, totalTime);
    core::hashField(seed, route);
    return seed;
}

} // namespace zorva::persistence
