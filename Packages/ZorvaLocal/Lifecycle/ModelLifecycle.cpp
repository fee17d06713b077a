/*
 * Moves models between lifecycle states along a fixed table of permitted steps. `advance` reads
 * the current state from the caller's map, checks the pair of cases through `allows`, and writes
 * to the map only when the move is permitted.
 */
#include "ZorvaLocal/Lifecycle/ModelLifecycle.hpp"

#include <algorithm>
#include <initializer_list>

namespace zorva::local {

namespace {

using Case = ModelLifecycleState::Case;

bool inTable(Case from, Case to) noexcept {
    const auto oneOf = [to](std::initializer_list<Case> allowed) {
        return std::find(allowed.begin(), allowed.end(), to) != allowed.end();
    };
    switch (from) {
    case Case::notInstalled:
        return oneOf({Case::downloading});
    case Case::downloading:
        return oneOf({Case::notInstalled, Case::installed, Case::failed});
    case Case::installed:
        return oneOf({Case::notInstalled, Case::downloading, Case::loading});
    case Case::loading:
        return oneOf({Case::installed, Case::ready, Case::failed});
    // A model that is ready or generating has to pass through unloading before it can be installed
    // again.
    case Case::ready:
        return oneOf({Case::generating, Case::unloading});
    case Case::generating:
        return oneOf({Case::ready, Case::unloading});
    case Case::unloading:
        return oneOf({Case::notInstalled, Case::installed});
    case Case::failed:
        return oneOf({Case::notInstalled, Case::downloading, Case::installed, Case::loading});
    }
    return false;
}

} // namespace

bool ModelLifecycle::allows(const ModelLifecycleState &from,
                            const ModelLifecycleState &to) noexcept {
    return inTable(from.stateCase(), to.stateCase());
}

bool ModelLifecycle::advance(std::map<std::string, ModelLifecycleState> &states,
                             const std::string &modelID, const ModelLifecycleState &to) {
    const auto found = states.find(modelID);
    const ModelLifecycleState current =
        found == states.end() ? ModelLifecycleState::installed() : found->second;
    // Compared before the table is asked, since the table has no move from a case to itself. Two
    // failures with different messages are not equal, so the second is refused and the first
    // message stays.
    if (current == to) {
        return true;
    }
    if (!allows(current, to)) {
        return false;
    }
    states.insert_or_assign(modelID, to);
    return true;
}

} // namespace zorva::local
