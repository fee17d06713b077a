#pragma once

#include "ZorvaAgents/Permissions/PermissionLevel.hpp"
#include "ZorvaAgents/ToolRuntime/ToolRisk.hpp"
#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaCore/Support/UUID.hpp"

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::agents {

// One tool call described for the user's consent; its arguments are already masked.
struct ApprovalRequest {
    // The tool call's id; the answer names it.
    std::string id;
    core::UUID runID;
    std::string toolName;
    ToolRisk risk;
    // One line describing the call, secrets masked.
    std::string summary;
    core::JSONValue arguments;
    // What a run-wide grant would cover (for the web tools, the host).
    std::optional<std::string> scope;
    // When false, an allow-for-run answer counts as allow-once.
    bool offersRunGrant = true;
    std::optional<PermissionLevel> level;
    // The asking sub-agent's label; absent for the top-level agent.
    std::optional<std::string> requestedBy;
    std::vector<std::string> warnings;

    ApprovalRequest(std::string id, core::UUID runID, std::string toolName, ToolRisk risk,
                    std::string summary, core::JSONValue arguments,
                    std::optional<std::string> scope, std::vector<std::string> warnings);

    // The title of the run-wide choice.
    [[nodiscard]] std::string allowForRunLabel() const;

    [[nodiscard]] static ApprovalRequest fromJSON(const core::JSONValue &json,
                                                  const core::CodingOptions &options = {});

    static constexpr auto fields() {
        using core::field;
        return std::tuple{field("id", &ApprovalRequest::id),
                          field("runID", &ApprovalRequest::runID),
                          field("toolName", &ApprovalRequest::toolName),
                          field("risk", &ApprovalRequest::risk),
                          field("summary", &ApprovalRequest::summary),
                          field("arguments", &ApprovalRequest::arguments),
                          field("scope", &ApprovalRequest::scope),
                          field("offersRunGrant", &ApprovalRequest::offersRunGrant),
                          field("level", &ApprovalRequest::level),
                          field("requestedBy", &ApprovalRequest::requestedBy),
                          field("warnings", &ApprovalRequest::warnings)};
    }
    friend bool operator==(const ApprovalRequest &a, const ApprovalRequest &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::agents

template <>
struct std::hash<zorva::agents::ApprovalRequest>
    : zorva::core::FieldHash<zorva::agents::ApprovalRequest> {};
