/*
 * Defines the event type through which a run reports its progress, as a closed set of case structs
 * held in a variant. An event is made by a named factory, which stores the payload in a const
 * shared cell, and it is read back through value(), as() or index(). Since nothing can alter the
 * cell afterwards, copies can share it for as long as any of them lives. The case structs are
 * plain aggregates whose fields() lists feed comparison and hashing. Adding a case takes a forward
 * declaration, a place in Value, a factory and a struct definition.
 */
#pragma once

#include "ZorvaAgents/AgentModel/AgentCheckpoint.hpp"
#include "ZorvaAgents/AgentModel/AgentPlan.hpp"
#include "ZorvaAgents/AgentModel/AgentRunInfo.hpp"
#include "ZorvaAgents/AgentModel/AgentRunStatus.hpp"
#include "ZorvaAgents/AgentModel/BudgetWarning.hpp"
#include "ZorvaAgents/Approvals/ApprovalDecision.hpp"
#include "ZorvaAgents/Approvals/ApprovalRequest.hpp"
#include "ZorvaAgents/Delegation/DelegateRole.hpp"
#include "ZorvaAgents/Injection/InjectionFinding.hpp"
#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaCore/Domain/TokenUsage.hpp"
#include "ZorvaCore/Domain/ToolCall.hpp"
#include "ZorvaCore/Support/FieldList.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace zorva::agents {

// One thing a run tells its caller. Immutable; the payload sits in one shared cell, so copying
// an event never copies it, and a sub-agent's event nests whole inside `delegateEvent`.
class AgentEvent {
public:
    // The cases are only declared here and defined after the class, because DelegateEvent holds an
    // AgentEvent by value and so needs the class to be complete. The shared pointer to Value
    // allows this, as it can be declared while the variant's alternatives are still incomplete.
    struct RunStarted;
    struct StepStarted;
    struct ModelTextDelta;
    struct PlanUpdated;
    struct ToolRequested;
    struct ApprovalRequested;
    struct ApprovalResolved;
    struct ToolStarted;
    struct ToolFinished;
    struct Usage;
    struct BudgetWarned;
    struct CheckpointSaved;
    struct ToolRetried;
    struct DelegateStarted;
    struct DelegateEvent;
    struct DelegateFinished;
    struct RunFinished;
    using Value = std::variant<RunStarted, StepStarted, ModelTextDelta, PlanUpdated, ToolRequested,
                               ApprovalRequested, ApprovalResolved, ToolStarted, ToolFinished,
                               Usage, BudgetWarned, CheckpointSaved, ToolRetried, DelegateStarted,
                               DelegateEvent, DelegateFinished, RunFinished>;

    // These factories are the only public way to build an event from a payload, since the
    // constructor and make are private. Heavy arguments are taken by value and moved on, so a
    // caller that moves its argument in avoids a copy.
    [[nodiscard]] static AgentEvent runStarted(AgentRunInfo info);
    [[nodiscard]] static AgentEvent stepStarted(std::int64_t step);
    [[nodiscard]] static AgentEvent modelTextDelta(std::string text);
    [[nodiscard]] static AgentEvent planUpdated(AgentPlan plan);
    [[nodiscard]] static AgentEvent toolRequested(core::ToolCall call);
    [[nodiscard]] static AgentEvent approvalRequested(ApprovalRequest request);
    [[nodiscard]] static AgentEvent approvalResolved(std::string callID, ApprovalDecision decision);
    [[nodiscard]] static AgentEvent toolStarted(std::string callID, std::string name);
    [[nodiscard]] static AgentEvent toolFinished(std::string callID, std::string name,
                                                 std::string output, bool isError,
                                                 std::vector<InjectionFinding> flagged);
    [[nodiscard]] static AgentEvent usage(core::TokenUsage total, core::CostEstimate cost);
    [[nodiscard]] static AgentEvent budgetWarning(BudgetWarning warning);
    [[nodiscard]] static AgentEvent checkpointSaved(AgentCheckpoint checkpoint);
    [[nodiscard]] static AgentEvent toolRetried(std::string callID, std::string name,
                                                std::string reason);
    [[nodiscard]] static AgentEvent delegateStarted(std::string id, DelegateRole role,
                                                    std::string task);
    // The id is the delegate's, which lets a reader match the nested event to the other delegate
    // cases carrying the same id.
    [[nodiscard]] static AgentEvent delegateEvent(std::string id, AgentEvent event);
    [[nodiscard]] static AgentEvent delegateFinished(std::string id, DelegateRole role,
                                                     AgentRunStatus status, std::string report);
    [[nodiscard]] static AgentEvent runFinished(AgentRunStatus status, std::string finalText);

    // The reference points into the shared cell, so it stays valid only while this event or a copy
    // of it still holds that cell.
    [[nodiscard]] const Value &value() const;
    // The payload when the event is of that case.
    template <class Case>
    [[nodiscard]] const Case *as() const;
    // The case's position in declaration order.
    [[nodiscard]] std::size_t index() const;

    // The case first, then the payload's fields in order; nested events hash to the deepest level.
    [[nodiscard]] std::size_t hash() const;
    // Compares payloads, so events from separate factory calls can be equal.
    friend bool operator==(const AgentEvent &a, const AgentEvent &b);

private:
    // Expects a pointer that is not null, because value(), index(), hash() and equality
    // dereference it unchecked; make passes a fresh cell.
    explicit AgentEvent(std::shared_ptr<const Value> value)
        : m_value(std::move(value)) {}
    template <class Case>
    static AgentEvent make(Case payload);

    // Const, so a payload cannot change under the copies that share it. Moving from an event
    // leaves this pointer empty; such an event may only be assigned to or destroyed before it is
    // read again.
    std::shared_ptr<const Value> m_value;
};

// As in every case struct here, fields() must list each member: one left out would be ignored when
// events are compared or hashed. The list's order is also the order of hashing.
struct AgentEvent::RunStarted {
    AgentRunInfo info;
    static constexpr auto fields() { return std::tuple{core::field("info", &RunStarted::info)}; }
};
struct AgentEvent::StepStarted {
    // The run's step counter after the increment.
    std::int64_t step;
    static constexpr auto fields() { return std::tuple{core::field("step", &StepStarted::step)}; }
};
// Carries one piece of text, not the text so far; a reader wanting the whole has to join the
// pieces in order.
struct AgentEvent::ModelTextDelta {
    std::string text;
    static constexpr auto fields() {
        return std::tuple{core::field("text", &ModelTextDelta::text)};
    }
};
struct AgentEvent::PlanUpdated {
    AgentPlan plan;
    static constexpr auto fields() { return std::tuple{core::field("plan", &PlanUpdated::plan)}; }
};
struct AgentEvent::ToolRequested {
    // Arguments as their audit copy, no provider state.
    core::ToolCall call;
    static constexpr auto fields() { return std::tuple{core::field("call", &ToolRequested::call)}; }
};
struct AgentEvent::ApprovalRequested {
    ApprovalRequest request;
    static constexpr auto fields() {
        return std::tuple{core::field("request", &ApprovalRequested::request)};
    }
};
// The decision is tied to its call by callID alone, as the request itself is not repeated here.
struct AgentEvent::ApprovalResolved {
    std::string callID;
    ApprovalDecision decision;
    static constexpr auto fields() {
        return std::tuple{core::field("callID", &ApprovalResolved::callID),
                          core::field("decision", &ApprovalResolved::decision)};
    }
};
// Filled by position in the factory. Both members are strings, so swapping them here without
// changing the factory would still compile and would exchange the id and the name.
struct AgentEvent::ToolStarted {
    std::string callID;
    std::string name;
    static constexpr auto fields() {
        return std::tuple{core::field("callID", &ToolStarted::callID),
                          core::field("name", &ToolStarted::name)};
    }
};
// Failure is told by isError, not by a separate case, so a reader must check it before taking the
// output for a result. An empty flagged list means no findings were passed on.
struct AgentEvent::ToolFinished {
    std::string callID;
    std::string name;
    // The result text with secrets masked.
    std::string output;
    bool isError;
    std::vector<InjectionFinding> flagged;
    static constexpr auto fields() {
        return std::tuple{core::field("callID", &ToolFinished::callID),
                          core::field("name", &ToolFinished::name),
                          core::field("output", &ToolFinished::output),
                          core::field("isError", &ToolFinished::isError),
                          core::field("flagged", &ToolFinished::flagged)};
    }
};
// The payload pairs token counts with their cost, so both arrive in a single event and cannot be
// seen out of step.
struct AgentEvent::Usage {
    core::TokenUsage total;
    core::CostEstimate cost;
    static constexpr auto fields() {
        return std::tuple{core::field("total", &Usage::total), core::field("cost", &Usage::cost)};
    }
};
// Named differently from its factory, budgetWarning, because a nested struct called BudgetWarning
// would hide the namespace's type of that name inside the class.
struct AgentEvent::BudgetWarned {
    BudgetWarning warning;
    static constexpr auto fields() {
        return std::tuple{core::field("warning", &BudgetWarned::warning)};
    }
};
// Holds the full snapshot, messages included. It is stored once in the cell, so passing the event
// to several receivers does not multiply it.
struct AgentEvent::CheckpointSaved {
    AgentCheckpoint checkpoint;
    static constexpr auto fields() {
        return std::tuple{core::field("checkpoint", &CheckpointSaved::checkpoint)};
    }
};
struct AgentEvent::ToolRetried {
    std::string callID;
    std::string name;
    // The failure text with secrets masked.
    std::string reason;
    static constexpr auto fields() {
        return std::tuple{core::field("callID", &ToolRetried::callID),
                          core::field("name", &ToolRetried::name),
                          core::field("reason", &ToolRetried::reason)};
    }
};
// The id and the task are both strings but the role stands between them, so the factory's order
// must follow this one.
struct AgentEvent::DelegateStarted {
    std::string id;
    DelegateRole role;
    std::string task;
    static constexpr auto fields() {
        return std::tuple{core::field("id", &DelegateStarted::id),
                          core::field("role", &DelegateStarted::role),
                          core::field("task", &DelegateStarted::task)};
    }
};
// Nesting may go deeper than one level: a tool start from a delegate's own delegate is a
// DelegateEvent whose event is another DelegateEvent, whose event is the ToolStarted. A reader
// unwraps it with as() until the case is a different one.
struct AgentEvent::DelegateEvent {
    std::string id;
    AgentEvent event;
    static constexpr auto fields() {
        return std::tuple{core::field("id", &DelegateEvent::id),
                          core::field("event", &DelegateEvent::event)};
    }
};
// Repeats the role given at the start, so the outcome can be shown without looking up the earlier
// event.
struct AgentEvent::DelegateFinished {
    std::string id;
    DelegateRole role;
    AgentRunStatus status;
    std::string report;
    static constexpr auto fields() {
        return std::tuple{core::field("id", &DelegateFinished::id),
                          core::field("role", &DelegateFinished::role),
                          core::field("status", &DelegateFinished::status),
                          core::field("report", &DelegateFinished::report)};
    }
};
struct AgentEvent::RunFinished {
    AgentRunStatus status;
    std::string finalText;
    static constexpr auto fields() {
        return std::tuple{core::field("status", &RunFinished::status),
                          core::field("finalText", &RunFinished::finalText)};
    }
};

inline const AgentEvent::Value &AgentEvent::value() const {
    return *m_value;
}

// Gives null when the event holds another case, so test the result before using it. Case must be
// one of the Value alternatives, or the call does not compile. The pointer lives as long as the
// cell does.
template <class Case>
const Case *AgentEvent::as() const {
    return std::get_if<Case>(m_value.get());
}

} // namespace zorva::agents

// Forwards to hash() instead of deriving from FieldHash as the plain structs do, because
// AgentEvent has no fields() list of its own. With it, events can be keys in unordered containers.
template <>
struct std::hash<zorva::agents::AgentEvent> {
    [[nodiscard]] std::size_t operator()(const zorva::agents::AgentEvent &event) const {
        return event.hash();
    }
};
