#pragma once

// What the operations that change on-device models finish with, and the id an import takes.
// The operations themselves are members of LocalModels.

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/HubDiscovery/HubRepositoryInspection.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"
#include "ZorvaLocal/ModelStore/InstalledVerification.hpp"
#include "ZorvaUI/LocalModels/Operations/LocalLifecycleFailure.hpp"

#include <optional>
#include <string>

namespace zorva::ui {

class LocalModels;

using LocalResult = std::optional<core::ZorvaError>;

// The id a Hub repository is imported under: its name, or the name with "-hub" when the
// catalogue uses it or it is no safe id.
[[nodiscard]] std::string importID(const LocalModels &models,
                                   const local::HubRepositoryInspection &inspection);

} // namespace zorva::ui
