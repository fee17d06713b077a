/*
 * Turns a step's stored JSON text back into values on request, and builds the draft a caller fills
 * in before a step is stored. Both accessors go through one helper, so input and output treat
 * absent text alike.
 */
#include "ZorvaPersistence/Records/AgentStepRecord.hpp"

namespace zorva::persistence {
namespace {

std::optional<core::JSONValue> parsed(const std::optional<std::string> &text) {
    // Absent text returns early, because dereferencing an empty optional is undefined.
    if (!text) {
        return std::nullopt;
    }
    return core::JSONValue::parse(*text);
}

} // namespace

std::optional<core::JSONValue> AgentStepRecord::input() const {
    return parsed(inputJSON);
}

std::optional<core::JSONValue> AgentStepRecord::output() const {
    return parsed(outputJSON);
}

// In each initialiser the name in parentheses is the parameter, not the member, so the moves empty
// the by-value arguments.
AgentStepDraft::AgentStepDraft(AgentStepKind kind, std::optional<std::string> toolName,
                               std::string text, std::optional<core::JSONValue> input,
                               std::optional<core::JSONValue> output,
                               std::optional<ApprovalDecision> approval,
                               std::optional<core::TokenUsage> usage, std::optional<double> costUSD,
                               core::Date createdAt, std::optional<core::Date> finishedAt)
    : kind(kind)
    , toolName(std::move(toolName))
    , text(std::move(text))
    , input(std::move(input))
    , output(std::move(output))
    , approval(approval)
    , usage(std::move(usage))
    , costUSD(costUSD)
    , createdAt(createdAt)
    , finishedAt(finishedAt) {}

} // namespace zorva::persistence
