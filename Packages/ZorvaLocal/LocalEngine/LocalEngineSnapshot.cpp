/*
 * Answers whether a model id appears in the snapshot's loaded list, by exact comparison; an empty
 * list gives false.
 */
#include "ZorvaLocal/LocalEngine/LocalEngineSnapshot.hpp"

#include <algorithm>

namespace zorva::local {

bool EngineSnapshot::isLoaded(std::string_view modelID) const {
    return std::any_of(loaded.begin(), loaded.end(),
                       [&](const LoadedModelInfo &info) { return info.modelID == modelID; });
}

} // namespace zorva::local
