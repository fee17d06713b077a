#pragma once

#include "ZorvaAgents/AgentModel/AgentProfile.hpp"

#include <string_view>
#include <vector>

namespace zorva::ui {

// The ready agents a new user finds, built anew (new ids) at each call for the given model.
namespace AgentStarters {

inline constexpr std::string_view researcherName = "Web researcher";

// "Research assistant", "Analyst" and "Writing helper", in that order.
[[nodiscard]] std::vector<agents::AgentProfile> starters(const core::ModelRef &model);
// The "Web researcher".
[[nodiscard]] agents::AgentProfile researcher(const core::ModelRef &model);

} // namespace AgentStarters

} // namespace zorva::ui
