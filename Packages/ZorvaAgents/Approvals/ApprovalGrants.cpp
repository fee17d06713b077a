/*
 * Stores consent as string keys and answers from them whether a call still needs asking. record
 * turns a decision into entries, needsApproval looks them up, and merge and restricted combine or
 * narrow whole sets. Run-wide grants are written and looked up through the same key function, so
 * the two spellings agree.
 */
#include "ZorvaAgents/Approvals/ApprovalGrants.hpp"

#include "ZorvaCore/Support/Text.hpp"

#include <algorithm>

namespace zorva::agents {
namespace {

// The first non-empty piece between "|" separators, or the empty string.
std::string_view toolPart(std::string_view entry) {
    // Leading bars are skipped: "|fetch|docs" gives "fetch", while "||" runs out and gives the
    // empty string.
    while (!entry.empty()) {
        const auto bar = entry.find('|');
        const auto piece = entry.substr(0, bar);
        if (!piece.empty()) {
            return piece;
        }
        if (bar == std::string_view::npos) {
            break;
        }
        entry.remove_prefix(bar + 1);
    }
    return {};
}

std::set<std::string> keepTools(const std::set<std::string> &entries,
                                const std::vector<std::string> &tools) {
    std::set<std::string> out;
    for (const auto &entry : entries) {
        if (std::find(tools.begin(), tools.end(), toolPart(entry)) != tools.end()) {
            out.insert(entry);
        }
    }
    return out;
}

} // namespace

std::string ApprovalGrants::key(std::string_view tool, const std::optional<std::string> &scope) {
    if (!scope) {
        return std::string(tool);
    }
    // Only the scope is lower-cased: "fetch" with "Docs" gives "fetch|docs". An empty scope still
    // adds the bar, so "fetch|" and "fetch" are different keys.
    return std::string(tool) + "|" + core::text::lowercased(*scope);
}

void ApprovalGrants::grant(std::string_view tool, const std::optional<std::string> &scope) {
    forRun.insert(key(tool, scope));
}

void ApprovalGrants::approveOnce(std::string_view tool, const std::optional<std::string> &scope) {
    readsApproved.insert(key(tool, scope));
}

void ApprovalGrants::record(const ApprovalDecision &decision, std::string_view tool, ToolRisk risk,
                            const std::optional<std::string> &scope) {
    // A denial leaves no entry, so it does not settle later calls.
    if (!decision.isAllowed()) {
        return;
    }
    if (decision.as<ApprovalDecision::AllowForRun>()) {
        grant(tool, scope);
    }
    if (risk == ToolRisk::readsUserData) {
        // Stored without the scope because needsApproval looks up the bare name: one allowed read
        // covers the tool's later reads in whatever scope.
        readsApproved.insert(std::string(tool));
    }
}

bool ApprovalGrants::needsApproval(std::string_view tool, ToolRisk risk,
                                   const std::optional<std::string> &scope) const {
    switch (risk) {
    case ToolRisk::safe:
        return false;
    case ToolRisk::readsUserData:
        if (readsApproved.contains(std::string(tool))) {
            return false;
        }
        // A read not yet approved can still be covered by a run-wide grant below.
        break;
    default:
        break;
    }
    return !forRun.contains(key(tool, scope));
}

void ApprovalGrants::merge(const ApprovalGrants &other) {
    forRun.insert(other.forRun.begin(), other.forRun.end());
    readsApproved.insert(other.readsApproved.begin(), other.readsApproved.end());
}

ApprovalGrants ApprovalGrants::restricted(const std::vector<std::string> &tools) const {
    // Filled by position: both sets have the same type, so a changed member order would swap them
    // and still compile.
    return ApprovalGrants{keepTools(forRun, tools), keepTools(readsApproved, tools)};
}

} // namespace zorva::agents
