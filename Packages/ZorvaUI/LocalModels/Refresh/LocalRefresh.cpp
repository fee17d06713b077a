#include "ZorvaUI/LocalModels/Refresh/LocalRefresh.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/CompatibilityEngine/CompatibilityEngine.hpp"
#include "ZorvaLocal/ModelCatalog/CatalogClient.hpp"
#include "ZorvaLocal/Providers/MLXProvider.hpp"
#include "ZorvaPersistence/Benchmarks/BenchmarkStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/LocalModels/Support/LocalAccess.hpp"
#include "ZorvaUI/LocalModels/Support/LocalSupport.hpp"
#include "ZorvaUI/ModelLibrary/Measurements/MeasurementOrder.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/Completion.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zorva::ui {

namespace {

struct InstalledReading {
    std::vector<local::InstalledModel> installed;
    std::int64_t totalBytes = 0;
    std::vector<local::StoreLeftover> leftovers;
    std::optional<std::int64_t> freeBytes;
    std::vector<local::ModelUpdate> updates;
    local::AppleFoundationAvailability availability = local::AppleFoundationAvailability::unknown;
    std::vector<core::ModelInfo> localModels;
    // Read here: device files are no work for the GUI thread.
    local::ModelRegistry::DeviceContext device;
};

// The on-device models offered for chat: the system model when it can be used, then one per
// installed model; a listing that fails leaves its part out.
std::vector<core::ModelInfo> listLocalModels(local::LocalEngine &engine,
                                             local::AppleFoundationAvailability availability,
                                             const std::stop_token &stop) {
    std::vector<core::ModelInfo> out;
    if (availability == local::AppleFoundationAvailability::available) {
        try {
            const local::AppleFoundationProvider system([availability] { return availability; });
            auto models = system.listModels(stop);
            out.insert(out.end(), models.begin(), models.end());
        } catch (...) {
            // The system model is left out.
        }
    }
    try {
        const local::MLXProvider provider(engine);
        auto models = provider.listModels(stop);
        out.insert(out.end(), models.begin(), models.end());
    } catch (...) {
        // The list keeps what it has.
    }
    return out;
}

struct CatalogFetch {
    local::ModelCatalog catalog;
    std::vector<local::ModelCatalog::Rejection> rejected;
    std::optional<core::ZorvaError> failure;
};

} // namespace

QFuture<void> refreshInstalled(LocalModels &models) {
    const Completion<void> done;
    RunnerScope &tasks = LocalAccess::tasks(models);
    tasks.run<InstalledReading>(
        [store = models.modelStore(), engine = models.engine(),
         merged = withImported(models.catalog(), models.imported())](std::stop_token stop) {
            InstalledReading reading;
            reading.installed = store.installed();
            reading.totalBytes = store.totalBytesOnDisk();
            reading.leftovers = store.unlisted();
            reading.freeBytes = store.availableDiskBytes();
            reading.updates = store.availableUpdates(merged);
            reading.availability = local::currentAppleFoundationAvailability();
            reading.localModels = listLocalModels(*engine, reading.availability, stop);
            reading.device = local::ModelRegistry::DeviceContext::current();
            return reading;
        },
        [&models, done](JobResult<InstalledReading> &result) {
            if (result.value) {
                InstalledReading &reading = *result.value;
                LocalAccess::setInstalled(models, std::move(reading.installed));
                LocalAccess::setTotalBytes(models, reading.totalBytes);
                LocalAccess::setLeftovers(models, std::move(reading.leftovers));
                LocalAccess::setFreeBytes(models, reading.freeBytes);
                LocalAccess::setUpdates(models, updateMap(reading.updates));
                LocalAccess::setAppleAvailability(models, reading.availability);
                LocalAccess::setRegistry(
                    models, local::ModelRegistry(withImported(models.catalog(), models.imported()),
                                                 models.installed()));
                refreshReports(models, reading.device);
                if (ModelLibrary *library = LocalAccess::library(models)) {
                    library->setLocalModels(std::move(reading.localModels));
                }
            }
            done.finish();
        });
    return done.future();
}

void refreshReports(LocalModels &models) {
    refreshReports(models, local::ModelRegistry::DeviceContext::current());
}

void refreshReports(LocalModels &models, const local::ModelRegistry::DeviceContext &context) {
    LocalModels::Reports reports;
    for (const auto &entry : models.registry().entries()) {
        reports.insert_or_assign(entry.card.id,
                                 local::CompatibilityEngine::assess(
                                     entry.card, std::nullopt, context.device, context.memory,
                                     context.thermal, context.runtimeSupport, models.measurements(),
                                     local::CompatibilityEngine::Policy::standard()));
    }
    LocalAccess::setReports(models, std::move(reports));
}

QFuture<void> refreshMeasurements(LocalModels &models) {
    const Completion<void> done;
    struct Reading {
        std::vector<persistence::BenchmarkRecord> records;
        local::ModelRegistry::DeviceContext device;
    };
    LocalAccess::tasks(models).run<Reading>(
        [store = models.settings()](std::stop_token) {
            Reading reading;
            try {
                reading.records = persistence::benchmarks(*store, std::nullopt);
            } catch (...) {
                reading.records.clear();
            }
            reading.device = local::ModelRegistry::DeviceContext::current();
            return reading;
        },
        [&models, done](JobResult<Reading> &result) {
            if (result.value) {
                LocalAccess::setMeasurements(models,
                                             measurementsFrom(std::move(result.value->records)));
                refreshReports(models, result.value->device);
            }
            done.finish();
        });
    return done.future();
}

QFuture<void> refreshCatalog(LocalModels &models) {
    // A second caller waits for the refresh running rather than starting one beside it.
    if (models.isRefreshingCatalog()) {
        const Completion<void> joined;
        LocalAccess::catalogJoiners(models).push_back([joined] { joined.finish(); });
        return joined.future();
    }
    LocalAccess::setRefreshingCatalog(models, true);
    const local::ModelCatalog &bundled = LocalAccess::bundled(models);
    const auto base = core::URL::parse(models.sourceSettings().catalogBase);
    // Without a shipped catalogue, or an endpoint, the online one is never fetched.
    if (bundled.entries().empty() || models.sourceSettings().catalogBase.empty() || !base) {
        LocalAccess::setRefreshingCatalog(models, false);
        return Completion<void>::ready();
    }
    const Completion<void> done;
    const local::ModelSourcePolicy policy = models.sourcePolicy();
    LocalAccess::tasks(models).run<CatalogFetch>(
        [client = local::CatalogClient(*base, std::string(local::catalogFileName(policy)),
                                       models.transport()),
         bundled, store = models.settings(), policy](std::stop_token stop) {
            CatalogFetch out;
            std::optional<local::ModelCatalog> online;
            try {
                online = client.fetch(stop);
            } catch (...) {
                return CatalogFetch{bundled, {}, core::ZorvaError::wrap(std::current_exception())};
            }
            local::ModelCatalog::Merge merge = bundled.merging(*online);
            // A clean merge caches the very file it checked; nothing is downloaded again.
            if (merge.rejected.empty()) {
                try {
                    const std::string text = online->encoded();
                    persistence::setSetting(*store, localSettings::onlineCatalog(policy),
                                            std::vector<std::uint8_t>(text.begin(), text.end()));
                } catch (...) {
                    // Caching is best effort.
                }
            }
            return CatalogFetch{std::move(merge.catalog), std::move(merge.rejected), std::nullopt};
        },
        [&models, done, policy](JobResult<CatalogFetch> &result) {
            if (result.value) {
                CatalogFetch &fetched = *result.value;
                local::ModelCatalog refreshed =
                    fetched.catalog.restricted(policy, models.sourceSettings());
                if (!fetched.failure ||
                    refreshed.entries().size() >= models.catalog().entries().size()) {
                    LocalAccess::setCatalog(models, std::move(refreshed));
                }
                LocalAccess::setLastCatalogRefresh(models, core::now());
                if (fetched.failure) {
                    LocalAccess::setCatalogNote(models,
                                                "Showing the catalogue shipped with the app. " +
                                                    fetched.failure->message());
                } else if (!fetched.rejected.empty()) {
                    LocalAccess::setCatalogNote(models,
                                                rejectedEntriesNote(fetched.rejected.size()));
                } else {
                    LocalAccess::setCatalogNote(models, std::nullopt);
                }
            }
            afterFinish(refreshInstalled(models), models, [&models, done] {
                const auto joiners = std::exchange(LocalAccess::catalogJoiners(models), {});
                LocalAccess::setRefreshingCatalog(models, false);
                done.finish();
                for (const auto &finish : joiners) {
                    finish();
                }
            });
        });
    return done.future();
}

} // namespace zorva::ui
