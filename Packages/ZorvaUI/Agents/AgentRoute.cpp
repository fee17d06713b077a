/*
 * Hashes a route and works out which pages leave the navigation stack when an agent is deleted:
 * pruned asks closesWith about each entry and copies the others into a new path.
 */
#include "ZorvaUI/Agents/AgentRoute.hpp"

std::size_t std::hash<zorva::ui::AgentRoute>::operator()(const zorva::ui::AgentRoute &route) const {
    std::size_t seed = 0;
    zorva::core::fieldHash(seed, route.value);
    return seed;
}

namespace zorva::ui {

bool AgentRoute::closesWith(std::string_view deletedProfileID) const {
    if (const auto *page = std::get_if<run>(&value)) {
        return page->profileID == deletedProfileID;
    }
    if (const auto *page = std::get_if<edit>(&value)) {
        return page->profileID == deletedProfileID;
    }
    // A history page stays even when it lists the deleted agent's runs, as do create, audit and
    // knowledge.
    return false;
}

std::vector<AgentRoute> AgentRoute::pruned(const std::vector<AgentRoute> &path,
                                           std::string_view deletedProfileID) {
    std::vector<AgentRoute> kept;
    for (const AgentRoute &route : path) {
        if (!route.closesWith(deletedProfileID)) {
            kept.push_back(route);
        }
    }
    return kept;
}

} // namespace zorva::ui
