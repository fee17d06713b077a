#pragma once

#include "ZorvaAgents/ToolRuntime/AgentTool.hpp"

#include <utility>

namespace zorva::agents {

// A built-in tool that touches nothing outside the call: risk `safe`, its definition fixed when
// it is made, every other member the contract's default.
class ComputationTool : public AgentTool {
public:
    [[nodiscard]] core::ToolDefinition definition() const final { return m_definition; }
    [[nodiscard]] ToolRisk risk() const final { return ToolRisk::safe; }

protected:
    explicit ComputationTool(core::ToolDefinition definition)
        : m_definition(std::move(definition)) {}

private:
    core::ToolDefinition m_definition;
};

} // namespace zorva::agents
