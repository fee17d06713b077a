/*
 * Stores, replaces and removes provider keys, and refreshes each provider's status and model list.
 * Setting a key stores it and then refreshes; if the provider answers that it is unauthorized and
 * a different key was there before, the previous key is stored again and refreshed in turn. Jobs
 * do the blocking work, while the provider's state is changed in posted functions and completions.
 * The steps are chained through callbacks, and the future-returning functions wrap those chains.
 * Stale lists are refreshed one after another, providers first and then endpoints.
 */
#include "ZorvaUI/ModelLibrary/Keys/ProviderKeys.hpp"

#include "ZorvaCore/Credentials/CredentialAccount.hpp"
#include "ZorvaCore/Errors/Redactor.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/ModelLibrary/CachedModels.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/KeyReads.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"
#include "ZorvaUI/ModelLibrary/Support/RefreshSteps.hpp"
#include "ZorvaUI/Shared/Completion.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

namespace zorva::ui {

using core::ConnectionStatus;
using core::ProviderKind;
using core::ZorvaError;

namespace {

using Done = std::function<void(std::optional<ConnectionStatus>)>;

constexpr std::string_view keptPreviousKey =
    "The provider rejected the new key, so the previous key was kept.";
// Ends with a colon and a space because the keyring's own message is appended.
constexpr std::string_view previousNotRestored =
    "The provider rejected the new key, and the previous key could not be stored again: ";

// Gives a failure the same shape as a verification result, stamped with the current time.
ConnectionStatus failedStatus(const ZorvaError &error) {
    return ConnectionStatus{false, error.message(), std::nullopt, std::nullopt, core::now()};
}

// Overwrites a key before its memory is given back.
void forget(std::optional<std::string> &key) {
    if (key) {
        std::fill(key->begin(), key->end(), '\0');
        key.reset();
    }
}

// What storing a key left behind for the rest of setKey.
struct StoredKey {
    // The new key's mask, shown once the key is stored.
    std::string maskedKey;
    // Kept only until it is stored again: a previous key that differs from the new one.
    std::optional<std::string> previous;
    // Outlives the key it was made from: the job wipes the previous key before the completion
    // needs its mask.
    std::optional<std::string> previousMasked;
};

// Needs stored->previous to be set. Whether or not the key can be put back, the caller gets a
// failed status, because the new key was rejected either way.
void restorePrevious(ModelLibrary &library, ProviderKind kind,
                     const std::shared_ptr<StoredKey> &stored,
                     const Completion<std::optional<ConnectionStatus>> &done) {
    ModelLibrary *owner = &library;
    LibraryAccess::tasks(library).run<bool>(
        [credentials = library.credentials(), account = core::CredentialAccount::provider(kind),
         stored](std::stop_token) {
            // The key is wiped on both paths, so no copy stays in the shared record after the
            // attempt.
            try {
                credentials->setSecret(*stored->previous, account);
            } catch (...) {
                forget(stored->previous);
                throw;
            }
            forget(stored->previous);
            return true;
        },
        [owner, kind, stored, done](JobResult<bool> &result) {
            if (result.failure) {
                // The rejected key is the one stored: its mask stays, and the failure says so.
                const ZorvaError error = ZorvaError::unauthorized(
                    std::string(previousNotRestored) + ZorvaError::wrap(result.failure).message());
                LibraryAccess::updateProvider(*owner, kind,
                                              [&](ProviderState &state) { state.error = error; });
                done.finish(failedStatus(error));
                return;
            }
            // The mask changes only now that the previous key is really the stored one again.
            LibraryAccess::updateProvider(*owner, kind, [&](ProviderState &state) {
                state.maskedKey = stored->previousMasked;
            });
            // The refresh brings status and models back in line with the previous key. It also
            // clears the error when it starts, so the message about the rejected key can be set
            // only after it ends.
            refreshThen(*owner, kind, [owner, kind, done](std::optional<ConnectionStatus>) {
                const ZorvaError error = ZorvaError::unauthorized(std::string(keptPreviousKey));
                LibraryAccess::updateProvider(*owner, kind,
                                              [&](ProviderState &state) { state.error = error; });
                done.finish(failedStatus(error));
            });
        });
}

} // namespace

// Verifies the key, then lists the models, publishing each result as soon as it is there. Without
// a key, done is called at once with no status; otherwise it gets the verified or failed status
// once isLoading has been cleared.
void refreshThen(ModelLibrary &library, ProviderKind kind, Done done) {
    const auto entry = library.providers().find(kind);
    if (entry == library.providers().end() || !entry->second.hasKey) {
        done(std::nullopt);
        return;
    }
    // Clearing the error here means that one found afterwards belongs to this refresh, which
    // setKey depends on to recognise a rejected key.
    LibraryAccess::updateProvider(library, kind, [](ProviderState &state) {
        state.isLoading = true;
        state.error.reset();
    });
    ModelLibrary *owner = &library;
    RunnerScope *tasks = &LibraryAccess::tasks(library);
    tasks->run<ConnectionStatus>(
        [owner, tasks, kind, resolve = library.resolve(),
         store = library.store()](std::stop_token stop) {
            const auto provider = resolve(core::ModelRef(kind, "-"), stop);
            const ConnectionStatus status = provider->verify(stop);
            // Posted before listing begins, so the status can show while a slow list is still
            // loading.
            tasks->post([owner, kind, status] {
                LibraryAccess::updateProvider(*owner, kind,
                                              [&](ProviderState &state) { state.status = status; });
            });
            // Shared and constant, so the state update and the cache write use one list without
            // copying it between them.
            auto listed =
                std::make_shared<const std::vector<core::ModelInfo>>(provider->listModels(stop));
            const core::Date fetchedAt = core::now();
            tasks->post([owner, kind, listed, fetchedAt] {
                LibraryAccess::updateProvider(*owner, kind, [&](ProviderState &state) {
                    state.models = *listed;
                    state.modelsFetchedAt = fetchedAt;
                });
            });
            tasks->write([store, kind, listed] {
                persistence::setSetting(*store, librarySettings::providerCache(kind),
                                        CachedModels{core::now(), *listed});
            });
            return status;
        },
        [owner, kind, done = std::move(done)](JobResult<ConnectionStatus> &result) {
            try {
                // Rethrows the job's failure, which brings it to the handler below.
                const ConnectionStatus status = result.get();
                LibraryAccess::updateProvider(
                    *owner, kind, [](ProviderState &state) { state.isLoading = false; });
                done(status);
            } catch (...) {
                const ZorvaError error = ZorvaError::wrap(std::current_exception());
                const ConnectionStatus failed = failedStatus(error);
                // The models are not touched, so a list from an earlier refresh stays. A status
                // posted by a successful verification is replaced when the listing then fails.
                LibraryAccess::updateProvider(*owner, kind, [&](ProviderState &state) {
                    state.error = error;
                    state.status = failed;
                    state.isLoading = false;
                });
                done(failed);
            }
        });
}

QFuture<std::optional<ConnectionStatus>> refresh(ModelLibrary &library, ProviderKind kind) {
    const Completion<std::optional<ConnectionStatus>> done;
    refreshThen(library, kind,
                [done](std::optional<ConnectionStatus> status) { done.finish(std::move(status)); });
    return done.future();
}

// Starts the refreshes together, unlike refreshStaleLists, and finishes when the last one ends,
// whatever their results.
QFuture<void> refreshAllKeyed(ModelLibrary &library) {
    std::vector<ProviderKind> keyed;
    for (const ProviderKind kind : core::cloudKeyed) {
        const auto entry = library.providers().find(kind);
        if (entry != library.providers().end() && entry->second.hasKey) {
            keyed.push_back(kind);
        }
    }
    // With nothing to refresh no callback would run, and the future would stay unfinished.
    if (keyed.empty()) {
        return Completion<void>::ready();
    }
    const Completion<void> done;
    // Set to the full count before the first refresh starts: with three providers it goes 3, 2, 1,
    // 0, and the callback that reaches 0 finishes the future. It is a plain counter, so the
    // callbacks must share one thread.
    auto remaining = std::make_shared<std::size_t>(keyed.size());
    for (const ProviderKind kind : keyed) {
        refreshThen(library, kind, [remaining, done](std::optional<ConnectionStatus>) {
            if (--*remaining == 0) {
                done.finish();
            }
        });
    }
    return done.future();
}

// The status is absent when the kind is unknown or the key could not be stored, and then no
// refresh is made. Otherwise it tells how the new key fared with the provider.
QFuture<std::optional<ConnectionStatus>> setKey(ModelLibrary &library, const std::string &key,
                                                ProviderKind kind) {
    if (!library.providers().contains(kind)) {
        return Completion<std::optional<ConnectionStatus>>::ready(std::nullopt);
    }
    const Completion<std::optional<ConnectionStatus>> done;
    ModelLibrary *owner = &library;
    LibraryAccess::tasks(library).run<std::shared_ptr<StoredKey>>(
        [credentials = library.credentials(), account = core::CredentialAccount::provider(kind),
         key, kind](std::stop_token) {
            std::optional<std::string> previous;
            try {
                previous = credentials->secret(account);
            } catch (...) {
                // Without the previous key it could not be put back: replace nothing.
                throw keyReadError(kind, std::current_exception());
            }
            // Overwrites the old key, so the old one must have been read by now.
            credentials->setSecret(key, account);
            auto stored = std::make_shared<StoredKey>();
            stored->maskedKey = core::Redactor::mask(key);
            // The store keeps keys trimmed; the same key typed with spaces is the same key.
            if (previous && *previous != core::text::trimmed(key)) {
                // The mask is made first, because the next line moves the key away.
                stored->previousMasked = core::Redactor::mask(*previous);
                stored->previous = std::move(previous);
            }
            // Wipes the copy that was not handed on, as when the same key was entered again.
            forget(previous);
            return stored;
        },
        [owner, kind, done](JobResult<std::shared_ptr<StoredKey>> &result) {
            // The earlier hasKey and mask stay as they were, since the job did not report a stored
            // key.
            if (result.failure) {
                const ZorvaError error = ZorvaError::wrap(result.failure);
                LibraryAccess::updateProvider(*owner, kind,
                                              [&](ProviderState &state) { state.error = error; });
                done.finish(std::nullopt);
                return;
            }
            const std::shared_ptr<StoredKey> stored = *result.value;
            // Has to precede the refresh, which returns without doing anything while hasKey is
            // false.
            LibraryAccess::updateProvider(*owner, kind, [&](ProviderState &state) {
                state.hasKey = true;
                state.maskedKey = stored->maskedKey;
            });
            refreshThen(*owner, kind,
                        [owner, kind, stored, done](std::optional<ConnectionStatus> status) {
                            const auto &state = owner->providers().at(kind);
                            // Only an unauthorized answer counts as a rejection; after a network
                            // failure, for instance, the new key stays.
                            const bool rejected = state.error && state.error->errorCase() ==
                                                                     ZorvaError::Case::unauthorized;
                            // With no different previous key there is nothing to go back to, so
                            // even a rejected key stays stored with its error shown.
                            if (!stored->previous || !rejected) {
                                forget(stored->previous);
                                done.finish(std::move(status));
                                return;
                            }
                            restorePrevious(*owner, kind, stored, done);
                        });
        });
    return done.future();
}

// The future carries the error, or nothing when the key was removed.
QFuture<std::optional<ZorvaError>> removeKey(ModelLibrary &library, ProviderKind kind) {
    const Completion<std::optional<ZorvaError>> done;
    ModelLibrary *owner = &library;
    // On the writer, so no cache write queued before it lands after the removal.
    LibraryAccess::tasks(library).runSerially<bool>(
        [credentials = library.credentials(), store = library.store(), kind](std::stop_token) {
            // Outside the try block: if the keyring refuses, the job ends here and the cached list
            // stays along with the key.
            credentials->removeSecret(core::CredentialAccount::provider(kind));
            try {
                persistence::removeSetting(*store, librarySettings::providerCache(kind));
            } catch (...) {
                // A cache row left behind is read as the list of a kind without a key.
            }
            return true;
        },
        [owner, kind, done](JobResult<bool> &result) {
            if (result.failure) {
                const ZorvaError error = ZorvaError::wrap(result.failure);
                LibraryAccess::updateProvider(*owner, kind,
                                              [&](ProviderState &state) { state.error = error; });
                done.finish(error);
                return;
            }
            // Starting from a blank state drops the key's mask, status, models and error together.
            LibraryAccess::updateProvider(*owner, kind,
                                          [](ProviderState &state) { state = ProviderState{}; });
            done.finish(std::nullopt);
        });
    return done.future();
}

namespace {

// One day in seconds.
constexpr std::chrono::seconds staleAfter{86'400};

// A kind without a key is never stale. With one, an empty list or a missing fetch time is enough;
// otherwise a list exactly 86,400 seconds old still counts as fresh and one of 86,401 does not.
bool isStale(const ProviderState &state, core::Date now) {
    return state.hasKey && (state.models.empty() || !state.modelsFetchedAt ||
                            now - *state.modelsFetchedAt > staleAfter);
}

// Refreshes one endpoint at a time: the loop skips those that have a list, starts a refresh for
// the first that has none, and returns. The callback resumes at the next index, whether or not the
// refresh succeeded.
void refreshEndpointsFrom(ModelLibrary &library, std::shared_ptr<std::vector<std::string>> ids,
                          std::size_t index, const Completion<void> &done) {
    for (; index < ids->size(); ++index) {
        if (!library.endpointModels().contains((*ids)[index])) {
            ModelLibrary *owner = &library;
            refreshEndpointThen(library, (*ids)[index], [owner, ids, index, done](bool) {
                refreshEndpointsFrom(*owner, ids, index + 1, done);
            });
            return;
        }
    }
    done.finish();
}

// Works like refreshEndpointsFrom, with the callback carrying the walk on after each stale
// provider. The lookup throws for a missing kind, so the library must hold a state for each kind
// in cloudKeyed.
void refreshStaleFrom(ModelLibrary &library, std::size_t index, const Completion<void> &done) {
    for (; index < core::cloudKeyed.size(); ++index) {
        const ProviderKind kind = core::cloudKeyed[index];
        if (isStale(library.providers().at(kind), core::now())) {
            ModelLibrary *owner = &library;
            refreshThen(library, kind, [owner, index, done](std::optional<ConnectionStatus>) {
                refreshStaleFrom(*owner, index + 1, done);
            });
            return;
        }
    }
    // The identifiers are copied, so the index keeps its meaning if the endpoint list changes
    // between refreshes. One deleted meanwhile is reported as not listed and passed over.
    auto ids = std::make_shared<std::vector<std::string>>();
    for (const auto &profile : library.endpoints()) {
        ids->push_back(profile.id);
    }
    refreshEndpointsFrom(library, std::move(ids), 0, done);
}

} // namespace

// Finishes normally even when refreshes fail; their errors are found in the library's state.
QFuture<void> refreshStaleLists(ModelLibrary &library) {
    const Completion<void> done;
    refreshStaleFrom(library, 0, done);
    return done.future();
}

} // namespace zorva::ui
