#pragma once

#include "ZorvaAgents/ToolRuntime/AgentTool.hpp"
#include "ZorvaAgents/ToolRuntime/StandardToolServices.hpp"
#include "ZorvaAgents/ToolRuntime/ToolDescriptor.hpp"
#include "ZorvaCore/Domain/ToolDefinition.hpp"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::agents {

// The tools by name, in the order each name was first registered. A plain value: copies share
// the tools, never the registrations.
class ToolRegistry {
public:
    using Tool = std::shared_ptr<const AgentTool>;

    ToolRegistry() = default;
    // Each registered in turn, a repeated name keeping its first place and its last tool.
    explicit ToolRegistry(std::vector<Tool> tools);

    // The built-in tools in their fixed order: first those that need no service, then each
    // service-backed tool whose back end is given. Never "update_plan" or "delegate", which
    // the runner handles itself.
    [[nodiscard]] static ToolRegistry standard(const StandardToolServices &services = {});

    // Adds the tool under its name, or replaces the tool already there.
    void registerTool(Tool tool);
    [[nodiscard]] Tool tool(std::string_view name) const;
    // The tool a model called when the agent may use it; a ToolError listing what it may call
    // instead otherwise.
    [[nodiscard]] Tool resolve(std::string_view name,
                               const std::vector<std::string> &allowed) const;
    // The registered tools among `allowed`, in that order, each once.
    [[nodiscard]] std::vector<core::ToolDefinition>
    definitions(const std::vector<std::string> &allowed) const;
    [[nodiscard]] std::vector<ToolDescriptor> descriptors() const;
    [[nodiscard]] const std::vector<std::string> &names() const noexcept { return m_names; }

private:
    std::map<std::string, Tool, std::less<>> m_tools;
    std::vector<std::string> m_names;
};

} // namespace zorva::agents
