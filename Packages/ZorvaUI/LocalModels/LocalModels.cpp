/*
 * Assembles the services behind on-device models and ties their lifetime to one object.
 * makeServices() prepares the models folder first, then builds the engine, the download
 * coordinator and the Hub client over it and returns them as a bundle. The constructors move that
 * bundle into members, and the runner scope for background jobs is made last and ended first, so
 * that jobs never meet a missing service.
 */
#include "ZorvaUI/LocalModels/LocalModels.hpp"

#include "ZorvaLocal/Runtime/RuntimeSupport.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <utility>

namespace zorva::ui {

namespace {

std::filesystem::path preparedRoot(const std::filesystem::path &given) {
    // An empty path selects the default root, and a relative one is resolved against the current
    // directory. Normalising works on the text alone: /data/./tmp/../models becomes /data/models,
    // and links are not followed.
    std::filesystem::path root =
        given.empty() ? local::ModelStore::defaultRoot() : std::filesystem::absolute(given);
    root = root.lexically_normal();
    // Makes the folder before anything is built over it; a failure here leaves makeServices() as
    // an exception.
    local::ModelStore(root).prepare();
    return root;
}

core::URL hubEndpoint(const local::ModelSourceSettings &settings) {
    if (auto url = core::URL::parse(settings.hubEndpoint)) {
        return *url;
    }
    // An address that does not parse falls back to the one in default settings. That one is
    // dereferenced unchecked, so the default must remain a valid URL.
    return *core::URL::parse(local::ModelSourceSettings{}.hubEndpoint);
}

local::LocalEngine::Configuration engineConfiguration() {
    // The platform default: two models in memory on this desktop platform.
    return local::LocalEngine::Configuration(std::nullopt);
}

local::ThermalGovernor thermalGovernor() {
    // Both factors are set to one half; the governor's other settings keep their defaults.
    local::ThermalGovernor governor;
    governor.seriousMaxTokensFactor = 0.5;
    governor.seriousContextFactor = 0.5;
    return governor;
}

} // namespace

LocalModels::Services LocalModels::makeServices(std::shared_ptr<core::HTTPTransport> transport,
                                                std::shared_ptr<persistence::ZorvaStore> settings,
                                                local::ModelSourcePolicy sourcePolicy,
                                                Options options) {
    // The engine and the coordinator are both given this store, so they work over the same root.
    local::ModelStore modelStore(preparedRoot(options.modelsRoot));
    const local::DeviceFacts device = local::DeviceFacts::current();
    auto engine = std::make_shared<local::LocalEngine>(
        modelStore, engineConfiguration(), std::make_shared<local::LocalRuntimeMonitor>(50),
        local::MemoryGovernor(device.platform), thermalGovernor(),
        std::move(options.engineEnvironment));
    auto downloads = std::make_shared<local::DownloadCoordinator>(
        modelStore, std::move(options.downloadTransport), std::move(options.downloadConfiguration),
        sourcePolicy, options.sourceSettings);
    // Uses the transport and the source settings before the return statement moves them into the
    // bundle; this order must be kept.
    local::HubDiscovery hub(transport, hubEndpoint(options.sourceSettings),
                            local::RuntimeSupport::installed());
    return Services{.sourcePolicy = sourcePolicy,
                    .sourceSettings = std::move(options.sourceSettings),
                    .bundledCatalogPath = std::move(options.bundledCatalog),
                    .device = device,
                    .deviceName = local::processorModelName(),
                    .transport = std::move(transport),
                    .settings = std::move(settings),
                    .modelStore = std::move(modelStore),
                    .engine = std::move(engine),
                    .downloads = std::move(downloads),
                    .hub = std::move(hub),
                    .appleAvailability = local::currentAppleFoundationAvailability()};
}

// The services are made before the target constructor starts, so an exception from makeServices()
// leaves no half-built object.
LocalModels::LocalModels(std::shared_ptr<core::HTTPTransport> transport,
                         std::shared_ptr<persistence::ZorvaStore> settings,
                         local::ModelSourcePolicy sourcePolicy, Runner &runner, Options options,
                         QObject *parent)
    : LocalModels(
          makeServices(std::move(transport), std::move(settings), sourcePolicy, std::move(options)),
          runner, parent) {}

LocalModels::LocalModels(Services services, Runner &runner, QObject *parent)
    : QObject(parent)
    , m_sourcePolicy(services.sourcePolicy)
    , m_sourceSettings(std::move(services.sourceSettings))
    , m_bundledCatalogPath(std::move(services.bundledCatalogPath))
    , m_device(std::move(services.device))
    , m_deviceName(std::move(services.deviceName))
    , m_transport(std::move(services.transport))
    , m_settings(std::move(services.settings))
    , m_modelStore(std::move(services.modelStore))
    , m_engine(std::move(services.engine))
    , m_downloads(std::move(services.downloads))
    , m_hub(std::move(services.hub))
    , m_catalog(core::now(), {})
    , m_appleAvailability(services.appleAvailability)
    , m_registry(local::ModelCatalog(core::now(), {}), {})
    , m_bundled(core::now(), {})
    , m_tasks(std::make_unique<RunnerScope>(*this, runner)) {}

// The reset happens in the body, while all other members and the QObject base are still whole for
// jobs that are winding down.
LocalModels::~LocalModels() {
    // Before the services: the observers wait on their streams, the jobs use them.
    m_tasks.reset();
}

} // namespace zorva::ui
