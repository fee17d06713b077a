/*
 * Judges a tool call and remembers the user's answer for later calls in the run. verdict and
 * record look up the same rule and build the same key from tool and scope, so what one stores the
 * other finds. The grants belong to the caller.
 */
#include "ZorvaAgents/Permissions/PermissionEngine.hpp"

#include "ZorvaCore/Support/Text.hpp"

namespace zorva::agents {

// The order of the checks is the policy: never beats everything, readOnly runs even with warnings,
// and warnings are looked at before the grants, so an earlier approval cannot skip the question.
PermissionEngine::Verdict PermissionEngine::verdict(std::string_view tool, PermissionLevel level,
                                                    const std::optional<std::string> &scope,
                                                    const ApprovalGrants &grants,
                                                    bool hasWarnings) const {
    const auto rule = autonomy.rule(level);
    if (rule == ApprovalRule::never) {
        return Verdict::refuse("This agent is not allowed to use " + std::string(tool) + " (" +
                               core::text::lowercased(title(level)) + ").");
    }
    if (level == PermissionLevel::readOnly) {
        return Verdict::allow();
    }
    if (hasWarnings) {
        return Verdict::ask(false);
    }
    const auto key = ApprovalGrants::key(tool, scope);
    switch (rule) {
    case ApprovalRule::allow:
        return Verdict::allow();
    case ApprovalRule::askOncePerRun:
        if (grants.forRun.contains(key) || grants.readsApproved.contains(key)) {
            return Verdict::allow();
        }
        return Verdict::ask(true);
    // Ignores readsApproved: a single approval settles later calls only under askOncePerRun.
    case ApprovalRule::askEveryTime:
        if (grants.forRun.contains(key)) {
            return Verdict::allow();
        }
        return Verdict::ask(true);
    case ApprovalRule::alwaysAsk:
    case ApprovalRule::never:
        break;
    }
    return Verdict::ask(false);
}

// Decisions other than the two handled here store nothing.
void PermissionEngine::record(const ApprovalDecision &decision, std::string_view tool,
                              PermissionLevel level, const std::optional<std::string> &scope,
                              ApprovalGrants &grants) const {
    const auto rule = autonomy.rule(level);
    const auto key = ApprovalGrants::key(tool, scope);
    if (decision.as<ApprovalDecision::AllowOnce>()) {
        if (rule == ApprovalRule::askOncePerRun) {
            grants.readsApproved.insert(key);
        }
    } else if (decision.as<ApprovalDecision::AllowForRun>()) {
        // Approval for the run leaves no grant under this rule, so the next call asks again.
        if (rule == ApprovalRule::alwaysAsk) {
            return;
        }
        grants.forRun.insert(key);
        if (rule == ApprovalRule::askOncePerRun) {
            grants.readsApproved.insert(key);
        }
    }
}

} // namespace zorva::agents
