/*
 * Brings the on-device state up to date in two steps: a job gathers readings from disk, store or
 * network into a plain struct, then a completion step moves them into the LocalModels fields
 * through assign. Jobs work on captured copies and handles rather than on the object's fields. The
 * data builds up in order: catalogue, imports and installed models make the registry, and the
 * registry with the measurements makes the reports. A catalogue refresh therefore ends with an
 * installed refresh. Each future finishes even when its job delivers no value, in which case the
 * fields that job feeds stay as they were.
 */
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/CompatibilityEngine/CompatibilityEngine.hpp"
#include "ZorvaLocal/ModelCatalog/CatalogClient.hpp"
#include "ZorvaLocal/Providers/MLXProvider.hpp"
#include "ZorvaPersistence/Benchmarks/BenchmarkStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Support/LocalSupport.hpp"
#include "ZorvaUI/ModelLibrary/Measurements/MeasurementOrder.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zorva::ui {

namespace {

// Carries one complete reading from the job to the completion step, so the fields are all set from
// the same pass over the store.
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
    // The system model is listed first, and only for the exact state available; unknown, the
    // default, leaves it out like any other state.
    if (availability == local::AppleFoundationAvailability::available) {
        try {
            // The provider is handed the availability already read instead of asking again, so the
            // list agrees with the value stored in the same reading.
            const local::AppleFoundationProvider system([availability] { return availability; });
            auto models = system.listModels(stop);
            out.insert(out.end(), models.begin(), models.end());
        } catch (...) {
            // The system model is left out.
        }
    }
    // A separate try keeps the two listings independent: if this one throws, a system model added
    // above is still returned.
    try {
        const local::MLXProvider provider(engine);
        auto models = provider.listModels(stop);
        out.insert(out.end(), models.begin(), models.end());
    } catch (...) {
        // The list keeps what it has.
    }
    return out;
}

// Holds the outcome of one fetch. When failure is set, catalog is the shipped one and rejected is
// empty, so a failure and rejected entries never occur together.
struct CatalogFetch {
    local::ModelCatalog catalog;
    std::vector<local::ModelCatalog::Rejection> rejected;
    std::optional<core::ZorvaError> failure;
};

} // namespace

QFuture<void> LocalModels::refreshInstalled() {
    const Completion<void> done;
    // The catalogue and imports are merged while the job is being set up, so the worker compares
    // updates against a fixed copy and never reads fields that may change meanwhile.
    m_tasks->run<InstalledReading>(
        [store = m_modelStore, engine = m_engine,
         merged = withImported(m_catalog, m_imported)](std::stop_token stop) {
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
        [this, done](JobResult<InstalledReading> &result) {
            // No value means the job did not complete. The fields then keep their earlier
            // contents, but the future below still finishes, so nobody waiting on it hangs.
            if (result.value) {
                InstalledReading &reading = *result.value;
                assign(m_installed, std::move(reading.installed), &LocalModels::installedChanged);
                assign(m_totalBytes, reading.totalBytes, &LocalModels::totalBytesChanged);
                assign(m_leftovers, std::move(reading.leftovers), &LocalModels::leftoversChanged);
                assign(m_freeBytes, reading.freeBytes, &LocalModels::freeBytesChanged);
                assign(m_updates, updateMap(reading.updates), &LocalModels::updatesChanged);
                assign(m_appleAvailability, reading.availability,
                       &LocalModels::appleAvailabilityChanged);
                // Must follow the assignment of m_installed, which it reads. The merge is made
                // afresh, so a catalogue or import that changed while the job ran is taken into
                // account.
                assign(m_registry,
                       local::ModelRegistry(withImported(m_catalog, m_imported), m_installed),
                       &LocalModels::registryChanged);
                // Reports are computed from m_registry, so this has to come after the registry is
                // replaced; otherwise they would describe the earlier set of models.
                refreshReports(reading.device);
                if (ModelLibrary *library = m_library.data()) {
                    library->setLocalModels(std::move(reading.localModels));
                }
            }
            done.finish();
        });
    return done.future();
}

void LocalModels::refreshReports() {
    refreshReports(local::ModelRegistry::DeviceContext::current());
}

// Builds a new map instead of updating the old one, so reports for models that left the registry
// disappear. One context serves every entry, which keeps the verdicts comparable, and if two
// entries share an id the later one wins.
void LocalModels::refreshReports(const local::ModelRegistry::DeviceContext &context) {
    LocalModels::Reports reports;
    for (const auto &entry : m_registry.entries()) {
        reports.insert_or_assign(entry.card.id,
                                 local::CompatibilityEngine::assess(
                                     entry.card, std::nullopt, context.device, context.memory,
                                     context.thermal, context.runtimeSupport, m_measurements,
                                     local::CompatibilityEngine::Policy::standard()));
    }
    assign(m_reports, std::move(reports), &LocalModels::reportsChanged);
}

QFuture<void> LocalModels::refreshMeasurements() {
    const Completion<void> done;
    struct Reading {
        std::vector<persistence::BenchmarkRecord> records;
        local::ModelRegistry::DeviceContext device;
    };
    m_tasks->run<Reading>(
        [store = m_settings](std::stop_token) {
            Reading reading;
            try {
                // A failed read counts as having no records. The job still returns a value, so the
                // measurements are rebuilt from an empty list and the reports are recomputed.
                reading.records = persistence::benchmarks(*store, std::nullopt);
            } catch (...) {
                reading.records.clear();
            }
            reading.device = local::ModelRegistry::DeviceContext::current();
            return reading;
        },
        [this, done](JobResult<Reading> &result) {
            if (result.value) {
                assign(m_measurements, measurementsFrom(std::move(result.value->records)),
                       &LocalModels::measurementsChanged);
                // Runs after m_measurements is set because the assessment reads that field.
                refreshReports(result.value->device);
            }
            done.finish();
        });
    return done.future();
}

QFuture<void> LocalModels::refreshCatalog() {
    // A second caller waits for the refresh running rather than starting one beside it.
    if (m_isRefreshingCatalog) {
        const Completion<void> joined;
        // The callback keeps a copy of the joined completion alive until the running refresh calls
        // it, after the installed models have been refreshed too.
        m_catalogJoiners.push_back([joined] { joined.finish(); });
        return joined.future();
    }
    assign(m_isRefreshingCatalog, true, &LocalModels::isRefreshingCatalogChanged);
    const local::ModelCatalog &bundled = m_bundled;
    const auto base = core::URL::parse(m_sourceSettings.catalogBase);
    // Without a shipped catalogue, or an endpoint, the online one is never fetched.
    if (bundled.entries().empty() || m_sourceSettings.catalogBase.empty() || !base) {
        assign(m_isRefreshingCatalog, false, &LocalModels::isRefreshingCatalogChanged);
        return Completion<void>::ready();
    }
    const Completion<void> done;
    // Copied once so that the file name, the cache key and the restriction applied later all use
    // the same policy, even if m_sourcePolicy changes during the fetch.
    const local::ModelSourcePolicy policy = m_sourcePolicy;
    // Although bundled is a reference, capturing it by name copies the catalogue itself, so the
    // worker does not touch m_bundled.
    m_tasks->run<CatalogFetch>(
        [client =
             local::CatalogClient(*base, std::string(local::catalogFileName(policy)), m_transport),
         bundled, store = m_settings, policy](std::stop_token stop) {
            CatalogFetch out;
            std::optional<local::ModelCatalog> online;
            try {
                online = client.fetch(stop);
            } catch (...) {
                // A failed fetch is returned as a value holding the shipped catalogue, so the
                // completion step can both fall back to it and explain why.
                return CatalogFetch{bundled, {}, core::ZorvaError::wrap(std::current_exception())};
            }
            // A single rejected entry is enough to skip caching, which leaves the previously
            // cached file in place; the accepted entries are still used for this run.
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
        [this, done, policy](JobResult<CatalogFetch> &result) {
            if (result.value) {
                CatalogFetch &fetched = *result.value;
                local::ModelCatalog refreshed =
                    fetched.catalog.restricted(policy, m_sourceSettings);
                // After a failure the fallback may not shrink the list. With 12 entries in the
                // restricted shipped catalogue, a current list of 15 is kept, while one of 12 or
                // fewer is replaced. A successful fetch always replaces it, even with fewer
                // entries.
                if (!fetched.failure || refreshed.entries().size() >= m_catalog.entries().size()) {
                    assign(m_catalog, std::move(refreshed), &LocalModels::catalogChanged);
                }
                assign(m_lastCatalogRefresh, std::optional<core::Date>(core::now()),
                       &LocalModels::lastCatalogRefreshChanged);
                // Stays empty after a clean merge, which clears a note left by an earlier refresh.
                std::optional<std::string> note;
                if (fetched.failure) {
                    note =
                        "Showing the catalogue shipped with the app. " + fetched.failure->message();
                } else if (!fetched.rejected.empty()) {
                    note = rejectedEntriesNote(fetched.rejected.size());
                }
                assign(m_catalogNote, std::move(note), &LocalModels::catalogNoteChanged);
            }
            // Also runs when the fetch gave no value, since the busy flag is cleared and the
            // waiting callers released only in here.
            afterFinish(refreshInstalled(), *this, [this, done] {
                // The joiners are taken out before the flag is cleared. Clearing it signals, and a
                // listener may start another refresh at once; callers joining that one land in the
                // emptied list and are not released early by this loop.
                const auto joiners = std::exchange(m_catalogJoiners, {});
                assign(m_isRefreshingCatalog, false, &LocalModels::isRefreshingCatalogChanged);
                done.finish();
                for (const auto &finish : joiners) {
                    finish();
                }
            });
        });
    return done.future();
}

} // namespace zorva::ui
