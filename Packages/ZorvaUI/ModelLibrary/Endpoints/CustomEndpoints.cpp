/*
 * Saves, deletes and lists custom endpoints, keeping the library's endpoint list, model lists,
 * errors and key presence in step with the store and keyring. Blocking work goes to a job that
 * captures copies of what it needs; a second function then takes the job's result, updates the
 * library and finishes the caller's future. A successful save replaces the endpoint list first and
 * then refreshes the models, because the refresh looks the profile up in that list. Key presence
 * is remembered in a map, so asking for it costs no keyring call.
 */
#include "ZorvaUI/ModelLibrary/Endpoints/CustomEndpoints.hpp"

#include "ZorvaCore/Credentials/CredentialAccount.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Transport/URL.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/ModelLibrary/CachedModels.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"
#include "ZorvaUI/ModelLibrary/Support/RefreshSteps.hpp"
#include "ZorvaUI/Shared/Completion.hpp"

#include <algorithm>

namespace zorva::ui {

using core::EndpointProfile;
using core::ModelInfo;
using core::ProviderKind;

namespace {

// The pointer reaches into the library's own list and is good only until that list is replaced.
// Callers that start a job copy the profile first.
const EndpointProfile *findProfile(const ModelLibrary &library, const std::string &id) {
    const auto &endpoints = library.endpoints();
    const auto found = std::find_if(endpoints.begin(), endpoints.end(),
                                    [&](const EndpointProfile &p) { return p.id == id; });
    return found == endpoints.end() ? nullptr : &*found;
}

// An empty identifier counts as no default model.
bool hasDefaultModel(const EndpointProfile &profile) {
    return profile.defaultModelID && !profile.defaultModelID->empty();
}

// An absent part stays absent, so it equals only another absent part.
std::optional<std::string> lowercasedPart(const std::optional<std::string> &part) {
    return part ? std::optional(core::text::lowercased(*part)) : std::nullopt;
}

// What a save did to the stored key, for the presence the library keeps.
enum class KeyChange { none, stored, removed };

// What a successful save job hands to its completion.
struct Saved {
    KeyChange key = KeyChange::none;
    // Absent when re-reading the list failed.
    std::optional<std::vector<EndpointProfile>> endpoints;
};

// A failure of the save with what it had already done to the key.
struct SaveFailure {
    KeyChange key;
    std::exception_ptr failure;
};

} // namespace

// Only the identifier is known, so it doubles as the display name, text is the one capability
// claimed, and the source is marked as the user.
ModelInfo defaultModelDescription(const std::string &endpointID, const std::string &modelID) {
    return ModelInfo{.ref = core::ModelRef(ProviderKind::custom, modelID, endpointID),
                     .displayName = modelID,
                     .capabilities = {core::Capability::text},
                     .source = core::MetadataSource::user()};
}

// Paths are not compared: moving from one path to another on the same host keeps the origin, while
// changing port 8080 to 8081 does not. Text that does not parse matches nothing, not even itself,
// and saveEndpoint then treats the origin as changed.
bool sameOrigin(std::string_view a, std::string_view b) {
    const auto first = core::URL::parse(core::text::trimmed(a, core::text::TrimSet::blanks));
    const auto second = core::URL::parse(core::text::trimmed(b, core::text::TrimSet::blanks));
    if (!first || !second) {
        return false;
    }
    return lowercasedPart(first->scheme()) == lowercasedPart(second->scheme()) &&
           lowercasedPart(first->host()) == lowercasedPart(second->host()) &&
           first->port() == second->port();
}

// An endpoint that was neither asked about nor had its key changed has no entry, which reads as no
// key.
bool endpointHasKey(const ModelLibrary &library, const std::string &id) {
    const auto &keys = LibraryAccess::endpointKeys(library);
    const auto found = keys.find(id);
    return found != keys.end() && found->second;
}

QFuture<bool> askEndpointHasKey(ModelLibrary &library, const std::string &id) {
    const Completion<bool> done;
    ModelLibrary *owner = &library;
    LibraryAccess::tasks(library).run<bool>(
        [credentials = library.credentials(),
         account = core::CredentialAccount::endpoint(id)](std::stop_token) {
            const std::vector<std::string> accounts = credentials->accounts();
            // Binary search depends on accounts() returning its names in sorted order.
            return std::binary_search(accounts.begin(), accounts.end(), account);
        },
        [owner, id, done](JobResult<bool> &result) {
            // The map is left alone here, so an earlier answer survives a keyring that cannot be
            // read.
            if (result.failure) {
                done.finish(false);
                return;
            }
            LibraryAccess::endpointKeys(*owner)[id] = *result.value;
            done.finish(*result.value);
        });
    return done.future();
}

// Absent both when the reference names no endpoint and when the named one is not listed.
std::optional<std::string> endpointName(const ModelLibrary &library, const core::ModelRef &ref) {
    if (!ref.endpointID) {
        return std::nullopt;
    }
    const EndpointProfile *profile = findProfile(library, *ref.endpointID);
    return profile ? std::optional(profile->name) : std::nullopt;
}

// Calls done on each path: at once with false for an unlisted endpoint, otherwise from the job's
// completion after the library has been updated. Callers must therefore be ready for done to run
// before this returns.
void refreshEndpointThen(ModelLibrary &library, const std::string &id,
                         std::function<void(bool)> done) {
    const EndpointProfile *found = findProfile(library, id);
    if (found == nullptr) {
        done(false);
        return;
    }
    // Copied because the endpoint list may be replaced while the job runs.
    const EndpointProfile profile = *found;
    ModelLibrary *owner = &library;
    LibraryAccess::tasks(library).run<std::vector<ModelInfo>>(
        [resolve = library.resolve(), profile](std::stop_token stop) {
            // Listing concerns the endpoint and not one model, so "-" fills the model's place when
            // the profile names no default.
            const core::ModelRef ref(ProviderKind::custom,
                                     hasDefaultModel(profile) ? *profile.defaultModelID : "-",
                                     profile.id);
            auto listed = resolve(ref, stop)->listModels(stop);
            // A server that answers with an empty list still gets one selectable entry, and that
            // entry is cached like a listed one.
            if (listed.empty() && hasDefaultModel(profile)) {
                listed.push_back(defaultModelDescription(profile.id, *profile.defaultModelID));
            }
            return listed;
        },
        [owner, profile, done = std::move(done)](JobResult<std::vector<ModelInfo>> &result) {
            // Both maps are changed as copies and handed back whole through the setters.
            auto models = owner->endpointModels();
            auto errors = owner->endpointErrors();
            if (result.failure) {
                errors.insert_or_assign(profile.id, core::ZorvaError::wrap(result.failure));
                LibraryAccess::setEndpointErrors(*owner, std::move(errors));
                // A list shown earlier stays after a failure; the default model steps in only
                // where there was no list at all.
                if (!models.contains(profile.id) && hasDefaultModel(profile)) {
                    models[profile.id] = {
                        defaultModelDescription(profile.id, *profile.defaultModelID)};
                    LibraryAccess::setEndpointModels(*owner, std::move(models));
                }
                done(false);
                return;
            }
            // This must copy, because the cache write below moves the same list away.
            models[profile.id] = *result.value;
            LibraryAccess::setEndpointModels(*owner, std::move(models));
            errors.erase(profile.id);
            LibraryAccess::setEndpointErrors(*owner, std::move(errors));
            LibraryAccess::tasks(*owner).write(
                [store = owner->store(), id = profile.id, listed = std::move(*result.value)] {
                    persistence::setSetting(*store, librarySettings::endpointCache(id),
                                            CachedModels{core::now(), listed});
                });
            done(true);
        });
}

QFuture<bool> refreshEndpoint(ModelLibrary &library, const std::string &id) {
    const Completion<bool> done;
    refreshEndpointThen(library, id, [done](bool listed) { done.finish(listed); });
    return done.future();
}

// Validates first, then runs the key and store steps in one job, and finishes the future only
// after the following model listing has ended. The outcome of that listing does not change the
// outcome of the save.
QFuture<void> saveEndpoint(ModelLibrary &library, const EndpointProfile &profile,
                           const std::optional<std::string> &key) {
    const Completion<void> done;
    try {
        (void)profile.validated();
    } catch (...) {
        done.fail(std::current_exception());
        return done.future();
    }
    // An absent key and one of blanks both become empty, meaning that no new key was given.
    const std::string trimmedKey(core::text::trimmed(key.value_or("")));
    const EndpointProfile *listed = findProfile(library, profile.id);
    // A fallback for the job, copied now because the job must not read the library's list.
    const std::optional<EndpointProfile> listedProfile =
        listed ? std::optional(*listed) : std::nullopt;
    ModelLibrary *owner = &library;
    LibraryAccess::tasks(library).run<Saved>(
        [store = library.store(), credentials = library.credentials(), profile, trimmedKey,
         listedProfile](std::stop_token) {
            Saved saved;
            const std::string account = core::CredentialAccount::endpoint(profile.id);
            try {
                if (trimmedKey.empty()) {
                    // The stored profile, read now, decides where the key last went; the list
                    // in memory may be stale or not yet read.
                    std::optional<EndpointProfile> previous;
                    try {
                        previous = persistence::endpoint(*store, profile.id);
                    } catch (...) {
                        // Unreadable: the listed profile decides below.
                    }
                    if (!previous) {
                        previous = listedProfile;
                    }
                    // A new endpoint has no previous profile, so nothing is removed for it.
                    if (previous && !sameOrigin(previous->baseURL, profile.baseURL)) {
                        // A key that cannot be removed must not go with the endpoint to
                        // another host: the save stops here.
                        credentials->removeSecret(account);
                        saved.key = KeyChange::removed;
                    }
                }
                // The row is written before the new key, so a store failure leaves the keyring
                // without that key.
                persistence::saveEndpoint(*store, profile);
                if (!trimmedKey.empty()) {
                    credentials->setSecret(trimmedKey, account);
                    saved.key = KeyChange::stored;
                }
            } catch (...) {
                // The local result is lost when the job throws, so the key change travels inside
                // the exception. If the old key was removed and the row then failed to save, the
                // completion still learns that the key is gone.
                throw SaveFailure{saved.key, std::current_exception()};
            }
            try {
                saved.endpoints = persistence::endpoints(*store);
            } catch (...) {
                // Saved, but the list could not be read again: the one shown stays.
            }
            return saved;
        },
        [owner, id = profile.id, done](JobResult<Saved> &result) {
            auto &keys = LibraryAccess::endpointKeys(*owner);
            if (result.failure) {
                // Rethrowing is the way to get the SaveFailure back out of the exception pointer;
                // the caller then receives the failure it wraps.
                try {
                    std::rethrow_exception(result.failure);
                } catch (const SaveFailure &failure) {
                    // Storing is the last step that can fail, so a failure comes with either no
                    // change or a removal, never with a stored key.
                    if (failure.key == KeyChange::removed) {
                        keys[id] = false;
                    }
                    done.fail(failure.failure);
                }
                return;
            }
            const Saved &saved = *result.value;
            // With no change to the key, an earlier answer about it stays.
            if (saved.key != KeyChange::none) {
                keys[id] = saved.key == KeyChange::stored;
            }
            if (!saved.endpoints) {
                done.finish();
                return;
            }
            // Must come before the refresh, which would otherwise not find a newly added endpoint.
            LibraryAccess::setEndpoints(*owner, *saved.endpoints);
            refreshEndpointThen(*owner, id, [done](bool) { done.finish(); });
        });
    return done.future();
}

QFuture<void> deleteEndpoint(ModelLibrary &library, const std::string &id) {
    const Completion<void> done;
    ModelLibrary *owner = &library;
    // Run serially with the library's writes, so a cache write queued earlier cannot bring the row
    // back after its removal.
    LibraryAccess::tasks(library).runSerially<std::exception_ptr>(
        [store = library.store(), credentials = library.credentials(), id](std::stop_token) {
            // Each deletion is tried whatever became of the one before.
            try {
                persistence::deleteEndpoint(*store, id);
            } catch (...) {
                // The row left behind is listed no more: the list below drops it.
            }
            // Stays null when the key was removed; it is the one failure of the three that is
            // passed on.
            std::exception_ptr keyLeft;
            try {
                credentials->removeSecret(core::CredentialAccount::endpoint(id));
            } catch (...) {
                keyLeft = std::current_exception();
            }
            try {
                persistence::removeSetting(*store, librarySettings::endpointCache(id));
            } catch (...) {
                // A stale cached list is never read for an endpoint that is gone.
            }
            return keyLeft;
        },
        [owner, id, done](JobResult<std::exception_ptr> &keyLeft) {
            // Forgets the endpoint in its four places whether or not the key could be removed.
            auto endpoints = owner->endpoints();
            std::erase_if(endpoints, [&](const EndpointProfile &p) { return p.id == id; });
            LibraryAccess::setEndpoints(*owner, std::move(endpoints));
            auto models = owner->endpointModels();
            models.erase(id);
            LibraryAccess::setEndpointModels(*owner, std::move(models));
            auto errors = owner->endpointErrors();
            errors.erase(id);
            LibraryAccess::setEndpointErrors(*owner, std::move(errors));
            LibraryAccess::endpointKeys(*owner).erase(id);
            // A key the keyring kept is the caller's to report: the endpoint is gone all the same.
            if (keyLeft.value && *keyLeft.value) {
                // Reached only with a non-null exception, since a null one means the keyring let
                // the key go.
                done.fail(*keyLeft.value);
                return;
            }
            done.finish();
        });
    return done.future();
}

} // namespace zorva::ui
