#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngineConfiguration.hpp"

namespace zorva::local {

LocalEngineEnvironment::Loader LocalEngineEnvironment::defaultLoader() {
    return [](const std::string &, const std::filesystem::path &, const Progress &,
              const std::stop_token &) -> std::shared_ptr<LocalModelRuntime> {
        throw core::ZorvaError::local("The model runtime is not available in this build.");
    };
}

} // namespace zorva::local
