#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Operations/LocalModelOperations.hpp"
#include "ZorvaUI/LocalModels/Refresh/LocalRefresh.hpp"
#include "ZorvaUI/LocalModels/Support/LocalAccess.hpp"
#include "ZorvaUI/LocalModels/Support/LocalSupport.hpp"
#include "ZorvaUI/ModelLibrary/CachedModels.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/StreamObserver.hpp"

#include <cstdint>
#include <utility>

namespace zorva::ui {

namespace {

// What start() reads from the resources and the store, on a worker.
struct StartReading {
    local::ModelCatalog bundled;
    std::optional<local::ModelCatalog> cachedOnline;
    std::vector<local::LocalModelCard> imported;
    std::set<std::string> favorites;
    std::vector<local::DownloadStatus> restored;
};

using librarySettings::readSetting;

std::string_view asText(const std::vector<std::uint8_t> &bytes) {
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

StartReading readForStart(const QString &bundledPath, local::ModelSourcePolicy policy,
                          const local::ModelSourceSettings &sourceSettings,
                          const persistence::ZorvaStore &store, local::LocalEngine &engine,
                          local::DownloadCoordinator &downloads) {
    StartReading out;
    out.bundled = readBundledCatalog(bundledPath).restricted(policy, sourceSettings);
    if (const auto cached =
            readSetting<std::vector<std::uint8_t>>(store, localSettings::onlineCatalog(policy))) {
        try {
            out.cachedOnline = local::ModelCatalog::decode(
                asText(*cached), local::ModelCatalog::Origin::onlineCatalog);
        } catch (...) {
            // A cached file that no longer decodes is ignored.
        }
    }
    if (policy == local::ModelSourcePolicy::mirrorThenHub) {
        if (const auto bytes =
                readSetting<std::vector<std::uint8_t>>(store, localSettings::imported)) {
            out.imported = decodeImportedCards(asText(*bytes));
        }
    }
    if (const auto favorites =
            readSetting<std::vector<std::string>>(store, localSettings::favorites)) {
        out.favorites = std::set<std::string>(favorites->begin(), favorites->end());
    }
    if (const auto profile =
            readSetting<local::InferenceProfile>(store, localSettings::inferenceProfile)) {
        engine.setInferenceProfile(*profile);
    }
    out.restored = downloads.restore();
    return out;
}

void reloadEach(LocalModels &models, std::vector<std::string> ids, std::size_t next,
                const Completion<void> &done) {
    if (next >= ids.size()) {
        done.finish();
        return;
    }
    const std::string id = ids[next];
    afterFinish(reloadIfLoaded(models, id), models,
                [&models, ids = std::move(ids), next, done]() mutable {
                    reloadEach(models, std::move(ids), next + 1, done);
                });
}

// The download observer's step: the new statuses, then for the jobs that have just completed
// a refresh of the installed models and a reload of each that is loaded.
QFuture<void> applyStatuses(LocalModels &models, const std::vector<local::DownloadStatus> &list) {
    const LocalModels::Statuses previous = models.statuses();
    LocalModels::Statuses next;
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
        const auto before = previous.find(status.id);
        if (before != previous.end() &&
            before->second.phase.kind() != local::DownloadStatus::Phase::Kind::completed) {
            finished.push_back(status.id);
        }
    }
    LocalAccess::setStatuses(models, std::move(next));
    if (finished.empty()) {
        return Completion<void>::ready();
    }
    const Completion<void> done;
    afterFinish(refreshInstalled(models), models, [&models, done, finished = std::move(finished)] {
        reloadEach(models, finished, 0, done);
    });
    return done.future();
}

} // namespace

QFuture<void> LocalModels::start(ModelLibrary &library) {
    const Completion<void> done;
    LocalAccess::setLibrary(*this, library);
    m_tasks->run<StartReading>(
        [path = m_bundledCatalogPath, policy = m_sourcePolicy, sourceSettings = m_sourceSettings,
         store = m_settings, engine = m_engine, downloads = m_downloads](std::stop_token) {
            return readForStart(path, policy, sourceSettings, *store, *engine, *downloads);
        },
        [this, done](JobResult<StartReading> &result) {
            if (result.value) {
                StartReading &reading = *result.value;
                m_bundled = reading.bundled;
                local::ModelCatalog catalog = std::move(reading.bundled);
                if (reading.cachedOnline) {
                    catalog = catalog.merging(*reading.cachedOnline)
                                  .catalog.restricted(m_sourcePolicy, m_sourceSettings);
                }
                LocalAccess::setCatalog(*this, std::move(catalog));
                LocalAccess::setImported(*this, std::move(reading.imported));
                LocalAccess::setFavorites(*this, std::move(reading.favorites));
                LocalModels::Statuses statuses = m_statuses;
                for (auto &status : reading.restored) {
                    statuses.insert_or_assign(status.id, std::move(status));
                }
                LocalAccess::setStatuses(*this, std::move(statuses));
            }
            m_tasks->run<bool>(
                [downloads = m_downloads, engine = m_engine](std::stop_token) {
                    (void)downloads->continueInterrupted();
                    engine->startMonitoring();
                    return true;
                },
                [this, done](JobResult<bool> &) {
                    afterFinish(refreshInstalled(*this), *this, [this, done] {
                        observeStream(*m_tasks, m_downloads->updates(),
                                      [this](std::vector<local::DownloadStatus> list) {
                                          return applyStatuses(*this, list);
                                      });
                        observeStream(*m_tasks, m_engine->snapshots(),
                                      [this](local::LocalEngine::Snapshot snapshot) {
                                          LocalAccess::setSnapshot(*this, std::move(snapshot));
                                          return Completion<void>::ready();
                                      });
                        observeStream(*m_tasks,
                                      m_settings->changes({persistence::ZorvaTable::benchmark}),
                                      [this](persistence::StoreChange) {
                                          return refreshMeasurements(*this);
                                      });
                        done.finish();
                    });
                });
        });
    return done.future();
}

} // namespace zorva::ui
