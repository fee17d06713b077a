/*
 * Answers questions about on-device models from the state LocalModels already holds, mostly by
 * trying sources in a fixed order and returning the first match. No match gives an empty optional
 * or false, so callers need no separate existence check. A fit report is the exception, computed
 * on the spot when none is stored. toggleFavorite is the one function here that changes state, and
 * it also queues a write to the settings store.
 */
#include "ZorvaUI/LocalModels/Queries/LocalQueries.hpp"

#include "ZorvaLocal/CompatibilityEngine/CompatibilityEngine.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Support/LocalSupport.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <vector>

namespace zorva::ui {

std::optional<local::LocalModelCard> card(const LocalModels &models, std::string_view id) {
    if (auto found = models.registry().model(id)) {
        return found;
    }
    if (auto found = models.catalog().card(id)) {
        return found;
    }
    return models.modelStore().card(id);
}

bool isInstalled(const LocalModels &models, std::string_view id) {
    for (const auto &model : models.installed()) {
        if (model.card.id == id) {
            return true;
        }
    }
    return false;
}

// Being in the imported list is not enough: an imported id that the catalogue also lists gives
// false, so it counts as a catalogue model.
bool isImported(const LocalModels &models, std::string_view id) {
    for (const auto &card : models.imported()) {
        if (card.id == id) {
            return !models.catalog().card(id).has_value();
        }
    }
    return false;
}

std::optional<local::DownloadStatus> downloadStatus(const LocalModels &models,
                                                    const std::string &id) {
    const auto found = models.statuses().find(id);
    return found != models.statuses().end() ? std::optional(found->second) : std::nullopt;
}

local::FitVerdict verdict(const LocalModels &models, const local::LocalModelCard &card) {
    return models.engine()->verdict(card, std::nullopt);
}

local::CompatibilityReport report(const LocalModels &models, const local::LocalModelCard &card) {
    const auto stored = models.reports().find(card.id);
    if (stored != models.reports().end()) {
        return stored->second;
    }
    return local::CompatibilityEngine::assessNow(card, std::nullopt, models.measurements());
}

std::optional<ShownMeasurement> measurement(const LocalModels &models,
                                            const local::LocalModelCard &card) {
    // Remembers the first match from another device while the scan goes on. With matches ordered
    // other device, this device, the second is returned; with two from other devices, the first
    // is.
    const local::ModelMeasurement *anywhere = nullptr;
    for (const auto &value : models.measurements()) {
        if (value.modelID != card.id) {
            continue;
        }
        if (value.wasTaken(models.device())) {
            return ShownMeasurement{value, true};
        }
        if (anywhere == nullptr) {
            anywhere = &value;
        }
    }
    if (anywhere != nullptr) {
        return ShownMeasurement{*anywhere, false};
    }
    // Reached only when no stored measurement names this model. A published figure is marked as
    // not from this device.
    if (auto published = local::ModelMeasurement::fromCard(card)) {
        return ShownMeasurement{std::move(*published), false};
    }
    return std::nullopt;
}

bool isFavorite(const LocalModels &models, std::string_view id) {
    return models.favorites().contains(std::string(id));
}

// Erasing returns how many entries went: 1 means the id was a favourite and is now gone, 0 means
// it was absent and gets inserted.
void LocalModels::toggleFavorite(const std::string &id) {
    if (m_favorites.erase(id) == 0) {
        m_favorites.insert(id);
    }
    Q_EMIT favoritesChanged();
    // std::set is ascending already; the serial writer stores the last value set.
    std::vector<std::string> sorted(m_favorites.begin(), m_favorites.end());
    // The job captures its own sorted copy, so later toggles cannot alter the list while it waits
    // to be written.
    m_tasks->write([store = m_settings, sorted = std::move(sorted)] {
        persistence::setSetting(*store, localSettings::favorites, sorted);
    });
}

// While the engine loads one model, asking about another gives no value rather than 0, so an empty
// result never means a load that has just begun.
std::optional<double> loadFraction(const LocalModels &models, std::string_view id) {
    const auto &snapshot = models.snapshot();
    if (!snapshot || !snapshot->loading || snapshot->loading->modelID != id) {
        return std::nullopt;
    }
    return snapshot->loading->fraction;
}

// No snapshot and a snapshot without this model both give an empty result; callers cannot tell
// them apart.
std::optional<local::LocalEngine::LoadedModelState> loadedState(const LocalModels &models,
                                                                std::string_view id) {
    const auto &snapshot = models.snapshot();
    if (!snapshot) {
        return std::nullopt;
    }
    for (const auto &state : snapshot->models) {
        if (state.info.modelID == id) {
            return state;
        }
    }
    return std::nullopt;
}

} // namespace zorva::ui
