/*
 * Builds an application model for benchmarks whose answers come from the caller's `resolve`. The
 * model and its on-device part share one NoNetwork transport and one store, so both see the same
 * data. A caller that passes no credentials gets a new in-memory store at each call, because a
 * default argument is evaluated anew every time.
 */
#pragma once

#include "BenchRunner.hpp"
#include "NoNetwork.hpp"
#include "ZorvaCore/Credentials/InMemoryCredentialStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/NetworkStatus.hpp"
#include "ZorvaUI/App/Support/AppModelAccess.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"

#include <QLockFile>

#include <filesystem>
#include <memory>
#include <utility>

namespace zorva::bench {

// The application model over `store`, with no network, its on-device models in `models`, and
// every provider of its requests made by `resolve`.
inline std::shared_ptr<ui::AppModel>
resolvedAppModel(std::shared_ptr<persistence::ZorvaStore> store,
                 const std::filesystem::path &models, core::InferenceOrchestrator::Resolve resolve,
                 std::shared_ptr<core::CredentialStore> credentials =
                     std::make_shared<core::InMemoryCredentialStore>()) {
    auto transport = std::make_shared<NoNetwork>();
    ui::LocalModelsOptions localOptions;
    localOptions.modelsRoot = models;
    // `store` is copied here and moved away only in the Services below, so this object has to be
    // made first. In the other order it would be built on an empty pointer.
    auto local =
        std::make_shared<ui::LocalModels>(transport, store, local::ModelSourcePolicy::mirrorThenHub,
                                          *runner(), std::move(localOptions));
    return ui::AppModelAccess::make(
        ui::AppModel::Services{.runner = runner(),
                               .store = std::move(store),
                               .credentials = std::move(credentials),
                               .transport = transport,
                               .local = std::move(local),
                               .options = {},
                               .network = std::make_unique<ui::NetworkStatus>(),
                               .resolve = std::move(resolve),
                               .instanceLock = nullptr},
        true);
}

} // namespace zorva::bench
