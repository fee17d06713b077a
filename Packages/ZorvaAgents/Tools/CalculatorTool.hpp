#pragma once

#include "ZorvaAgents/ToolRuntime/AgentTool.hpp"

namespace zorva::agents {

// "calculator": one arithmetic expression, evaluated exactly.
class CalculatorTool final : public AgentTool {
public:
    CalculatorTool();

    [[nodiscard]] core::ToolDefinition definition() const override { return m_definition; }
    [[nodiscard]] ToolRisk risk() const override { return ToolRisk::safe; }
    [[nodiscard]] ToolOutput run(const core::JSONValue &arguments, const ToolContext &context,
                                 std::stop_token stop) const override;

private:
    core::ToolDefinition m_definition;
};

} // namespace zorva::agents
