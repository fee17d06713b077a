#pragma once

#include "ZorvaAgents/AgentModel/AgentPlan.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Domain/ToolDefinition.hpp"

#include <string_view>

// The plan tool, which the runner handles itself rather than through the registry.
namespace zorva::agents::PlanTool {

inline constexpr std::string_view name = "update_plan";

// Built once, on first use.
[[nodiscard]] const core::ToolDefinition &definition();

// The plan of one call's arguments, steps numbered from 1; throws the validator's ToolError.
[[nodiscard]] AgentPlan plan(const core::JSONValue &arguments);

} // namespace zorva::agents::PlanTool
