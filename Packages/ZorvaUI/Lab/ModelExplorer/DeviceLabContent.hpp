#pragma once

// What the device page shows of its state: the device rows, the memory tiles and note, the
// models in memory, the thermal badge and sentence, the storage rows and the toasts. Pure
// functions, so the tables are tested without widgets.

#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"
#include "ZorvaLocal/MLXRuntime/LoadedModelInfo.hpp"
#include "ZorvaLocal/MLXRuntime/MLXMemoryFigures.hpp"
#include "ZorvaUI/Lab/ModelExplorer/LabFactContent.hpp"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {

// The store's disk use, copied field by field from its StorageUsage.
struct StorageInfo {
    std::int64_t database = 0;
    std::int64_t attachments = 0;
    std::int64_t attachmentFiles = 0;
    friend bool operator==(const StorageInfo &, const StorageInfo &) = default;
};

struct DeviceLabState {
    local::MemoryReading reading;
    std::optional<local::MLXMemoryFigures> mlx;
    local::ThermalLevel thermal = local::ThermalLevel::nominal;
    bool lowPower = false;
    std::optional<StorageInfo> storage;
    bool isCompacting = false;
    bool isUnloading = false;
    friend bool operator==(const DeviceLabState &, const DeviceLabState &) = default;
};

// "Model", "System", "Physical memory", "Low Power Mode"; `name` is the machine as shown.
[[nodiscard]] std::vector<FactContent> deviceFacts(const local::DeviceFacts &device,
                                                   const std::string &name, bool lowPower);

struct MemoryTileContent {
    QString label;
    std::optional<QString> value;
    QString symbol;
    friend bool operator==(const MemoryTileContent &, const MemoryTileContent &) = default;
};
// The five tiles, the runtime's three named by the runtime.
[[nodiscard]] std::vector<MemoryTileContent>
memoryTiles(const local::MemoryReading &reading,
            const std::optional<local::MLXMemoryFigures> &runtime);
// The note under the tiles when the available memory is not reported.
[[nodiscard]] std::optional<QString> memoryNote(const local::MemoryReading &reading);

// The "In memory" row of a loaded model; `cardName` is its card's name when there is one.
[[nodiscard]] FactContent inMemoryFact(const local::LoadedModelInfo &model,
                                       const std::optional<std::string> &cardName);

// The stored name ("nominal"), the badge and the sentence of a level.
[[nodiscard]] QString thermalName(local::ThermalLevel level);
[[nodiscard]] BadgeContent thermalBadge(local::ThermalLevel level);
[[nodiscard]] QString thermalText(local::ThermalLevel level);

// "Downloaded models", "Database", "Attachments", "Free on this computer".
[[nodiscard]] std::vector<FactContent> storageFacts(std::int64_t modelBytes,
                                                    std::size_t installedCount,
                                                    const std::optional<StorageInfo> &storage,
                                                    std::optional<std::int64_t> freeBytes);

[[nodiscard]] QString batteryNotice();
// "The database was already compact", or the bytes " returned to the system".
[[nodiscard]] QString compactedToast(std::int64_t saved);
[[nodiscard]] QString unloadedToast();

} // namespace zorva::ui
