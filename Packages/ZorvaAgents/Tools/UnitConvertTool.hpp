#pragma once

#include "ZorvaAgents/Tools/ComputationTool.hpp"

namespace zorva::agents {

// "unit_convert": a value from one unit to another of the same category.
class UnitConvertTool final : public ComputationTool {
public:
    UnitConvertTool();

    [[nodiscard]] ToolOutput run(const core::JSONValue &arguments, const ToolContext &context,
                                 std::stop_token stop) const override;
};

} // namespace zorva::agents
