#pragma once

#include "ZorvaCore/Support/AsyncStream.hpp"
#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"
#include "ZorvaLocal/Governors/MemoryPressureSource.hpp"
#include "ZorvaLocal/LocalEngine/NotificationCenter.hpp"
#include "ZorvaLocal/MLXRuntime/LocalModelRuntime.hpp"
#include "ZorvaLocal/MLXRuntime/MLXMemoryFigures.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace zorva::local {

// How many models the engine keeps in memory and how it treats loads and contexts.
struct LocalEngineConfiguration {
    std::int64_t maxLoadedModels = 1;
    bool autoLoad = true;
    bool enforceMemoryVerdict = true;
    std::optional<std::int64_t> defaultContextLength{};

    // Without a count: 2 on a desktop platform (this one included), 1 elsewhere; a count below
    // 1 becomes 1.
    explicit LocalEngineConfiguration(std::optional<std::int64_t> maxLoadedModels = std::nullopt);
    LocalEngineConfiguration(std::optional<std::int64_t> maxLoadedModels,
                             DeviceFacts::Platform platform);
};

// The engine's access to the device and to model loading. The defaults are the real ones; tests
// replace them. Every function may be called from any thread.
struct LocalEngineEnvironment {
    using Progress = std::function<void(double fraction)>;
    // Loads a model folder; `stop` is requested only when the engine goes away.
    using Loader = std::function<std::shared_ptr<LocalModelRuntime>(
        const std::string &modelID, const std::filesystem::path &directory,
        const Progress &progress, const std::stop_token &stop)>;

    std::function<MemoryReading()> memory;
    std::function<ThermalLevel()> thermal;
    std::function<std::optional<MLXMemoryFigures>()> mlxMemory;
    Loader loader;
    std::function<bool()> lowPowerMode;
    // The idle timer's clock: sleeps for the seconds, throwing CancellationError when stopped.
    std::function<void(double seconds, const std::stop_token &stop)> sleep;
    // The thermal levels monitoring watches: the present one, then each change.
    std::function<core::AsyncStream<ThermalLevel>()> thermalLevels;
    // The memory-pressure source monitoring activates, reporting to the handler.
    std::function<std::unique_ptr<MemoryPressureSource>(MemoryPressureSource::Handler)>
        memoryPressure;
    // Where monitoring observes the memory-warning notification.
    std::shared_ptr<NotificationCenter> notifications;

    LocalEngineEnvironment();

    // The real loader: the runtime's load with its default session count.
    [[nodiscard]] static Loader defaultLoader();
};

} // namespace zorva::local
