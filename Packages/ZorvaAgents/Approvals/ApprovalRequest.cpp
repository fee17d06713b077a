/*
 * Builds a request from its parts or from JSON, and words the run-wide choice. The constructor
 * leaves offersRunGrant, level and requestedBy at their defaults, so fromJSON constructs the
 * request first and then assigns those three.
 */
#include "ZorvaAgents/Approvals/ApprovalRequest.hpp"

namespace zorva::agents {

// The parameters carry the members' names and hide them, and most are moved from, so code added to
// the body would see emptied parameters rather than the members.
ApprovalRequest::ApprovalRequest(std::string id, core::UUID runID, std::string toolName,
                                 ToolRisk risk, std::string summary, core::JSONValue arguments,
                                 std::optional<std::string> scope,
                                 std::vector<std::string> warnings)
    : id(std::move(id))
    , runID(runID)
    , toolName(std::move(toolName))
    , risk(risk)
    , summary(std::move(summary))
    , arguments(std::move(arguments))
    , scope(std::move(scope))
    , warnings(std::move(warnings)) {}

std::string ApprovalRequest::allowForRunLabel() const {
    if (!scope) {
        return "Allow " + toolName + " during this run";
    }
    // Shows the scope as it was given, whereas ApprovalGrants::key lower-cases it for the stored
    // grant.
    return "Allow " + toolName + " for " + *scope + " during this run";
}

ApprovalRequest ApprovalRequest::fromJSON(const core::JSONValue &json,
                                          const core::CodingOptions &options) {
    const core::CodingReader in(json, options);
    auto id = in.required<std::string>("id");
    const auto runID = in.required<core::UUID>("runID");
    auto toolName = in.required<std::string>("toolName");
    const auto risk = in.required<ToolRisk>("risk");
    auto summary = in.required<std::string>("summary");
    auto arguments = in.required<core::JSONValue>("arguments");
    auto scope = in.optional<std::string>("scope");
    // Absent warnings become an empty list, since the member itself is not optional.
    auto warnings =
        in.optional<std::vector<std::string>>("warnings").value_or(std::vector<std::string>{});
    ApprovalRequest request(std::move(id), runID, std::move(toolName), risk, std::move(summary),
                            std::move(arguments), std::move(scope), std::move(warnings));
    // A missing flag reads as true, the same as the member's default.
    request.offersRunGrant = in.optional<bool>("offersRunGrant").value_or(true);
    request.level = in.optional<PermissionLevel>("level");
    request.requestedBy = in.optional<std::string>("requestedBy");
    return request;
}

} // namespace zorva::agents
