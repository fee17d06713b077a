/*
 * Sets the engine's defaults: how many models may stay loaded, and the device functions it calls
 * unless they are replaced. The readings are wrapped in lambdas, so a value is fetched when the
 * engine asks for it and not when the environment is built.
 */
#include "ZorvaLocal/LocalEngine/LocalEngineConfiguration.hpp"

#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaLocal/Governors/LowPowerMode.hpp"
#include "ZorvaLocal/Governors/ThermalGovernor.hpp"

#include <algorithm>

namespace zorva::local {

LocalEngineConfiguration::LocalEngineConfiguration(std::optional<std::int64_t> maxLoadedModels)
    : LocalEngineConfiguration(maxLoadedModels, DeviceFacts::current().platform) {}

// Passing 0 gives 1: with a limit of 0, the loop in load that makes room would still find 0 >= 0
// after the last model was gone.
LocalEngineConfiguration::LocalEngineConfiguration(std::optional<std::int64_t> maxLoadedModels,
                                                   DeviceFacts::Platform platform)
    : maxLoadedModels(std::max<std::int64_t>(
          1, maxLoadedModels.value_or(DeviceFacts::isDesktop(platform) ? 2 : 1))) {}

LocalEngineEnvironment::LocalEngineEnvironment()
    : memory([] { return MemoryReading::current(); })
    , thermal([] { return currentThermalLevel(); })
    , mlxMemory([] { return MLXMemoryFigures::read(); })
    , loader(defaultLoader())
    , lowPowerMode([] { return lowPowerModeEnabled(); })
    , sleep([](double seconds, const std::stop_token &stop) { core::sleepFor(seconds, stop); })
    , thermalLevels([] { return ThermalGovernor::levels(); })
    , memoryPressure([](MemoryPressureSource::Handler handler) {
        return std::make_unique<MemoryPressureSource>(std::move(handler));
    })
    , notifications(NotificationCenter::defaultCenter()) {}

} // namespace zorva::local
