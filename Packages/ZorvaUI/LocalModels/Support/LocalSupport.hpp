#pragma once

// The settings rows of the on-device state and the pure steps of its refreshes.

#include "ZorvaLocal/CompatibilityEngine/ModelMeasurement.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"
#include "ZorvaLocal/ModelCatalog/ModelCatalog.hpp"
#include "ZorvaLocal/ModelSourcePolicy/ModelSourcePolicy.hpp"
#include "ZorvaPersistence/Records/BenchmarkRecord.hpp"

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::ui {

namespace localSettings {
inline constexpr std::string_view imported = "local.catalog.imported";
inline constexpr std::string_view favorites = "models.localFavorites";
inline constexpr std::string_view inferenceProfile = "local.inferenceProfile";
// "local.catalog.online.mac" under mirrorOnly, "local.catalog.online" otherwise.
[[nodiscard]] std::string_view onlineCatalog(local::ModelSourcePolicy policy) noexcept;
} // namespace localSettings

// The shipped catalogue read from `path` (a resource or a file), every entry `bundled`; an
// empty catalogue dated now when the file is missing, unreadable or does not decode.
[[nodiscard]] local::ModelCatalog readBundledCatalog(const QString &path);

// The imported cards row: a JSON array of cards in their own coding, of which the valid ones
// are kept in order; empty when the bytes are not such an array.
[[nodiscard]] std::vector<local::LocalModelCard> decodeImportedCards(std::string_view bytes);
// The JSON array of the cards, for the imported cards row.
[[nodiscard]] std::string encodeImportedCards(const std::vector<local::LocalModelCard> &cards);

// The catalogue with the imported cards whose id it lacks appended as online entries.
[[nodiscard]] local::ModelCatalog withImported(const local::ModelCatalog &catalog,
                                               const std::vector<local::LocalModelCard> &imported);

// One measurement per on-device model and device from the stored benchmark rows: the newest
// warm run with a speed, else the newest cold one.
[[nodiscard]] std::vector<local::ModelMeasurement>
measurementsFrom(std::vector<persistence::BenchmarkRecord> records);
// The platform a measurement names for a device model identifier.
[[nodiscard]] std::string measurementPlatform(std::string_view deviceModel);

// The note after a refresh whose merge rejected `count` (at least 1) online entries.
[[nodiscard]] std::string rejectedEntriesNote(std::size_t count);

} // namespace zorva::ui
