/*
 * Carries a confirmed deletion from its first step to its report, as chains of background jobs and
 * callbacks. startDeletion packs the app, the kind and a guarded page pointer into one shared run
 * and picks the chain, which ends in finish or in fail. deleteModels and deleteKeys are chains of
 * their own that answer with a future; they serve their own kinds and, one after the other, the
 * erasing of everything. Steps that depend on each other are nested in callbacks, so the nesting
 * is the order. The AppModel is held by plain pointer and must exist whenever a callback runs; the
 * page need not.
 */
#include "ZorvaUI/Lab/SettingsLab/DataDeletion.hpp"

#include "ZorvaCore/Credentials/CredentialStore.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaPersistence/Attachments/AttachmentStore.hpp"
#include "ZorvaPersistence/Export/DataControls.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/App/ExportSweeper.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/Chat/Composer/ComposerDrafts.hpp"
#include "ZorvaUI/Lab/SettingsLab/DataControlsController.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/ModelLibrary/Endpoints/CustomEndpoints.hpp"
#include "ZorvaUI/ModelLibrary/Keys/ProviderKeys.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/LatestWrites.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zorva::ui {
namespace {

using Kind = DataControlsKind;
using ToastKind = design::Toast::Kind;

// Marks the accounts that belong to endpoints. What follows it is the id the library is asked
// about: "endpoint.lab" gives "lab".
constexpr std::string_view endpointAccountPrefix = "endpoint.";

// Wrapping first means that an exception of any type gives a text to show.
QString failureMessage(const std::exception_ptr &failure) {
    return QString::fromStdString(core::ZorvaError::wrap(failure).message());
}

// Runs `step(index, next)` for each index in order, each after the previous called `next`,
// then `done`.
void inOrder(std::size_t count, std::function<void(std::size_t, std::function<void()>)> step,
             std::function<void()> done) {
    // Each continuation holds the loop by shared_ptr, which keeps step and done alive after
    // inOrder has returned and while a step waits for its job. The loop does not store a
    // continuation itself, so there is no cycle and it is freed with the last one. A step that
    // drops next without calling it ends the sequence, and done does not run.
    struct Loop {
        std::size_t count;
        std::function<void(std::size_t, std::function<void()>)> step;
        std::function<void()> done;
        void from(const std::shared_ptr<Loop> &self, std::size_t index) {
            // A count of 0 goes straight to done, so an empty list still completes its chain. With
            // a count of 2 the calls are step 0, step 1, then done at index 2.
            if (index >= count) {
                done();
                return;
            }
            step(index, [self, index] { self->from(self, index + 1); });
        }
    };
    auto loop = std::make_shared<Loop>(Loop{count, std::move(step), std::move(done)});
    loop->from(loop, 0);
}

// What one pass over the keyring's accounts left.
struct AccountRemoval {
    KeyDeletion keys;
    // Ids with the prefix cut off, only for accounts whose removal went through; deleteKeys has
    // the library look at these again.
    std::vector<std::string> endpointsRemoved;
};

// Each account has its own try, so one that cannot be removed does not hold back the rest: of
// three accounts where the second throws, removed is 2 and stayed is 1.
AccountRemoval removeAccounts(core::CredentialStore &credentials,
                              const std::vector<std::string> &accounts) {
    AccountRemoval out;
    for (const std::string &account : accounts) {
        try {
            credentials.removeSecret(account);
            ++out.keys.removed;
            if (account.starts_with(endpointAccountPrefix)) {
                out.endpointsRemoved.push_back(account.substr(endpointAccountPrefix.size()));
            }
        } catch (...) {
            ++out.keys.stayed;
            // Only the first failure's text is kept; later ones just add to the count.
            if (out.keys.message.isEmpty()) {
                out.keys.message = failureMessage(std::current_exception());
            }
        }
    }
    return out;
}

// A run of one kind, shared by its steps.
struct DeletionRun {
    AppModel *app;
    Kind kind;
    // Null once the page is destroyed, so finish and fail test it before use while the run itself
    // carries on.
    QPointer<DataControlsController> page;
};
using Run = std::shared_ptr<const DeletionRun>;

// The common ending: the storage figures, the page idle, for everything the chat tab and
// onboarding, then the toast.
void finish(const Run &run, QString report, ToastKind toast) {
    // Measured here, after the kind's own deletion, so the figures describe what is left.
    run->app->jobs().run<persistence::StorageUsage>(
        [store = run->app->sharedStore()](std::stop_token) {
            return persistence::storageUsage(*store);
        },
        [run, report = std::move(report), toast](JobResult<persistence::StorageUsage> &result) {
            // Stays empty when the measuring failed. The page is still told that the run is over,
            // only without figures.
            std::optional<persistence::StorageUsage> storage;
            if (result.value) {
                storage = *result.value;
            }
            if (run->page) {
                run->page->finishDeletion(report, storage);
            }
            if (run->kind == Kind::everything) {
                run->app->setTab(AppTab::chat);
                run->app->setOnboardingDone(false);
            }
            // Last, so that the screen it is shown on is the one the user is taken to.
            show(*run->app, report, toast);
        });
}

// A failure that ends the run; one that removed part of the kind also toasts.
void fail(const Run &run, DeletionFailure failure) {
    // The toast reads the message before the failure is moved to the page below, so this order has
    // to stay.
    if (failure.partial) {
        show(*run->app, failure.message, ToastKind::error);
    }
    if (run->page) {
        run->page->failDeletion(std::move(failure));
    }
}

// Compacts, ignoring the outcome, then finishes.
void compactThenFinish(const Run &run, QString report) {
    // By now the rows are gone, so a compaction that fails does not turn the run into a failed
    // one.
    run->app->jobs().runSerially<std::int64_t>(
        [store = run->app->sharedStore()](std::stop_token) { return persistence::compact(*store); },
        [run, report = std::move(report)](JobResult<std::int64_t> &) mutable {
            finish(run, std::move(report), ToastKind::success);
        });
}

// startDeletion sends every kind without a run of its own here. A new store kind therefore needs a
// case, or it falls through to the empty result and nothing is deleted.
persistence::DeletionResult storeDeletion(const persistence::ZorvaStore &store, Kind kind) {
    switch (kind) {
    case Kind::conversations:
        return persistence::deleteAllConversations(store);
    case Kind::attachments:
        return persistence::deleteAllAttachments(store);
    case Kind::documents:
        return persistence::deleteAllDocuments(store);
    case Kind::usage:
        return persistence::deleteAllUsage(store);
    case Kind::diagnostics:
        return persistence::deleteAllDiagnostics(store);
    case Kind::memories:
        return persistence::deleteAllMemory(store);
    case Kind::arena:
        return persistence::deleteAllArenaSessions(store);
    case Kind::agentRuns:
        return persistence::deleteAllAgentRuns(store);
    // These span more than one store call and have their own runs, so they do not arrive here
    // through startDeletion.
    case Kind::models:
    case Kind::keys:
    case Kind::everything:
        break;
    }
    return {};
}

// The store kinds and conversations: the deletion, for conversations the list read again,
// then the compaction and the ending.
void runStoreKind(const Run &run) {
    if (run->kind == Kind::conversations) {
        // Stopped and closed before the store is touched, the unsent drafts dropped with them.
        closeChat(*run->app);
        ComposerDrafts::shared(*run->app).forgetAll();
    }
    // The job is given the store and the kind rather than the run, so it touches neither the
    // AppModel nor the page off the GUI thread.
    run->app->jobs().runSerially<persistence::DeletionResult>(
        [store = run->app->sharedStore(), kind = run->kind](std::stop_token) {
            return storeDeletion(*store, kind);
        },
        [run](JobResult<persistence::DeletionResult> &result) {
            if (result.failure) {
                // Rethrown to tell the cases apart by type. A StoreErasedError means the rows are
                // already gone, so the message opens with what was deleted and the failure is
                // partial; anything else is reported as not partial.
                try {
                    std::rethrow_exception(result.failure);
                } catch (const persistence::StoreErasedError &erased) {
                    // The rows went; what followed them did not.
                    const bool checkpoints =
                        erased.step() == persistence::StoreErasedError::Step::savedCheckpoints;
                    fail(run, DeletionFailure{describe(erased.erased(), noun(run->kind)) +
                                                  (checkpoints
                                                       ? QStringLiteral(" Their saved checkpoints "
                                                                        "could not be deleted: ")
                                                       : QStringLiteral(" The database file could "
                                                                        "not be cleaned: ")) +
                                                  failureMessage(erased.cause()),
                                              true});
                } catch (...) {
                    fail(run, DeletionFailure{failureMessage(std::current_exception()), false});
                }
                return;
            }
            QString report = describe(*result.value, noun(run->kind));
            // Only conversations have a list in the app to read again. That comes before the
            // compaction, so the list does not wait for it to catch up with the store.
            if (run->kind != Kind::conversations) {
                compactThenFinish(run, std::move(report));
                return;
            }
            afterFinish(reloadConversations(*run->app), *run->app,
                        [run, report = std::move(report)]() mutable {
                            compactThenFinish(run, std::move(report));
                        });
        });
}

// The future of deleteModels carries no failure, so the callback takes the plain value and there
// is no branch to fail. With keep, whatever the models listing skipped stays on disk.
void runModels(const Run &run) {
    afterFinish(
        deleteModels(*run->app, ModelLeftovers::keep), *run->app,
        [run](ModelDeletion models) { finish(run, modelsReport(models), ToastKind::success); });
}

// The callback takes the future and not its value, because deleteKeys can fail and the exception
// only surfaces when the future is read.
void runKeys(const Run &run) {
    afterFinish(deleteKeys(*run->app), *run->app, [run](QFuture<KeyDeletion> done) {
        KeyDeletion keys;
        try {
            // Rethrows the failure to list the accounts. No key had been touched at that point,
            // hence the false for partial below.
            done.waitForFinished();
            keys = done.result();
        } catch (...) {
            fail(run, DeletionFailure{failureMessage(std::current_exception()), false});
            return;
        }
        // One key left behind is enough: 4 removed and 1 stayed ends in fail, with the report as
        // its message, and not in finish.
        if (keys.stayed > 0) {
            fail(run, DeletionFailure{keysReport(keys), true});
            return;
        }
        finish(run, keysReport(keys), ToastKind::success);
    });
}

// What erasing everything gathers on its way to the report.
struct Erase {
    persistence::DeletionResult erased;
    ErasedCopies copies;
    ModelDeletion models;
    KeyDeletion keys;
    EraseWarnings warnings;
};

// The store's erasure and then the copies beside it. A failure before the erase commits is
// thrown and removes nothing; a failure of the compaction after it is a warning.
Erase eraseStore(const persistence::ZorvaStore &store) {
    Erase out;
    // Counted before the erase, to be compared with the count after it.
    const auto unfinished = static_cast<std::int64_t>(store.blobs().temporaryFiles().size());
    try {
        // Only StoreErasedError is caught, as it says that the erase itself went through. Any
        // other exception leaves this function and ends the run in runEverything, before models or
        // keys are touched.
        out.erased = persistence::deleteEverything(store);
    } catch (const persistence::StoreErasedError &erased) {
        out.erased = erased.erased();
        out.warnings.compaction = failureMessage(erased.cause());
    }
    // Also reached after a caught StoreErasedError, so the copies beside the store go even when
    // the tidying after the erase did not work.
    const persistence::SetAsideRemoval setAside = persistence::removeSetAsideDatabases(store);
    out.copies.setAsideDatabases = setAside.databases;
    out.copies.setAsideBytes = setAside.bytes;
    // The number of unfinished files that went: 5 before and 1 after give 4. New files may appear
    // meanwhile, so 2 before and 3 after would give -1, which is raised to 0.
    out.copies.unfinishedAttachments = std::max<std::int64_t>(
        unfinished - static_cast<std::int64_t>(store.blobs().temporaryFiles().size()), 0);
    return out;
}

// Steps 8 to 12, once the keys are done.
void finishEverything(const Run &run, const std::shared_ptr<Erase> &erase) {
    // The library is loaded only after the keys are gone, since an earlier load would pick up
    // state that is about to be removed. The report waits for both this and the conversation list.
    AppModel &app = *run->app;
    afterFinish(app.library().load(), app, [run, erase] {
        afterFinish(reloadConversations(*run->app), *run->app, [run, erase] {
            run->app->setAppLockEnabled(false);
            run->app->setAppearance(std::nullopt);
            // Keys left behind, or accounts that could not be listed, colour the toast as an
            // error, yet the run still ends in finish, so the move to the chat tab and onboarding
            // happens all the same. A compaction warning alone keeps the success toast.
            const bool keysLeft = erase->keys.stayed > 0 || erase->warnings.keys.has_value();
            finish(run,
                   everythingReport(erase->erased, erase->models, erase->keys, erase->copies,
                                    erase->warnings),
                   keysLeft ? ToastKind::error : ToastKind::success);
        });
    });
}

// Steps 4 to 7, once the store is erased: nothing fails the run from here on.
void afterErase(const Run &run, const std::shared_ptr<Erase> &erase) {
    AppModel &app = *run->app;
    // The consent lives both in the model and in a settings row, so each is cleared.
    app.setUploadConsent({});
    app.jobs().write([store = app.sharedStore()] {
        persistence::removeSetting(*store, "privacy.uploadConsent");
    });
    erase->copies.exports = ExportSweeper::sweepClosing({});
    // Unlike the run for models alone, this one also takes what the listing skipped.
    afterFinish(deleteModels(app, ModelLeftovers::remove), app, [run, erase](ModelDeletion models) {
        erase->models = models;
        afterFinish(deleteKeys(*run->app), *run->app, [run, erase](QFuture<KeyDeletion> done) {
            try {
                done.waitForFinished();
                erase->keys = done.result();
            } catch (...) {
                // A warning and not a failure, because the store has already been erased. The key
                // counts keep their defaults.
                erase->warnings.keys = failureMessage(std::current_exception());
            }
            finishEverything(run, erase);
        });
    });
}

void runEverything(const Run &run) {
    AppModel &app = *run->app;
    // The open chat, the drafts and the path are let go before the first job starts, so that none
    // of them still refers to rows about to be erased.
    closeChat(app);
    ComposerDrafts::shared(app).forgetAll();
    app.setChatPath({});
    // Local models are unloaded before their files are deleted later in the run. The callback
    // ignores the future it is given, so the outcome of unloading does not decide whether the
    // erase goes ahead.
    afterFinish(app.local().unloadAll(), app, [run](QFuture<void>) {
        // A setting still queued would write its row back after the erase.
        LatestWrites::of(*run->app).dropQueued();
        // Submitted in the same callback as the drop above, so no GUI event can queue another
        // setting in between.
        run->app->jobs().runSerially<Erase>(
            [store = run->app->sharedStore()](std::stop_token) { return eraseStore(*store); },
            [run](JobResult<Erase> &result) {
                if (result.failure) {
                    fail(run, DeletionFailure{failureMessage(result.failure), false});
                    return;
                }
                // Moved into shared ownership because the remaining steps outlive this callback
                // and each adds its part of the report.
                afterErase(run, std::make_shared<Erase>(std::move(*result.value)));
            });
    });
}

} // namespace

QFuture<ModelDeletion> deleteModels(AppModel &app, ModelLeftovers leftovers) {
    // Copied into the callbacks; the last of them completes it, long after the future has been
    // returned to the caller.
    const Completion<ModelDeletion> done;
    AppModel *model = &app;
    app.jobs().run<std::vector<std::string>>(
        [store = app.local().modelStore()](std::stop_token) {
            std::vector<std::string> ids;
            for (const auto &installed : store.models()) {
                ids.push_back(installed.id());
            }
            return ids;
        },
        [model, leftovers, done](JobResult<std::vector<std::string>> &listed) {
            // A listing that fails counts as no models. The chain then still runs to its end, and
            // with remove it still clears the folders.
            auto ids = std::make_shared<std::vector<std::string>>(
                listed.value ? std::move(*listed.value) : std::vector<std::string>{});
            // Each removal adds to this sum, and the counting job reads it only after the last
            // removal, so the two do not overlap.
            auto freed = std::make_shared<std::int64_t>(0);
            inOrder(
                ids->size(),
                [model, ids, freed](std::size_t index, std::function<void()> next) {
                    afterFinish(model->local().remove((*ids)[index]), *model,
                                [freed, next = std::move(next)](std::int64_t bytes) {
                                    *freed += bytes;
                                    next();
                                });
                },
                [model, ids, freed, leftovers, done] {
                    model->jobs().run<ModelDeletion>(
                        [store = model->local().modelStore(), ids, freed,
                         leftovers](std::stop_token) {
                            ModelDeletion out;
                            for (const std::string &id : *ids) {
                                // Taken as left until the store says otherwise, so a model whose
                                // check throws counts as stayed.
                                bool left = true;
                                try {
                                    left = store.hasFolders(id);
                                } catch (...) {
                                }
                                // Raises whichever count applies: three ids of which one still has
                                // folders give removed 2 and stayed 1.
                                ++(left ? out.stayed : out.removed);
                            }
                            out.bytesFreed = *freed;
                            // Comes after the counting, so it changes the bytes and not the
                            // counts: 500 bytes from the models and 200 from leftovers give 700.
                            if (leftovers == ModelLeftovers::remove) {
                                out.bytesFreed += store.removeAll();
                            }
                            return out;
                        },
                        [model, leftovers, done](JobResult<ModelDeletion> &counted) {
                            const ModelDeletion out = counted.value.value_or(ModelDeletion{});
                            // With remove, the job above cleared folders directly through the
                            // store, so the installed list is refreshed before the caller hears
                            // that the work is done.
                            if (leftovers == ModelLeftovers::keep) {
                                done.finish(out);
                                return;
                            }
                            afterFinish(model->local().refreshInstalled(), *model,
                                        [done, out] { done.finish(out); });
                        });
                });
        });
    return done.future();
}

QFuture<KeyDeletion> deleteKeys(AppModel &app) {
    const Completion<KeyDeletion> done;
    AppModel *model = &app;
    app.jobs().run<std::vector<std::string>>(
        [credentials = app.credentials()](std::stop_token) { return credentials->accounts(); },
        [model, done](JobResult<std::vector<std::string>> &listed) {
            // The listing comes first, so failing here leaves every key in place.
            if (listed.failure) {
                done.fail(listed.failure);
                return;
            }
            // Listed before the providers' keys go and not read again, so the pass over the
            // accounts covers those too and the final counts include them.
            auto accounts = std::make_shared<std::vector<std::string>>(std::move(*listed.value));
            auto keyed = std::make_shared<std::vector<core::ProviderKind>>();
            // Only providers the library knows to have a key go through it. A key it does not know
            // of is still met as a listed account further down.
            for (const core::ProviderKind kind : core::cloudKeyed) {
                const auto state = model->library().providers().find(kind);
                if (state != model->library().providers().end() && state->second.hasKey) {
                    keyed->push_back(kind);
                }
            }
            inOrder(
                keyed->size(),
                [model, keyed](std::size_t index, std::function<void()> next) {
                    // Nothing is counted here; the callback merely moves on, and the totals come
                    // from the pass over the accounts.
                    afterFinish(removeKey(model->library(), (*keyed)[index]), *model,
                                [next = std::move(next)] { next(); });
                },
                [model, accounts, done] {
                    model->jobs().run<AccountRemoval>(
                        [credentials = model->credentials(), accounts](std::stop_token) {
                            return removeAccounts(*credentials, *accounts);
                        },
                        [model, done](JobResult<AccountRemoval> &removal) {
                            auto removed = std::make_shared<AccountRemoval>(
                                removal.value ? std::move(*removal.value) : AccountRemoval{});
                            // The accounts were removed directly in the credential store, past the
                            // library, so it has to ask again about each endpoint. The counts are
                            // handed over only when the last answer is in.
                            inOrder(
                                removed->endpointsRemoved.size(),
                                [model, removed](std::size_t index, std::function<void()> next) {
                                    afterFinish(askEndpointHasKey(model->library(),
                                                                  removed->endpointsRemoved[index]),
                                                *model, [next = std::move(next)] { next(); });
                                },
                                [removed, done] { done.finish(removed->keys); });
                        });
                });
        });
    return done.future();
}

void startDeletion(AppModel &app, DataControlsKind kind, QPointer<DataControlsController> page) {
    // Every callback of the run shares this one const object, which is freed when the last of them
    // is.
    const auto run = std::make_shared<const DeletionRun>(DeletionRun{&app, kind, std::move(page)});
    switch (kind) {
    case Kind::models:
        runModels(run);
        return;
    case Kind::keys:
        runKeys(run);
        return;
    case Kind::everything:
        runEverything(run);
        return;
    default:
        runStoreKind(run);
        return;
    }
}

} // namespace zorva::ui
