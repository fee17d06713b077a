#include "ZorvaUI/Agents/AgentRoute.hpp"

std::size_t std::hash<zorva::ui::AgentRoute>::operator()(const zorva::ui::AgentRoute &route) const {
    std::size_t seed = 0;
    zorva::core::fieldHash(seed, route.value);
    return seed;
}
