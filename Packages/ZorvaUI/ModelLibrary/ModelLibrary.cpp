/*
 * Holds in memory what can be chosen, and fills it from the keyring and the store. load() runs one
 * worker job that reads step by step and posts a closure to the GUI thread after each read. Those
 * closures go through updateProvider or the setters, which compare first, then store, then signal.
 * The worker itself touches none of the observed fields, so they need no lock. writesSettled()
 * relies on the serial queue instead, where its own job waits its turn.
 */
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"

#include "ZorvaCore/Credentials/CredentialAccount.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/ModelLibrary/CachedModels.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/ModelLibrary/Support/KeyReads.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <utility>

namespace zorva::ui {

using core::ProviderKind;

ModelLibrary::ModelLibrary(std::shared_ptr<persistence::ZorvaStore> store,
                           std::shared_ptr<core::CredentialStore> credentials, Resolve resolve,
                           Runner &runner, QObject *parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_credentials(std::move(credentials))
    , m_resolve(std::move(resolve))
    , m_tasks(std::make_unique<RunnerScope>(*this, runner)) {
    // updateProvider never inserts, so the entries made here fix which kinds the map can hold.
    for (const ProviderKind kind : core::cloudKeyed) {
        m_providers.emplace(kind, ProviderState{});
    }
}

ModelLibrary::~ModelLibrary() = default;

// Shared body of the setters below. The new value is in the field before the signal goes out, so a
// slot that reads the getter already sees it. An equal value returns early and wakes no observer.
template <class T>
void ModelLibrary::assign(T &field, T value, void (ModelLibrary::*changed)()) {
    if (field == value) {
        return;
    }
    field = std::move(value);
    Q_EMIT(this->*changed)();
}

// Runs `change` on a copy, so that the entry before and after can be compared as a whole; several
// fields changed in one call give one signal. A kind without an entry is ignored and `change` is
// not called.
void ModelLibrary::updateProvider(ProviderKind kind,
                                  const std::function<void(ProviderState &)> &change) {
    const auto entry = m_providers.find(kind);
    if (entry == m_providers.end()) {
        return;
    }
    ProviderState next = entry->second;
    change(next);
    if (next == entry->second) {
        return;
    }
    entry->second = std::move(next);
    Q_EMIT providersChanged();
}

void ModelLibrary::setEndpoints(std::vector<core::EndpointProfile> endpoints) {
    assign(m_endpoints, std::move(endpoints), &ModelLibrary::endpointsChanged);
}
void ModelLibrary::setEndpointModels(EndpointModels models) {
    assign(m_endpointModels, std::move(models), &ModelLibrary::endpointModelsChanged);
}
void ModelLibrary::setEndpointErrors(EndpointErrors errors) {
    assign(m_endpointErrors, std::move(errors), &ModelLibrary::endpointErrorsChanged);
}
void ModelLibrary::setLocalModels(std::vector<core::ModelInfo> models) {
    assign(m_localModels, std::move(models), &ModelLibrary::localModelsChanged);
}
void ModelLibrary::setFavorites(std::set<std::string> favorites) {
    assign(m_favorites, std::move(favorites), &ModelLibrary::favoritesChanged);
}
void ModelLibrary::setRecents(std::vector<std::string> recents) {
    assign(m_recents, std::move(recents), &ModelLibrary::recentsChanged);
}

bool ModelLibrary::hasAnyUsableModel() const {
    return !selectable(*this).empty();
}

// Queues a job that does nothing. The serial writer reaches it only after the writes queued
// earlier, so its completion marks them as done, whether they succeeded or not.
QFuture<void> ModelLibrary::writesSettled() {
    const Completion<void> done;
    m_tasks->runSerially<bool>([](std::stop_token) { return true; },
                               [done](JobResult<bool> &) { done.finish(); });
    return done.future();
}

QFuture<void> ModelLibrary::load() {
    const Completion<void> done;
    // A raw pointer is enough for the job: the scope joins its threads when it is destroyed, so no
    // job outlives it.
    RunnerScope *tasks = m_tasks.get();
    // Each read is applied as soon as it is done, so observers see the library fill in.
    tasks->run<bool>(
        [this, tasks, store = m_store, credentials = m_credentials](std::stop_token stop) {
            for (const ProviderKind kind : core::cloudKeyed) {
                // Checked once per kind, because the reads below block and joining the worker has
                // to wait for them.
                if (stop.stop_requested()) {
                    return false;
                }
                KeyPresence key =
                    readKeyPresence(*credentials, core::CredentialAccount::provider(kind), kind);
                auto cache =
                    librarySettings::readCache(*store, librarySettings::providerCache(kind));
                tasks->post([this, kind, key = std::move(key), cache = std::move(cache)] {
                    updateProvider(kind, [&](ProviderState &state) {
                        state.hasKey = key.hasKey;
                        state.maskedKey = key.maskedKey;
                        // A successful read does not clear an error that is already in the state.
                        if (key.error) {
                            state.error = key.error;
                        }
                        // Without a cached row the models and their date stay as they are, rather
                        // than being emptied.
                        if (cache) {
                            state.models = cache->models;
                            state.modelsFetchedAt = cache->fetchedAt;
                        }
                    });
                });
            }

            std::vector<core::EndpointProfile> endpoints;
            try {
                endpoints = persistence::endpoints(*store);
            } catch (...) {
                // No endpoints, and so no endpoint caches; favourites and recents still follow.
            }
            // Captured by copy, because the loop below still walks the list on the worker. This
            // closure is posted before those of the single endpoints, so clearing the key map
            // cannot wipe their entries.
            tasks->post([this, endpoints] {
                m_endpointKeys.clear();
                setEndpoints(endpoints);
            });
            for (const auto &profile : endpoints) {
                if (stop.stop_requested()) {
                    return false;
                }
                auto cache =
                    librarySettings::readCache(*store, librarySettings::endpointCache(profile.id));
                KeyPresence key =
                    readKeyPresence(*credentials, core::CredentialAccount::endpoint(profile.id),
                                    ProviderKind::custom);
                tasks->post(
                    [this, id = profile.id, key = std::move(key), cache = std::move(cache)] {
                        m_endpointKeys[id] = key.hasKey;
                        if (cache) {
                            // The map is copied, changed and handed to the setter. Editing the
                            // field in place would make old and new compare equal, and no signal
                            // would follow. The errors below are handled the same way.
                            auto models = m_endpointModels;
                            models[id] = cache->models;
                            setEndpointModels(std::move(models));
                        }
                        if (key.error) {
                            auto errors = m_endpointErrors;
                            errors.insert_or_assign(id, *key.error);
                            setEndpointErrors(std::move(errors));
                        }
                    });
            }

            auto favorites = librarySettings::readTextList(*store, librarySettings::favorites);
            tasks->post([this, favorites = std::move(favorites)] {
                // Unlike a missing model cache, a missing list here replaces the current value
                // with an empty one. The set also drops duplicates from the stored text.
                setFavorites(favorites ? std::set<std::string>(favorites->begin(), favorites->end())
                                       : std::set<std::string>{});
            });
            auto recents = librarySettings::readTextList(*store, librarySettings::recents);
            tasks->post([this, recents = std::move(recents)] {
                setRecents(recents.value_or(std::vector<std::string>{}));
            });
            return true;
        },
        [done](JobResult<bool> &) { done.finish(); });
    return done.future();
}

} // namespace zorva::ui
