#pragma once

#include "ZorvaAgents/Permissions/PermissionLevel.hpp"
#include "ZorvaAgents/ToolRuntime/ToolContext.hpp"
#include "ZorvaAgents/ToolRuntime/ToolDefaults.hpp"
#include "ZorvaAgents/ToolRuntime/ToolDescriptor.hpp"
#include "ZorvaAgents/ToolRuntime/ToolOutput.hpp"
#include "ZorvaAgents/ToolRuntime/ToolRisk.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Domain/ToolDefinition.hpp"
#include "ZorvaCore/Transport/URL.hpp"

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zorva::agents {

// What every tool implements. The members with a body are defaults a tool may override. A tool
// is shared between the runs and sub-agents that use it, so every member is const and safe to
// call from several threads.
class AgentTool {
public:
    virtual ~AgentTool() = default;

    // Name, description for the model and the JSON schema of the arguments.
    [[nodiscard]] virtual core::ToolDefinition definition() const = 0;
    [[nodiscard]] virtual ToolRisk risk() const = 0;
    // Checks beyond the schema, before anything is asked or run; throwing refuses the call.
    virtual void preflight(const core::JSONValue &arguments) const { (void)arguments; }
    // The narrower thing an approval of this call covers; absent for the whole tool.
    [[nodiscard]] virtual std::optional<std::string>
    approvalScope(const core::JSONValue &arguments) const {
        (void)arguments;
        return std::nullopt;
    }
    // The line shown when the user is asked; absent lets the runner build one.
    [[nodiscard]] virtual std::optional<std::string>
    approvalSummary(const core::JSONValue &arguments) const {
        (void)arguments;
        return std::nullopt;
    }
    [[nodiscard]] virtual PermissionLevel permission() const { return defaultPermission(risk()); }
    // Seconds the runner waits for run(); absent means no limit.
    [[nodiscard]] virtual std::optional<double> timeout() const { return ToolDefaults::timeout; }
    // The runner retries only such calls, and checkpoints before every call that is not.
    [[nodiscard]] virtual bool isIdempotent() const { return defaultIsIdempotent(risk()); }
    [[nodiscard]] virtual std::string outputSummary() const { return "Text."; }
    // The addresses the call would contact, inspected for leaked data first; by default
    // AgentSession::urls of the arguments.
    [[nodiscard]] virtual std::vector<core::URL>
    outboundProbes(const core::JSONValue &arguments) const;
    // Does the work; blocks, and gives up with ZorvaError::cancelled once stop is requested.
    [[nodiscard]] virtual ToolOutput run(const core::JSONValue &arguments,
                                         const ToolContext &context,
                                         std::stop_token stop) const = 0;

    [[nodiscard]] std::string name() const { return definition().name; }
    [[nodiscard]] ToolDescriptor descriptor() const;
};

} // namespace zorva::agents
