#pragma once

#include "ZorvaAgents/Tools/ComputationTool.hpp"

namespace zorva::agents {

// "data_transform": a fixed list of operations on a small CSV or JSON table passed as text.
class DataTransformTool final : public ComputationTool {
public:
    DataTransformTool();

    [[nodiscard]] ToolOutput run(const core::JSONValue &arguments, const ToolContext &context,
                                 std::stop_token stop) const override;
};

} // namespace zorva::agents
