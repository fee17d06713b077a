#pragma once

#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <string_view>
#include <utility>

// The stored enumerations of agent profiles, runs and steps. Each is stored by its case name;
// an unknown stored text fails the read. The agent engine has run-outcome and approval types
// of the same short names; these are the store's own.
namespace zorva::persistence {

// What an agent built from a profile may do with saved memories.
enum class AgentMemoryPolicy { none, readOnly, readWrite };

// The stored state of a run.
enum class AgentRunStatus {
    running,
    awaitingApproval,
    completed,
    failed,
    cancelled,
    budgetExceeded
};

// True for completed, failed, cancelled and budgetExceeded; false for the two states in which a
// run may still continue.
[[nodiscard]] constexpr bool isFinished(AgentRunStatus status) {
    return status != AgentRunStatus::running && status != AgentRunStatus::awaitingApproval;
}

// What a step records.
enum class AgentStepKind {
    plan,
    modelMessage,
    toolCall,
    toolResult,
    approvalRequest,
    approvalDecision,
    memoryRead,
    memoryWrite,
    note,
    error,
    final,
};

// The outcome of an approval.
enum class ApprovalDecision { approved, denied, autoApproved, expired };

} // namespace zorva::persistence

template <>
struct zorva::core::EnumTraits<zorva::persistence::AgentMemoryPolicy> {
    using P = zorva::persistence::AgentMemoryPolicy;
    static constexpr std::array<std::pair<P, std::string_view>, 3> cases{{
        {P::none, "none"},
        {P::readOnly, "readOnly"},
        {P::readWrite, "readWrite"},
    }};
};

template <>
struct zorva::core::EnumTraits<zorva::persistence::AgentRunStatus> {
    using S = zorva::persistence::AgentRunStatus;
    static constexpr std::array<std::pair<S, std::string_view>, 6> cases{{
        {S::running, "running"},
        {S::awaitingApproval, "awaitingApproval"},
        {S::completed, "completed"},
        {S::failed, "failed"},
        {S::cancelled, "cancelled"},
        {S::budgetExceeded, "budgetExceeded"},
    }};
};

template <>
struct zorva::core::EnumTraits<zorva::persistence::AgentStepKind> {
    using K = zorva::persistence::AgentStepKind;
    static constexpr std::array<std::pair<K, std::string_view>, 11> cases{{
        {K::plan, "plan"},
        {K::modelMessage, "modelMessage"},
        {K::toolCall, "toolCall"},
        {K::toolResult, "toolResult"},
        {K::approvalRequest, "approvalRequest"},
        {K::approvalDecision, "approvalDecision"},
        {K::memoryRead, "memoryRead"},
        {K::memoryWrite, "memoryWrite"},
        {K::note, "note"},
        {K::error, "error"},
        {K::final, "final"},
    }};
};

template <>
struct zorva::core::EnumTraits<zorva::persistence::ApprovalDecision> {
    using D = zorva::persistence::ApprovalDecision;
    static constexpr std::array<std::pair<D, std::string_view>, 4> cases{{
        {D::approved, "approved"},
        {D::denied, "denied"},
        {D::autoApproved, "autoApproved"},
        {D::expired, "expired"},
    }};
};
