#pragma once

#include "ZorvaAgents/ToolRuntime/AgentTool.hpp"

namespace zorva::agents {

// "unit_convert": a value from one unit to another of the same category.
class UnitConvertTool final : public AgentTool {
public:
    UnitConvertTool();

    [[nodiscard]] core::ToolDefinition definition() const override { return m_definition; }
    [[nodiscard]] ToolRisk risk() const override { return ToolRisk::safe; }
    [[nodiscard]] ToolOutput run(const core::JSONValue &arguments, const ToolContext &context,
                                 std::stop_token stop) const override;

private:
    core::ToolDefinition m_definition;
};

} // namespace zorva::agents
