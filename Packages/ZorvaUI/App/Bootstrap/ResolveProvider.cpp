/*
 * Builds the closure that turns a model reference into a provider at each call. The
 * appleFoundation and mlx kinds are made here, and the remaining kinds go to the provider registry
 * with the stored endpoint profiles. The closure changes nothing it captured, and it leaves the
 * stop token it is handed unused.
 */
#include "ZorvaUI/App/Bootstrap/ResolveProvider.hpp"

#include "ZorvaLocal/LocalEngine/LocalEngine.hpp"
#include "ZorvaLocal/Providers/AppleFoundationProvider.hpp"
#include "ZorvaLocal/Providers/MLXProvider.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaProviders/ProviderRegistry/ProviderRegistry.hpp"

#include <utility>
#include <vector>

namespace zorva::ui {

namespace {

// The on-device provider keeps the engine it runs on alive.
struct EngineProvider {
    // Declared before the provider, so it is destroyed after it: the provider is constructed on
    // this engine.
    std::shared_ptr<local::LocalEngine> engine;
    local::MLXProvider provider;
};

} // namespace

core::InferenceOrchestrator::Resolve
makeResolve(std::shared_ptr<local::LocalEngine> engine,
            std::shared_ptr<persistence::ZorvaStore> store,
            std::shared_ptr<core::CredentialStore> credentials,
            std::shared_ptr<core::HTTPTransport> transport,
            std::shared_ptr<core::DiagnosticsSink> diagnostics) {
    return
        [engine = std::move(engine), store = std::move(store), credentials = std::move(credentials),
         transport = std::move(transport), diagnostics = std::move(diagnostics)](
            const core::ModelRef &ref,
            std::stop_token) -> std::shared_ptr<const core::ChatProvider> {
            switch (ref.provider) {
            case core::ProviderKind::appleFoundation:
                return std::make_shared<local::AppleFoundationProvider>();
            case core::ProviderKind::mlx: {
                auto owner = std::make_shared<EngineProvider>(
                    EngineProvider{engine, local::MLXProvider(*engine)});
                // The aliasing constructor points at the provider member but shares the count of
                // the whole EngineProvider, so holding the returned pointer also holds the engine.
                return std::shared_ptr<const core::ChatProvider>(owner, &owner->provider);
            }
            default:
                break;
            }
            std::vector<core::EndpointProfile> endpoints;
            // The read happens whichever remaining kind was asked for, so its failure must not
            // escape.
            try {
                endpoints = persistence::endpoints(*store);
            } catch (...) {
                // No profiles: a custom endpoint then fails in the registry.
            }
            return providers::ProviderRegistry::makeProvider(ref, credentials, endpoints, transport,
                                                             diagnostics);
        };
}

} // namespace zorva::ui
