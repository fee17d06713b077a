#include "ZorvaUI/LocalModels/LocalModels.hpp"

#include "ZorvaLocal/Runtime/RuntimeSupport.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryTasks.hpp"

#include <utility>

namespace zorva::ui {

namespace {

std::filesystem::path preparedRoot(const std::filesystem::path &given) {
    std::filesystem::path root =
        given.empty() ? local::ModelStore::defaultRoot() : std::filesystem::absolute(given);
    root = root.lexically_normal();
    local::ModelStore(root).prepare();
    return root;
}

core::URL hubEndpoint(const local::ModelSourceSettings &settings) {
    if (auto url = core::URL::parse(settings.hubEndpoint)) {
        return *url;
    }
    return *core::URL::parse(local::ModelSourceSettings{}.hubEndpoint);
}

local::LocalEngine::Configuration engineConfiguration() {
    // The platform default: two models in memory on this desktop platform.
    return local::LocalEngine::Configuration(std::nullopt);
}

local::ThermalGovernor thermalGovernor() {
    local::ThermalGovernor governor;
    governor.seriousMaxTokensFactor = 0.5;
    governor.seriousContextFactor = 0.5;
    return governor;
}

} // namespace

LocalModels::LocalModels(std::shared_ptr<core::HTTPTransport> transport,
                         std::shared_ptr<persistence::ZorvaStore> settings,
                         local::ModelSourcePolicy sourcePolicy, Options options, QObject *parent)
    : QObject(parent)
    , m_sourcePolicy(sourcePolicy)
    , m_sourceSettings(options.sourceSettings)
    , m_bundledCatalogPath(options.bundledCatalog)
    , m_device(local::DeviceFacts::current())
    , m_transport(std::move(transport))
    , m_settings(std::move(settings))
    , m_modelStore(preparedRoot(options.modelsRoot))
    , m_engine(std::make_shared<local::LocalEngine>(
          m_modelStore, engineConfiguration(), std::make_shared<local::LocalRuntimeMonitor>(50),
          local::MemoryGovernor(m_device.platform), thermalGovernor(),
          std::move(options.engineEnvironment)))
    , m_downloads(std::make_shared<local::DownloadCoordinator>(
          m_modelStore, std::move(options.downloadTransport),
          std::move(options.downloadConfiguration), m_sourcePolicy, m_sourceSettings))
    , m_hub(m_transport, hubEndpoint(m_sourceSettings), local::RuntimeSupport::installed())
    , m_catalog(core::now(), {})
    , m_appleAvailability(local::currentAppleFoundationAvailability())
    , m_registry(local::ModelCatalog(core::now(), {}), {})
    , m_bundled(core::now(), {})
    , m_tasks(std::make_unique<LibraryTasks>(*this)) {}

LocalModels::~LocalModels() {
    // The observers first: each waits on a stream of a service below.
    m_observers.clear();
    m_tasks.reset();
}

} // namespace zorva::ui
