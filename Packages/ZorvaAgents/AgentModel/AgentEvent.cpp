/*
 * Builds, compares and hashes run events. Each named factory moves its arguments into the matching
 * case struct and passes that to make, which places it in a newly allocated shared cell. Equality
 * and hashing then work on the contents of that cell, not on its address, so two events built
 * separately from equal data are meant to match.
 */
#include "ZorvaAgents/AgentModel/AgentEvent.hpp"

namespace zorva::agents {

// Case is deduced from the struct passed in, and in_place_type builds that alternative directly
// inside the variant in the cell. The template is defined here because only the factories below
// call it; a use in another source file would not link.
template <class Case>
AgentEvent AgentEvent::make(Case payload) {
    return AgentEvent(std::make_shared<const Value>(std::in_place_type<Case>, std::move(payload)));
}

AgentEvent AgentEvent::runStarted(AgentRunInfo info) {
    return make(RunStarted{std::move(info)});
}
AgentEvent AgentEvent::stepStarted(std::int64_t step) {
    return make(StepStarted{step});
}
AgentEvent AgentEvent::modelTextDelta(std::string text) {
    return make(ModelTextDelta{std::move(text)});
}
AgentEvent AgentEvent::planUpdated(AgentPlan plan) {
    return make(PlanUpdated{std::move(plan)});
}
AgentEvent AgentEvent::toolRequested(core::ToolCall call) {
    return make(ToolRequested{std::move(call)});
}
AgentEvent AgentEvent::approvalRequested(ApprovalRequest request) {
    return make(ApprovalRequested{std::move(request)});
}
AgentEvent AgentEvent::approvalResolved(std::string callID, ApprovalDecision decision) {
    return make(ApprovalResolved{std::move(callID), std::move(decision)});
}
AgentEvent AgentEvent::toolStarted(std::string callID, std::string name) {
    return make(ToolStarted{std::move(callID), std::move(name)});
}
AgentEvent AgentEvent::toolFinished(std::string callID, std::string name, std::string output,
                                    bool isError, std::vector<InjectionFinding> flagged) {
    return make(ToolFinished{std::move(callID), std::move(name), std::move(output), isError,
                             std::move(flagged)});
}
AgentEvent AgentEvent::usage(core::TokenUsage total, core::CostEstimate cost) {
    return make(Usage{std::move(total), std::move(cost)});
}
AgentEvent AgentEvent::budgetWarning(BudgetWarning warning) {
    return make(BudgetWarned{std::move(warning)});
}
AgentEvent AgentEvent::checkpointSaved(AgentCheckpoint checkpoint) {
    return make(CheckpointSaved{std::move(checkpoint)});
}
AgentEvent AgentEvent::toolRetried(std::string callID, std::string name, std::string reason) {
    return make(ToolRetried{std::move(callID), std::move(name), std::move(reason)});
}
AgentEvent AgentEvent::delegateStarted(std::string id, DelegateRole role, std::string task) {
    return make(DelegateStarted{std::move(id), role, std::move(task)});
}
// The inner event is moved in whole, so wrapping it passes on its cell rather than copying its
// payload.
AgentEvent AgentEvent::delegateEvent(std::string id, AgentEvent event) {
    return make(DelegateEvent{std::move(id), std::move(event)});
}
AgentEvent AgentEvent::delegateFinished(std::string id, DelegateRole role, AgentRunStatus status,
                                        std::string report) {
    return make(DelegateFinished{std::move(id), role, std::move(status), std::move(report)});
}
AgentEvent AgentEvent::runFinished(AgentRunStatus status, std::string finalText) {
    return make(RunFinished{std::move(status), std::move(finalText)});
}

// Counts from zero in the order of the Value alternatives: a RunStarted event gives 0, a
// StepStarted 1 and a RunFinished 16. Reordering the alternatives changes these numbers.
std::size_t AgentEvent::index() const {
    return m_value->index();
}

std::size_t AgentEvent::hash() const {
    std::size_t seed = 0;
    core::fieldHash(seed, *m_value);
    return seed;
}

// Copies of one event share a cell, so the pointer test settles them without walking the payload;
// otherwise the contents are compared.
bool operator==(const AgentEvent &a, const AgentEvent &b) {
    return a.m_value == b.m_value || core::fieldEqual(*a.m_value, *b.m_value);
}

} // namespace zorva::agents
