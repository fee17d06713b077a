/*
 * Carries out the user's actions on on-device models: importing, downloading, verifying, removing,
 * loading and switching. Each method hands blocking calls on the download coordinator, engine or
 * model store to a worker, then updates the members and emits their signals in the callback before
 * finishing the returned future. Three templates carry the common paths: afterWork for calls
 * without a result, startDownload for calls that yield a first status, and withOperation for calls
 * shown as in progress. Changes to imported cards are written to the store before the registry is
 * rebuilt from them.
 */
#include "ZorvaLocal/DownloadCoordinator/DownloadError.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngineError.hpp"
#include "ZorvaLocal/ModelCatalog/ModelPath.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Queries/LocalQueries.hpp"
#include "ZorvaUI/LocalModels/Support/LocalSupport.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace zorva::ui {

namespace {

// The one rule for a failure of the download coordinator.
core::ZorvaError downloadFailure(const std::exception_ptr &failure) {
    // Rethrowing is how the type held by an exception_ptr is recovered. The pointer must not be
    // null, so callers check for a failure first.
    try {
        std::rethrow_exception(failure);
    } catch (const local::DownloadError &error) {
        return core::ZorvaError::local(error.errorDescription().value_or("The download failed."));
    } catch (...) {
        return core::ZorvaError::wrap(std::current_exception());
    }
}

// Gives the refusal messages a name to show even when no mirror host is configured.
std::string mirrorHost(const LocalModels &models) {
    const std::string &host = models.sourceSettings().officialMirrorHost;
    return host.empty() ? std::string("the maker\u2019s mirror") : host;
}

} // namespace

// Chooses the id for an imported repository. If the catalog already has a card called alpha, the
// import becomes alpha-hub, which keeps the two ids apart.
std::string importID(const LocalModels &models, const local::HubRepositoryInspection &inspection) {
    const std::string &name = inspection.name;
    if (!models.catalog().card(name) && local::ModelPath::isSafeID(name)) {
        return name;
    }
    return name + "-hub";
}

// Runs a blocking call with no result on a worker, then `finish(failure)` on the GUI thread.
template <class Call, class Finish>
void LocalModels::afterWork(Call call, Finish finish) {
    // The bool is only a placeholder, since the job has to return some value. What matters is
    // result.failure, which is null when the call succeeded.
    m_tasks->run<bool>(
        [call = std::move(call)](std::stop_token) mutable {
            call();
            return true;
        },
        [finish = std::move(finish)](JobResult<bool> &result) mutable { finish(result.failure); });
}

// Runs a coordinator call that returns a first status; stores it under `id` on success.
template <class Job>
QFuture<LocalResult> LocalModels::startDownload(std::string id, Job job,
                                                std::function<void()> onSuccess) {
    // The future finishes when the coordinator has accepted the job and returned its first status,
    // not when the download is complete. Later progress arrives through applyStatuses.
    const Completion<LocalResult> done;
    m_tasks->run<local::DownloadStatus>(
        std::move(job), [this, id = std::move(id), done, onSuccess = std::move(onSuccess)](
                            JobResult<local::DownloadStatus> &result) {
            // Checked before the value is read, because a failed job has no status to store. The
            // map and onSuccess are then left untouched.
            if (result.failure) {
                done.finish(downloadFailure(result.failure));
                return;
            }
            m_statuses.insert_or_assign(id, std::move(*result.value));
            Q_EMIT statusesChanged();
            // Runs before the future finishes, so a waiting caller already sees its effects. It is
            // empty when the caller passes none, as download() does.
            if (onSuccess) {
                onSuccess();
            }
            done.finish(std::nullopt);
        });
    return done.future();
}

// Stores the imported cards; finishes once the write has been made (or has failed).
QFuture<void> LocalModels::persistImported() {
    const Completion<void> done;
    std::string text;
    try {
        // Encoded before the job is queued, so the worker gets its own text and does not read
        // m_imported while it may be changing.
        text = encodeImportedCards(m_imported);
    } catch (...) {
        // Cards that cannot be encoded leave the stored list as it was, and callers carry on as
        // after a write.
        return Completion<void>::ready();
    }
    m_tasks->runSerially<bool>(
        [store = m_settings, text = std::move(text)](std::stop_token) {
            try {
                persistence::setSetting(*store, localSettings::imported,
                                        std::vector<std::uint8_t>(text.begin(), text.end()));
            } catch (...) {
                // The list in memory stays changed.
            }
            return true;
        },
        [done](JobResult<bool> &) { done.finish(); });
    return done.future();
}

// The registry is derived from the catalog, the imported cards and the installed list, so it has
// to be rebuilt after one of them changes. The reports are refreshed afterwards because the
// registry has changed.
void LocalModels::rebuildRegistry() {
    assign(m_registry, local::ModelRegistry(withImported(m_catalog, m_imported), m_installed),
           &LocalModels::registryChanged);
    refreshReports();
}

// Changes the list in memory only; the caller emits importedChanged, persists the list and
// rebuilds the registry.
void LocalModels::dropImported(const std::string &id) {
    std::erase_if(m_imported, [&](const local::LocalModelCard &card) { return card.id == id; });
}

// Runs a blocking engine call with `operation` shown under the id meanwhile.
template <class T, class Job, class Finish>
void LocalModels::withOperation(const std::string &id, LocalModelOperation operation, Job job,
                                Finish finish) {
    // Set before the job is queued, so the label is visible while the job waits for a worker too.
    m_operations.insert_or_assign(id, operation);
    Q_EMIT operationsChanged();
    m_tasks->run<T>(std::move(job),
                    [this, id, finish = std::move(finish)](JobResult<T> &result) mutable {
                        // Cleared on success and failure alike, and before finish runs, so whoever
                        // waits on the future no longer finds the id marked as busy.
                        m_operations.erase(id);
                        Q_EMIT operationsChanged();
                        finish(result);
                    });
}

QFuture<LocalResult> LocalModels::importAndDownload(const local::LocalModelCard &card) {
    if (m_sourcePolicy != local::ModelSourcePolicy::mirrorThenHub) {
        return Completion<LocalResult>::ready(core::ZorvaError::unsupported(
            "This app downloads models from " + mirrorHost(*this) + " only."));
    }
    // Validation comes before any change, so a rejected card leaves the imported list and the
    // store untouched.
    try {
        card.validate(true);
    } catch (...) {
        return Completion<LocalResult>::ready(core::ZorvaError::wrap(std::current_exception()));
    }
    // Importing an id again replaces its card: with a and b in the list, importing a new a gives
    // b, a.
    dropImported(card.id);
    m_imported.push_back(card);
    Q_EMIT importedChanged();
    const Completion<LocalResult> done;
    // The download waits for the write attempt and the registry rebuild. A failed write does not
    // stop it, because persistImported finishes either way.
    afterFinish(persistImported(), *this, [this, card, done] {
        rebuildRegistry();
        afterFinish(download(card), *this,
                    [done](LocalResult result) { done.finish(std::move(result)); });
    });
    return done.future();
}

QFuture<LocalResult> LocalModels::download(const local::LocalModelCard &card) {
    local::DownloadPlan plan =
        local::DownloadPlan::fromCard(card, m_sourcePolicy, m_sourceSettings);
    // The policy and settings can leave a card with no permitted source; refusing here means the
    // coordinator is never asked to start an empty plan.
    if (plan.sources.empty()) {
        return Completion<LocalResult>::ready(core::ZorvaError::unsupported(
            "\u201C" + card.displayName + "\u201D is not hosted on " + mirrorHost(*this) +
            ", and this app downloads models from there only."));
    }
    return startDownload(card.id, [downloads = m_downloads, plan = std::move(plan)](
                                      std::stop_token) { return downloads->start(plan); });
}

// A failure is not reported; the future finishes either way.
QFuture<void> LocalModels::pause(const std::string &id) {
    const Completion<void> done;
    afterWork([downloads = m_downloads, id] { downloads->pause(id); },
              [done](const std::exception_ptr &) { done.finish(); });
    return done.future();
}

QFuture<LocalResult> LocalModels::resume(const std::string &id) {
    const Completion<LocalResult> done;
    afterWork([downloads = m_downloads, id] { downloads->resume(id); },
              [done](const std::exception_ptr &failure) {
                  // An empty result means success, as in the other methods that return
                  // LocalResult.
                  done.finish(failure ? LocalResult(downloadFailure(failure)) : std::nullopt);
              });
    return done.future();
}

QFuture<void> LocalModels::cancel(const std::string &id) {
    const Completion<void> done;
    afterWork([downloads = m_downloads, id] { downloads->cancel(id); },
              [this, id, done](const std::exception_ptr &) {
                  // Erased even when the coordinator call failed. With the entry gone,
                  // applyStatuses ignores a cancelled report that arrives later, so the row does
                  // not come back.
                  m_statuses.erase(id);
                  Q_EMIT statusesChanged();
                  done.finish();
              });
    return done.future();
}

QFuture<LocalResult> LocalModels::update(const std::string &id) {
    const auto offer = m_updates.find(id);
    if (offer == m_updates.end()) {
        return Completion<LocalResult>::ready(
            core::ZorvaError::local("No update is offered for this model."));
    }
    // The offered plan is copied into the job, so later changes to m_updates cannot affect it or
    // leave it with a dangling iterator.
    return startDownload(id, [downloads = m_downloads, offer = offer->second](std::stop_token) {
        return downloads->start(offer);
    });
}

QFuture<local::InstalledVerification> LocalModels::verify(const std::string &id) {
    const Completion<local::InstalledVerification> done;
    withOperation<local::InstalledVerification>(
        id, LocalModelOperation::verifying,
        [downloads = m_downloads, id](std::stop_token stop) {
            // The stop token is passed on so that the check can be told to stop early.
            return downloads->verifyInstalled(id, stop);
        },
        [this, id, done](JobResult<local::InstalledVerification> &result) {
            local::InstalledVerification verification;
            if (result.value) {
                verification = std::move(*result.value);
            } else {
                // When the check itself fails, a verification holding just the id and the current
                // time stands in, so the future still delivers a value and the map gets an entry.
                verification.id = id;
                verification.checkedAt = core::now();
            }
            m_verifications.insert_or_assign(id, verification);
            Q_EMIT verificationsChanged();
            done.finish(std::move(verification));
        });
    return done.future();
}

QFuture<LocalResult> LocalModels::repair(const std::string &id) {
    // The old verification is dropped only once the repair has started; if starting fails, the
    // earlier finding stays visible.
    return startDownload(
        id, [downloads = m_downloads, id](std::stop_token) { return downloads->repair(id); },
        [this, id] {
            m_verifications.erase(id);
            Q_EMIT verificationsChanged();
        });
}

QFuture<std::int64_t> LocalModels::remove(const std::string &id) {
    const Completion<std::int64_t> done;
    m_tasks->run<std::int64_t>(
        [downloads = m_downloads, engine = m_engine, store = m_modelStore, id](std::stop_token) {
            // The order matters: the download is cancelled and forgotten and the model unloaded
            // before its files are removed, so neither the coordinator nor the engine is still
            // working with them.
            downloads->cancel(id);
            downloads->forget(id);
            engine->unload(id);
            try {
                return store.remove(id);
            } catch (...) {
                return std::int64_t{0};
            }
        },
        [this, id, done](JobResult<std::int64_t> &result) {
            // Zero covers both a failed removal, caught in the job, and an exception from one of
            // the calls before it. The statuses and verifications are cleared in either case.
            const std::int64_t freed = result.value.value_or(0);
            m_statuses.erase(id);
            Q_EMIT statusesChanged();
            m_verifications.erase(id);
            Q_EMIT verificationsChanged();
            // The future waits for the refresh, so a caller reading the installed list afterwards
            // sees it without the removed model.
            afterFinish(refreshInstalled(), *this, [done, freed] { done.finish(freed); });
        });
    return done.future();
}

QFuture<std::int64_t> LocalModels::removeLeftovers() {
    const Completion<std::int64_t> done;
    m_tasks->run<std::int64_t>(
        [store = m_modelStore](std::stop_token) { return store.removeUnlisted(); },
        [this, done](JobResult<std::int64_t> &result) {
            const std::int64_t freed = result.value.value_or(0);
            afterFinish(refreshInstalled(), *this, [done, freed] { done.finish(freed); });
        });
    return done.future();
}

QFuture<void> LocalModels::removeImported(const std::string &id) {
    const Completion<void> done;
    // Captures by value because it may run long after this method has returned. Both paths below
    // share it.
    const auto dropCard = [this, id, done] {
        dropImported(id);
        Q_EMIT importedChanged();
        afterFinish(persistImported(), *this, [this, done] {
            rebuildRegistry();
            done.finish();
        });
    };
    // A status alone is enough, for example a download that is still under way, which remove()
    // then cancels before the card is dropped.
    if (isInstalled(*this, id) || m_statuses.contains(id)) {
        afterFinish(remove(id), *this, [dropCard](std::int64_t) { dropCard(); });
    } else {
        dropCard();
    }
    return done.future();
}

// The future finishes when the engine call has returned, with an empty result on success and the
// wrapped exception otherwise.
QFuture<LocalResult> LocalModels::load(const std::string &id, bool force) {
    const Completion<LocalResult> done;
    withOperation<bool>(
        id, LocalModelOperation::loading,
        [engine = m_engine, id, force](std::stop_token) {
            (void)engine->load(id, force);
            return true;
        },
        [done](JobResult<bool> &result) {
            done.finish(result.failure ? LocalResult(core::ZorvaError::wrap(result.failure))
                                       : std::nullopt);
        });
    return done.future();
}

QFuture<void> LocalModels::unload(const std::string &id) {
    const Completion<void> done;
    withOperation<bool>(
        id, LocalModelOperation::unloading,
        [engine = m_engine, id](std::stop_token) {
            engine->unload(id);
            return true;
        },
        [done](JobResult<bool> &) { done.finish(); });
    return done.future();
}

QFuture<void> LocalModels::unloadAll() {
    const Completion<void> done;
    // Uses afterWork because the call concerns no single id under which an operation could be
    // shown.
    afterWork([engine = m_engine] { engine->unloadAll(); },
              [done](const std::exception_ptr &) { done.finish(); });
    return done.future();
}

QFuture<std::optional<LocalLifecycleFailure>> LocalModels::makeActive(const std::string &id,
                                                                      bool stoppingGeneration) {
    const Completion<std::optional<LocalLifecycleFailure>> done;
    // With stoppingGeneration false, a running answer makes the engine refuse, which comes back
    // below as generationInProgress.
    const local::SwitchPolicy policy = stoppingGeneration
                                           ? local::SwitchPolicy::cancelRunningGeneration
                                           : local::SwitchPolicy::refuseWhileGenerating;
    withOperation<bool>(
        id, LocalModelOperation::switching,
        [engine = m_engine, id, policy](std::stop_token) {
            (void)engine->switchActive(id, policy, false);
            return true;
        },
        [this, done](JobResult<bool> &result) {
            if (!result.failure) {
                done.finish(std::nullopt);
                return;
            }
            try {
                // Rethrown to sort failures by type: a running generation gets its own case so the
                // caller can tell it from the rest, and everything else becomes a sentence.
                std::rethrow_exception(result.failure);
            } catch (const local::LocalEngineError &error) {
                if (error.errorCase() == local::LocalEngineError::Case::generationInProgress) {
                    // The error names the model that is answering, which need not be the one being
                    // switched to. Its id is used when no card is found.
                    const auto answering = card(*this, error.modelID());
                    done.finish(LocalLifecycleFailure::generationRunning(
                        answering ? answering->displayName : error.modelID()));
                } else {
                    done.finish(LocalLifecycleFailure::other(
                        error.errorDescription().value_or("The model could not be switched.")));
                }
            } catch (...) {
                done.finish(LocalLifecycleFailure::other(
                    core::ZorvaError::wrap(std::current_exception()).message()));
            }
        });
    return done.future();
}

// Used by reloadEach after a finished download. A model that is not loaded, or a snapshot that has
// not arrived yet, gives a finished future, so the chain moves on to the next id.
QFuture<void> LocalModels::reloadIfLoaded(const std::string &id) {
    const auto &snapshot = m_snapshot;
    if (!snapshot || !snapshot->isLoaded(id)) {
        return Completion<void>::ready();
    }
    const Completion<void> done;
    withOperation<bool>(
        id, LocalModelOperation::loading,
        [engine = m_engine, id](std::stop_token) {
            // Unloading first makes the following load start afresh instead of meeting the copy
            // already in memory.
            engine->unload(id);
            try {
                (void)engine->load(id, false);
            } catch (...) {
                // The model stays unloaded; the next use loads it.
            }
            return true;
        },
        [done](JobResult<bool> &) { done.finish(); });
    return done.future();
}

} // namespace zorva::ui
