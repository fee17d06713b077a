#pragma once

// The read-only questions screens ask the on-device state. GUI thread only; each answers from
// the observed fields at once.

#include "ZorvaLocal/CompatibilityEngine/CompatibilityReport.hpp"
#include "ZorvaLocal/CompatibilityEngine/ModelMeasurement.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadStatus.hpp"
#include "ZorvaLocal/Governors/MemoryGovernor.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngine.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zorva::ui {

class LocalModels;

// A measurement and whether it was taken on this computer.
struct ShownMeasurement {
    local::ModelMeasurement value;
    bool onThisDevice = false;

    friend bool operator==(const ShownMeasurement &, const ShownMeasurement &) = default;
};

// The registry's card, else the catalogue's, else the one stored with the installed folder.
[[nodiscard]] std::optional<local::LocalModelCard> card(const LocalModels &models,
                                                        std::string_view id);
// Whether an installed (or partial) model has this id.
[[nodiscard]] bool isInstalled(const LocalModels &models, std::string_view id);
// An imported card has this id and the catalogue has none.
[[nodiscard]] bool isImported(const LocalModels &models, std::string_view id);
// The latest status of this model's download, if any.
[[nodiscard]] std::optional<local::DownloadStatus> downloadStatus(const LocalModels &models,
                                                                  const std::string &id);
// The engine's fit verdict with no requested context.
[[nodiscard]] local::FitVerdict verdict(const LocalModels &models,
                                        const local::LocalModelCard &card);
// The stored report, else one computed now with the current measurements.
[[nodiscard]] local::CompatibilityReport report(const LocalModels &models,
                                                const local::LocalModelCard &card);
// The measurement on this computer, else any measurement, else the card's published one.
[[nodiscard]] std::optional<ShownMeasurement> measurement(const LocalModels &models,
                                                          const local::LocalModelCard &card);
[[nodiscard]] bool isFavorite(const LocalModels &models, std::string_view id);
// How far the engine has loaded this model, 0 to 1; absent unless it is loading this one.
[[nodiscard]] std::optional<double> loadFraction(const LocalModels &models, std::string_view id);
// The snapshot's state of this loaded model.
[[nodiscard]] std::optional<local::LocalEngine::LoadedModelState>
loadedState(const LocalModels &models, std::string_view id);

} // namespace zorva::ui
