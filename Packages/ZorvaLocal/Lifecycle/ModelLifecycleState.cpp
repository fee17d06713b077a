/*
 * Derives a state's display name and its memory use from the case alone.
 */
#include "ZorvaLocal/Lifecycle/ModelLifecycleState.hpp"

namespace zorva::local {

std::string_view ModelLifecycleState::title() const noexcept {
    switch (m_case) {
    case Case::notInstalled:
        return "Not installed";
    case Case::downloading:
        return "Downloading";
    case Case::installed:
        return "Installed";
    case Case::loading:
        return "Loading";
    case Case::ready:
        return "Ready";
    case Case::generating:
        return "Generating";
    case Case::unloading:
        return "Unloading";
    case Case::failed:
        return "Failed";
    }
    return {};
}

// Loading and unloading count as well, so a model in transition is treated as taking up memory. A
// case added to the enum falls under the default and counts as taking none until it is listed
// here.
bool ModelLifecycleState::occupiesMemory() const noexcept {
    switch (m_case) {
    case Case::loading:
    case Case::ready:
    case Case::generating:
    case Case::unloading:
        return true;
    default:
        return false;
    }
}

} // namespace zorva::local
