#pragma once

// Which models can be chosen, which one is meant and whether it can be used now; uses and
// favourites. GUI thread; everything reads the library's fields at the call, nothing is cached.

#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Router/ObservedPerformance.hpp"
#include "ZorvaCore/Router/RouteCandidate.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorva::ui {

class ModelLibrary;

// The description of a reference: from the on-device list, the endpoint's list, or the kind's
// list and then the built-in catalogue.
[[nodiscard]] std::optional<core::ModelInfo> info(const ModelLibrary &library,
                                                  const core::ModelRef &ref);
// The description's name, else the model identifier: the name the model picker shows.
[[nodiscard]] std::string displayName(const ModelLibrary &library, const core::ModelRef &ref);
// Where the model runs as the model picker names it: a custom endpoint by the name the user gave
// it (the kind's name once the endpoint is gone), any other provider by its kind's name.
[[nodiscard]] std::string providerName(const ModelLibrary &library, const core::ModelRef &ref);
// Absent when the model can be used now, else why not. Model lists are not consulted.
[[nodiscard]] std::optional<core::ZorvaError> availability(const ModelLibrary &library,
                                                           const core::ModelRef &ref);

// On-device models, then each keyed kind's list in core::cloudKeyed order, then each endpoint's
// list; unsorted, repeats kept.
[[nodiscard]] std::vector<core::ModelInfo> selectable(const ModelLibrary &library);
// The recently used models that are described and usable now, most recent first.
[[nodiscard]] std::vector<core::ModelInfo> recentModels(const ModelLibrary &library);
// The selectable models that are favourites, in the order of selectable().
[[nodiscard]] std::vector<core::ModelInfo> favoriteModels(const ModelLibrary &library);
// The model a new conversation gets: the newest usable recent one, else the first on-device
// model, else the first selectable one.
[[nodiscard]] std::optional<core::ModelRef> defaultModel(const ModelLibrary &library);
// The models listed for one kind (for custom: every endpoint's, joined); keys not consulted.
[[nodiscard]] std::vector<core::ModelInfo> models(const ModelLibrary &library,
                                                  core::ProviderKind kind);

// Puts the reference first among the recents (at most 8) and stores the list in the
// background; the new order shows at once.
void noteUsed(ModelLibrary &library, const core::ModelRef &ref);
[[nodiscard]] bool isFavorite(const ModelLibrary &library, const core::ModelRef &ref);
// Adds or removes the favourite and stores the set, sorted, in the background.
void toggleFavorite(ModelLibrary &library, const core::ModelRef &ref);

// One candidate per selectable model, keyed to `observed` by ModelRef string form.
[[nodiscard]] std::vector<core::RouteCandidate>
routeCandidates(const ModelLibrary &library,
                const std::unordered_map<std::string, core::ObservedPerformance> &observed);

// The prices per million tokens as a short label ("$3 in · $15 out / 1M", "Free").
[[nodiscard]] std::optional<std::string> priceLabel(const core::ModelInfo &model);

} // namespace zorva::ui
