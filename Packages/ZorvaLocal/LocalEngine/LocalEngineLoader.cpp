/*
 * Supplies the loader used by default: it passes the call through to MLXRuntime::load, adding the
 * default session count, and hands back the runtime it returns.
 */
#include "ZorvaLocal/LocalEngine/LocalEngineConfiguration.hpp"
#include "ZorvaLocal/MLXRuntime/MLXRuntime.hpp"

namespace zorva::local {

LocalEngineEnvironment::Loader LocalEngineEnvironment::defaultLoader() {
    return [](const std::string &modelID, const std::filesystem::path &directory,
              const Progress &progress,
              const std::stop_token &stop) -> std::shared_ptr<LocalModelRuntime> {
        return MLXRuntime::load(modelID, directory, MLXRuntime::defaultMaxSessions, progress, stop);
    };
}

} // namespace zorva::local
