#pragma once

#include "ZorvaLocal/Lifecycle/ModelLifecycleState.hpp"

#include <map>
#include <string>

namespace zorva::local {

// The allowed moves between lifecycle states, and their application to the engine's states.
struct ModelLifecycle {
    // Whether the table holds the move; a `failed` side stands for any message, and a move to
    // the same state is not in it.
    [[nodiscard]] static bool allows(const ModelLifecycleState &from,
                                     const ModelLifecycleState &to) noexcept;

    // Moves `modelID` (installed when it has no entry) to `to` when allowed; true when the map
    // now holds `to` for it. A refused move changes nothing.
    static bool advance(std::map<std::string, ModelLifecycleState> &states,
                        const std::string &modelID, const ModelLifecycleState &to);
};

} // namespace zorva::local
