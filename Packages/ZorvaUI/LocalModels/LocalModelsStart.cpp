/*
 * Brings the on-device model state up at launch and keeps it current afterwards. A worker reads
 * the bundled catalog, stored settings and earlier downloads into one value, the callback
 * publishes it, and a second worker job resumes downloads and starts engine monitoring. After that
 * the installed list is refreshed, and the stream observers are attached before the returned
 * future finishes. Each download update then goes through applyStatuses, which replaces the status
 * map and reloads loaded models whose download has just completed.
 */
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Support/LocalSupport.hpp"
#include "ZorvaUI/ModelLibrary/CachedModels.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"
#include "ZorvaUI/Shared/StreamObserver.hpp"

#include <cstdint>
#include <utility>

namespace zorva::ui {

namespace {

// What start() reads from the resources and the store, on a worker.
struct StartReading {
    local::ModelCatalog bundled;
    // Empty when nothing is stored for the policy or the stored bytes do not decode; start() then
    // uses the bundled catalog alone.
    std::optional<local::ModelCatalog> cachedOnline;
    std::vector<local::LocalModelCard> imported;
    std::set<std::string> favorites;
    std::vector<local::DownloadStatus> restored;
};

using librarySettings::readSetting;

// Views the bytes without copying them, so the vector must outlive every use of the result.
std::string_view asText(const std::vector<std::uint8_t> &bytes) {
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

// Runs off the GUI thread, so it takes all it needs as arguments and touches no LocalModels
// member. Besides filling the result it changes the engine's inference profile and has the
// coordinator restore its downloads.
StartReading readForStart(const QString &bundledPath, local::ModelSourcePolicy policy,
                          const local::ModelSourceSettings &sourceSettings,
                          const persistence::ZorvaStore &store, local::LocalEngine &engine,
                          local::DownloadCoordinator &downloads) {
    StartReading out;
    out.bundled = readBundledCatalog(bundledPath).restricted(policy, sourceSettings);
    // The setting key depends on the policy, so a catalog cached under one policy is not looked up
    // through another policy's key.
    if (const auto cached =
            readSetting<std::vector<std::uint8_t>>(store, localSettings::onlineCatalog(policy))) {
        try {
            out.cachedOnline = local::ModelCatalog::decode(
                asText(*cached), local::ModelCatalog::Origin::onlineCatalog);
        } catch (...) {
            // A cached file that no longer decodes is ignored.
        }
    }
    // Imported cards are read under this policy only, the same one importAndDownload insists on;
    // otherwise the list stays empty.
    if (policy == local::ModelSourcePolicy::mirrorThenHub) {
        if (const auto bytes =
                readSetting<std::vector<std::uint8_t>>(store, localSettings::imported)) {
            out.imported = decodeImportedCards(asText(*bytes));
        }
    }
    if (const auto favorites =
            readSetting<std::vector<std::string>>(store, localSettings::favorites)) {
        // The set drops duplicates and sorts: a stored list of b, a, b becomes a, b.
        out.favorites = std::set<std::string>(favorites->begin(), favorites->end());
    }
    // Applied straight to the engine, not carried in the result, so it is in place before start()
    // asks for monitoring. With no stored profile the engine is left as it is.
    if (const auto profile =
            readSetting<local::InferenceProfile>(store, localSettings::inferenceProfile)) {
        engine.setInferenceProfile(*profile);
    }
    out.restored = downloads.restore();
    return out;
}

// Handles one id per call and continues from the callback, so the reloads run one after another.
// With two ids it runs for next 0 and 1, and the call with next 2 finishes the completion.
void reloadEach(LocalModels &models, std::vector<std::string> ids, std::size_t next,
                const Completion<void> &done) {
    if (next >= ids.size()) {
        done.finish();
        return;
    }
    // Copied out first because the capture below moves the vector, and the order in which call
    // arguments are evaluated is not fixed.
    const std::string id = ids[next];
    afterFinish(models.reloadIfLoaded(id), models,
                [&models, ids = std::move(ids), next, done]() mutable {
                    reloadEach(models, std::move(ids), next + 1, done);
                });
}

} // namespace

// The map is rebuilt from the list, so an id missing from the list loses its status. The future
// finishes at once when nothing newly completed, otherwise after the refresh and all reloads.
QFuture<void> LocalModels::applyStatuses(const std::vector<local::DownloadStatus> &list) {
    const Statuses previous = m_statuses;
    Statuses next;
    std::vector<std::string> finished;
    for (const auto &status : list) {
        // A cancelled job whose status is already gone (Cancel drops it) stays gone: the
        // coordinator's report of it can come after.
        if (status.phase.kind() == local::DownloadStatus::Phase::Kind::cancelled &&
            !previous.contains(status.id)) {
            continue;
        }
        next.insert_or_assign(status.id, status);
        if (status.phase.kind() != local::DownloadStatus::Phase::Kind::completed) {
            continue;
        }
        // Only a change into completed counts. An id that went from another phase to completed is
        // collected; one that was already completed, or had no earlier status, is not, so repeated
        // reports cause no second reload.
        const auto before = previous.find(status.id);
        if (before != previous.end() &&
            before->second.phase.kind() != local::DownloadStatus::Phase::Kind::completed) {
            finished.push_back(status.id);
        }
    }
    assign(m_statuses, std::move(next), &LocalModels::statusesChanged);
    if (finished.empty()) {
        return Completion<void>::ready();
    }
    const Completion<void> done;
    // The installed list is refreshed before the first reload starts.
    afterFinish(refreshInstalled(), *this, [this, done, finished = std::move(finished)] {
        reloadEach(*this, finished, 0, done);
    });
    return done.future();
}

// Returns right away; the future finishes at the end of the chain. The address of the library is
// kept, not a copy, so it must stay valid while it is used.
QFuture<void> LocalModels::start(ModelLibrary &library) {
    const Completion<void> done;
    m_library = &library;
    // Members are captured by value here, so the worker does not read them through this.
    m_tasks->run<StartReading>(
        [path = m_bundledCatalogPath, policy = m_sourcePolicy, sourceSettings = m_sourceSettings,
         store = m_settings, engine = m_engine, downloads = m_downloads](std::stop_token) {
            return readForStart(path, policy, sourceSettings, *store, *engine, *downloads);
        },
        [this, done](JobResult<StartReading> &result) {
            // A failed reading leaves the members as they were, and the launch still goes on with
            // the next job.
            if (result.value) {
                StartReading &reading = *result.value;
                // Copied before the move on the next line, so the bundled catalog stays available
                // apart from the merged one.
                m_bundled = reading.bundled;
                local::ModelCatalog catalog = std::move(reading.bundled);
                if (reading.cachedOnline) {
                    // The cached catalog was decoded without the source restriction, so the merged
                    // result is restricted again.
                    catalog = catalog.merging(*reading.cachedOnline)
                                  .catalog.restricted(m_sourcePolicy, m_sourceSettings);
                }
                assign(m_catalog, std::move(catalog), &LocalModels::catalogChanged);
                assign(m_imported, std::move(reading.imported), &LocalModels::importedChanged);
                assign(m_favorites, std::move(reading.favorites), &LocalModels::favoritesChanged);
                // Starts from the current map, so statuses already present survive unless a
                // restored one has the same id.
                Statuses statuses = m_statuses;
                for (auto &status : reading.restored) {
                    statuses.insert_or_assign(status.id, std::move(status));
                }
                assign(m_statuses, std::move(statuses), &LocalModels::statusesChanged);
            }
            // Queued only after the restored statuses are published. Its result is not examined,
            // so a failure here does not keep the observers from being attached.
            m_tasks->run<bool>(
                [downloads = m_downloads, engine = m_engine](std::stop_token) {
                    (void)downloads->continueInterrupted();
                    engine->startMonitoring();
                    return true;
                },
                [this, done](JobResult<bool> &) {
                    afterFinish(refreshInstalled(), *this, [this, done] {
                        observeStream(*m_tasks, m_downloads->updates(),
                                      [this](std::vector<local::DownloadStatus> list) {
                                          return applyStatuses(list);
                                      });
                        observeStream(*m_tasks, m_engine->snapshots(),
                                      [this](local::LocalEngine::Snapshot snapshot) {
                                          assign(m_snapshot, std::optional(std::move(snapshot)),
                                                 &LocalModels::snapshotChanged);
                                          return Completion<void>::ready();
                                      });
                        observeStream(
                            *m_tasks, m_settings->changes({persistence::ZorvaTable::benchmark}),
                            [this](persistence::StoreChange) { return refreshMeasurements(); });
                        done.finish();
                    });
                });
        });
    return done.future();
}

} // namespace zorva::ui
