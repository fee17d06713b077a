#pragma once

#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace zorva::ui {

// One provider's or endpoint's model list as the library keeps it in a settings row. Both keys
// are required: a row without either reads as no cache.
struct CachedModels {
    core::Date fetchedAt{};
    std::vector<core::ModelInfo> models{};

    static constexpr auto fields() {
        return std::tuple{core::field("fetchedAt", &CachedModels::fetchedAt),
                          core::field("models", &CachedModels::models)};
    }
    friend bool operator==(const CachedModels &a, const CachedModels &b) {
        return core::equalFields(a, b);
    }
};

// The settings rows the library owns.
namespace librarySettings {
// Blocking, for workers: the row under `key` as a T; absent when it is missing, does not decode
// or cannot be read (an unreadable row counts as none; the next write replaces it).
template <class T>
[[nodiscard]] std::optional<T> readSetting(const persistence::ZorvaStore &store,
                                           std::string_view key) {
    try {
        return persistence::setting<T>(store, key);
    } catch (...) {
        return std::nullopt;
    }
}

inline constexpr std::string_view favorites = "models.favorites";
inline constexpr std::string_view recents = "models.recents";
// "models.cache." followed by the kind's stored name.
[[nodiscard]] std::string providerCache(core::ProviderKind kind);
// "models.cache.endpoint." followed by the endpoint's identifier.
[[nodiscard]] std::string endpointCache(std::string_view endpointID);

// Blocking store calls, for workers. The row under `key`; absent when it is missing, does not
// decode or cannot be read.
[[nodiscard]] std::optional<CachedModels> readCache(const persistence::ZorvaStore &store,
                                                    std::string_view key);
// The list of texts under `key`; absent when missing, of another shape or unreadable.
[[nodiscard]] std::optional<std::vector<std::string>>
readTextList(const persistence::ZorvaStore &store, std::string_view key);
} // namespace librarySettings

} // namespace zorva::ui
