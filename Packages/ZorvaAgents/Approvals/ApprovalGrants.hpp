#pragma once

#include "ZorvaAgents/Approvals/ApprovalDecision.hpp"
#include "ZorvaAgents/ToolRuntime/ToolRisk.hpp"
#include "ZorvaCore/Support/FieldList.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace zorva::agents {

// Consent that outlasts one call: grant keys ("tool" or "tool|scope", the scope lower-cased).
// Both sets only grow during a run.
struct ApprovalGrants {
    // Allowed for the rest of the run.
    std::set<std::string> forRun;
    // Approved once under an ask-once rule, holding for the rest of the run.
    std::set<std::string> readsApproved;

    [[nodiscard]] static std::string key(std::string_view tool,
                                         const std::optional<std::string> &scope);

    void grant(std::string_view tool, const std::optional<std::string> &scope);
    void approveOnce(std::string_view tool, const std::optional<std::string> &scope);
    // The risk-based rule set of the type itself; the run's permission check does not use it.
    void record(const ApprovalDecision &decision, std::string_view tool, ToolRisk risk,
                const std::optional<std::string> &scope);
    [[nodiscard]] bool needsApproval(std::string_view tool, ToolRisk risk,
                                     const std::optional<std::string> &scope) const;
    void merge(const ApprovalGrants &other);
    // Only the entries whose tool part is among `tools`.
    [[nodiscard]] ApprovalGrants restricted(const std::vector<std::string> &tools) const;

    static constexpr auto fields() {
        return std::tuple{core::field("forRun", &ApprovalGrants::forRun),
                          core::field("readsApproved", &ApprovalGrants::readsApproved)};
    }
    friend bool operator==(const ApprovalGrants &a, const ApprovalGrants &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::agents

template <>
struct std::hash<zorva::agents::ApprovalGrants>
    : zorva::core::FieldHash<zorva::agents::ApprovalGrants> {};
