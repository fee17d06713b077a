#pragma once

#include "ZorvaAgents/Tools/ComputationTool.hpp"

namespace zorva::agents {

// "calculator": one arithmetic expression, evaluated exactly.
class CalculatorTool final : public ComputationTool {
public:
    CalculatorTool();

    [[nodiscard]] ToolOutput run(const core::JSONValue &arguments, const ToolContext &context,
                                 std::stop_token stop) const override;
};

} // namespace zorva::agents
