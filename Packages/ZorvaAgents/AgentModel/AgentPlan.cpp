/*
 * Counts the settled steps of a plan; failed steps stay out, just like pending and running ones.
 */
#include "ZorvaAgents/AgentModel/AgentPlan.hpp"

#include <algorithm>

namespace zorva::agents {

std::size_t AgentPlan::completedCount() const {
    return static_cast<std::size_t>(std::count_if(steps.begin(), steps.end(), [](const Step &s) {
        return s.status == Status::done || s.status == Status::skipped;
    }));
}

} // namespace zorva::agents
