#include "ZorvaUI/LocalModels/Operations/LocalModelOperations.hpp"

#include "ZorvaLocal/DownloadCoordinator/DownloadError.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngineError.hpp"
#include "ZorvaLocal/ModelCatalog/ModelPath.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/LocalModels/Queries/LocalQueries.hpp"
#include "ZorvaUI/LocalModels/Refresh/LocalRefresh.hpp"
#include "ZorvaUI/LocalModels/Support/LocalAccess.hpp"
#include "ZorvaUI/LocalModels/Support/LocalSupport.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/Completion.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace zorva::ui {

namespace {

using local::DownloadStatus;

// The one rule for a failure of the download coordinator.
core::ZorvaError downloadFailure(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const local::DownloadError &error) {
        return core::ZorvaError::local(error.errorDescription().value_or("The download failed."));
    } catch (...) {
        return core::ZorvaError::wrap(std::current_exception());
    }
}

std::string mirrorHost(const LocalModels &models) {
    const std::string &host = models.sourceSettings().officialMirrorHost;
    return host.empty() ? std::string("the maker\u2019s mirror") : host;
}

// Runs a blocking call with no result on a worker, then `finish(failure)` on the GUI thread.
template <class Call, class Finish>
void afterWork(LocalModels &models, Call call, Finish finish) {
    LocalAccess::tasks(models).run<bool>(
        [call = std::move(call)](std::stop_token) mutable {
            call();
            return true;
        },
        [finish = std::move(finish)](JobResult<bool> &result) mutable { finish(result.failure); });
}

// Runs a coordinator call that returns a first status; stores it under `id` on success.
template <class Job>
QFuture<LocalResult> startDownload(LocalModels &models, std::string id, Job job,
                                   std::function<void()> onSuccess = {}) {
    const Completion<LocalResult> done;
    LocalAccess::tasks(models).run<DownloadStatus>(
        std::move(job), [&models, id = std::move(id), done,
                         onSuccess = std::move(onSuccess)](JobResult<DownloadStatus> &result) {
            if (result.failure) {
                done.finish(downloadFailure(result.failure));
                return;
            }
            LocalAccess::putStatus(models, id, std::move(*result.value));
            if (onSuccess) {
                onSuccess();
            }
            done.finish(std::nullopt);
        });
    return done.future();
}

// Stores the imported cards; finishes once the write has been made (or has failed).
QFuture<void> persistImported(LocalModels &models) {
    const Completion<void> done;
    std::string text;
    try {
        text = encodeImportedCards(models.imported());
    } catch (...) {
        return Completion<void>::ready();
    }
    LocalAccess::tasks(models).runSerially<bool>(
        [store = models.settings(), text = std::move(text)](std::stop_token) {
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

void rebuildRegistry(LocalModels &models) {
    LocalAccess::setRegistry(models,
                             local::ModelRegistry(withImported(models.catalog(), models.imported()),
                                                  models.installed()));
    refreshReports(models);
}

void dropImported(LocalModels &models, const std::string &id) {
    auto &imported = LocalAccess::imported(models);
    std::erase_if(imported, [&](const local::LocalModelCard &card) { return card.id == id; });
}

// Runs a blocking engine call with `operation` shown under the id meanwhile.
template <class T, class Job, class Finish>
void withOperation(LocalModels &models, const std::string &id, LocalModelOperation operation,
                   Job job, Finish finish) {
    LocalAccess::putOperation(models, id, operation);
    LocalAccess::tasks(models).run<T>(
        std::move(job), [&models, id, finish = std::move(finish)](JobResult<T> &result) mutable {
            LocalAccess::removeOperation(models, id);
            finish(result);
        });
}

} // namespace

std::string importID(const LocalModels &models, const local::HubRepositoryInspection &inspection) {
    const std::string &name = inspection.name;
    if (!models.catalog().card(name) && local::ModelPath::isSafeID(name)) {
        return name;
    }
    return name + "-hub";
}

QFuture<LocalResult> importAndDownload(LocalModels &models, const local::LocalModelCard &card) {
    if (models.sourcePolicy() != local::ModelSourcePolicy::mirrorThenHub) {
        return Completion<LocalResult>::ready(core::ZorvaError::unsupported(
            "This app downloads models from " + mirrorHost(models) + " only."));
    }
    try {
        card.validate(true);
    } catch (...) {
        return Completion<LocalResult>::ready(core::ZorvaError::wrap(std::current_exception()));
    }
    dropImported(models, card.id);
    LocalAccess::imported(models).push_back(card);
    LocalAccess::importedChangedInPlace(models);
    const Completion<LocalResult> done;
    afterFinish(persistImported(models), models, [&models, card, done] {
        rebuildRegistry(models);
        afterFinish(download(models, card), models,
                    [done](LocalResult result) { done.finish(std::move(result)); });
    });
    return done.future();
}

QFuture<LocalResult> download(LocalModels &models, const local::LocalModelCard &card) {
    local::DownloadPlan plan =
        local::DownloadPlan::fromCard(card, models.sourcePolicy(), models.sourceSettings());
    if (plan.sources.empty()) {
        return Completion<LocalResult>::ready(core::ZorvaError::unsupported(
            "\u201C" + card.displayName + "\u201D is not hosted on " + mirrorHost(models) +
            ", and this app downloads models from there only."));
    }
    return startDownload(models, card.id,
                         [downloads = models.downloads(), plan = std::move(plan)](std::stop_token) {
                             return downloads->start(plan);
                         });
}

QFuture<void> pause(LocalModels &models, const std::string &id) {
    const Completion<void> done;
    afterWork(
        models, [downloads = models.downloads(), id] { downloads->pause(id); },
        [done](const std::exception_ptr &) { done.finish(); });
    return done.future();
}

QFuture<LocalResult> resume(LocalModels &models, const std::string &id) {
    const Completion<LocalResult> done;
    afterWork(
        models, [downloads = models.downloads(), id] { downloads->resume(id); },
        [done](const std::exception_ptr &failure) {
            done.finish(failure ? LocalResult(downloadFailure(failure)) : std::nullopt);
        });
    return done.future();
}

QFuture<void> cancel(LocalModels &models, const std::string &id) {
    const Completion<void> done;
    afterWork(
        models, [downloads = models.downloads(), id] { downloads->cancel(id); },
        [&models, id, done](const std::exception_ptr &) {
            LocalAccess::removeStatus(models, id);
            done.finish();
        });
    return done.future();
}

QFuture<LocalResult> update(LocalModels &models, const std::string &id) {
    const auto offer = models.updates().find(id);
    if (offer == models.updates().end()) {
        return Completion<LocalResult>::ready(
            core::ZorvaError::local("No update is offered for this model."));
    }
    return startDownload(models, id,
                         [downloads = models.downloads(), offer = offer->second](std::stop_token) {
                             return downloads->start(offer);
                         });
}

QFuture<local::InstalledVerification> verify(LocalModels &models, const std::string &id) {
    const Completion<local::InstalledVerification> done;
    withOperation<local::InstalledVerification>(
        models, id, LocalModelOperation::verifying,
        [downloads = models.downloads(), id](std::stop_token stop) {
            return downloads->verifyInstalled(id, stop);
        },
        [&models, id, done](JobResult<local::InstalledVerification> &result) {
            local::InstalledVerification verification;
            if (result.value) {
                verification = std::move(*result.value);
            } else {
                verification.id = id;
                verification.checkedAt = core::now();
            }
            LocalAccess::putVerification(models, id, verification);
            done.finish(std::move(verification));
        });
    return done.future();
}

QFuture<LocalResult> repair(LocalModels &models, const std::string &id) {
    return startDownload(
        models, id,
        [downloads = models.downloads(), id](std::stop_token) { return downloads->repair(id); },
        [&models, id] { LocalAccess::removeVerification(models, id); });
}

QFuture<std::int64_t> remove(LocalModels &models, const std::string &id) {
    const Completion<std::int64_t> done;
    LocalAccess::tasks(models).run<std::int64_t>(
        [downloads = models.downloads(), engine = models.engine(), store = models.modelStore(),
         id](std::stop_token) {
            downloads->cancel(id);
            downloads->forget(id);
            engine->unload(id);
            try {
                return store.remove(id);
            } catch (...) {
                return std::int64_t{0};
            }
        },
        [&models, id, done](JobResult<std::int64_t> &result) {
            const std::int64_t freed = result.value.value_or(0);
            LocalAccess::removeStatus(models, id);
            LocalAccess::removeVerification(models, id);
            afterFinish(refreshInstalled(models), models, [done, freed] { done.finish(freed); });
        });
    return done.future();
}

QFuture<std::int64_t> removeLeftovers(LocalModels &models) {
    const Completion<std::int64_t> done;
    LocalAccess::tasks(models).run<std::int64_t>(
        [store = models.modelStore()](std::stop_token) { return store.removeUnlisted(); },
        [&models, done](JobResult<std::int64_t> &result) {
            const std::int64_t freed = result.value.value_or(0);
            afterFinish(refreshInstalled(models), models, [done, freed] { done.finish(freed); });
        });
    return done.future();
}

QFuture<void> removeImported(LocalModels &models, const std::string &id) {
    const Completion<void> done;
    const auto dropCard = [&models, id, done] {
        dropImported(models, id);
        LocalAccess::importedChangedInPlace(models);
        afterFinish(persistImported(models), models, [&models, done] {
            rebuildRegistry(models);
            done.finish();
        });
    };
    if (isInstalled(models, id) || models.statuses().contains(id)) {
        afterFinish(remove(models, id), models, [dropCard](std::int64_t) { dropCard(); });
    } else {
        dropCard();
    }
    return done.future();
}

QFuture<LocalResult> load(LocalModels &models, const std::string &id, bool force) {
    const Completion<LocalResult> done;
    withOperation<bool>(
        models, id, LocalModelOperation::loading,
        [engine = models.engine(), id, force](std::stop_token) {
            (void)engine->load(id, force);
            return true;
        },
        [done](JobResult<bool> &result) {
            done.finish(result.failure ? LocalResult(core::ZorvaError::wrap(result.failure))
                                       : std::nullopt);
        });
    return done.future();
}

QFuture<void> unload(LocalModels &models, const std::string &id) {
    const Completion<void> done;
    withOperation<bool>(
        models, id, LocalModelOperation::unloading,
        [engine = models.engine(), id](std::stop_token) {
            engine->unload(id);
            return true;
        },
        [done](JobResult<bool> &) { done.finish(); });
    return done.future();
}

QFuture<void> unloadAll(LocalModels &models) {
    const Completion<void> done;
    afterWork(
        models, [engine = models.engine()] { engine->unloadAll(); },
        [done](const std::exception_ptr &) { done.finish(); });
    return done.future();
}

QFuture<std::optional<LocalLifecycleFailure>> makeActive(LocalModels &models, const std::string &id,
                                                         bool stoppingGeneration) {
    const Completion<std::optional<LocalLifecycleFailure>> done;
    const local::SwitchPolicy policy = stoppingGeneration
                                           ? local::SwitchPolicy::cancelRunningGeneration
                                           : local::SwitchPolicy::refuseWhileGenerating;
    withOperation<bool>(
        models, id, LocalModelOperation::switching,
        [engine = models.engine(), id, policy](std::stop_token) {
            (void)engine->switchActive(id, policy, false);
            return true;
        },
        [&models, done](JobResult<bool> &result) {
            if (!result.failure) {
                done.finish(std::nullopt);
                return;
            }
            try {
                std::rethrow_exception(result.failure);
            } catch (const local::LocalEngineError &error) {
                if (error.errorCase() == local::LocalEngineError::Case::generationInProgress) {
                    const auto answering = card(models, error.modelID());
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

QFuture<void> reloadIfLoaded(LocalModels &models, const std::string &id) {
    const auto &snapshot = models.snapshot();
    if (!snapshot || !snapshot->isLoaded(id)) {
        return Completion<void>::ready();
    }
    const Completion<void> done;
    withOperation<bool>(
        models, id, LocalModelOperation::loading,
        [engine = models.engine(), id](std::stop_token) {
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
