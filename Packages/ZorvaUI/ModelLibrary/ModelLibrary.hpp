#pragma once

// The one object of the user interface that knows which models can be chosen now: the keyed
// cloud providers, the custom endpoints, the on-device models, favourites and recents.
//
// This header is the small core: the observed fields, one change signal each (emitted only when
// the new value differs), construction and load(). Each area's operations are free functions
// taking the library, declared in the area's own header: Selection/ModelSelection.hpp,
// Keys/ProviderKeys.hpp, Endpoints/CustomEndpoints.hpp.
//
// The form of an asynchronous operation: it starts on the GUI thread, runs keyring, store and
// network calls on the library's worker threads (blocking calls with a stop token), applies the
// result of each step on the GUI thread in order, and returns a QFuture finished on the GUI
// thread; continue it with `.then(context, ...)`. Dropping the library stops and joins its
// workers; the futures of unfinished operations then end cancelled. Small writes (recents,
// favourites, model-list caches) go through one serial writer, so the last value set is the
// one stored.

#include "ZorvaCore/Credentials/CredentialStore.hpp"
#include "ZorvaCore/Credentials/EndpointProfile.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Provider/ChatProvider.hpp"
#include "ZorvaUI/ModelLibrary/ProviderState.hpp"

#include <QFuture>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace zorva::persistence {
class ZorvaStore;
} // namespace zorva::persistence

namespace zorva::ui {

class Runner;
class RunnerScope;
struct LibraryAccess;

class ModelLibrary final : public QObject {
    Q_OBJECT

public:
    // Builds the adapter for a model reference; blocking, called on worker threads, may throw.
    using Resolve =
        std::function<std::shared_ptr<core::ChatProvider>(const core::ModelRef &, std::stop_token)>;
    using Providers = std::map<core::ProviderKind, ProviderState>;
    using EndpointModels = std::map<std::string, std::vector<core::ModelInfo>>;
    using EndpointErrors = std::map<std::string, core::ZorvaError>;

    // Reads nothing: a fresh state for each keyed kind, everything else empty.
    // Its jobs run on `runner`, which must outlive it.
    ModelLibrary(std::shared_ptr<persistence::ZorvaStore> store,
                 std::shared_ptr<core::CredentialStore> credentials, Resolve resolve,
                 Runner &runner, QObject *parent = nullptr);
    ~ModelLibrary() override;

    // Reads keys (their presence and masked form), cached lists, endpoints, favourites and
    // recents, each applied as soon as it has been read. Never fails: a failed read leaves its
    // default, and a keyring that cannot be read leaves `hasKey` false with its error in the
    // kind's `error`.
    QFuture<void> load();

    // Some model can be picked now.
    [[nodiscard]] bool hasAnyUsableModel() const;

    // One entry for each kind of core::cloudKeyed, never another.
    [[nodiscard]] const Providers &providers() const noexcept { return m_providers; }
    // In the store's order: name ignoring case, then identifier.
    [[nodiscard]] const std::vector<core::EndpointProfile> &endpoints() const noexcept {
        return m_endpoints;
    }
    [[nodiscard]] const EndpointModels &endpointModels() const noexcept { return m_endpointModels; }
    // The error of each endpoint's last failed listing (or unreadable key).
    [[nodiscard]] const EndpointErrors &endpointErrors() const noexcept { return m_endpointErrors; }
    [[nodiscard]] const std::vector<core::ModelInfo> &localModels() const noexcept {
        return m_localModels;
    }
    // ModelRef string forms.
    [[nodiscard]] const std::set<std::string> &favorites() const noexcept { return m_favorites; }
    // ModelRef string forms, most recent first.
    [[nodiscard]] const std::vector<std::string> &recents() const noexcept { return m_recents; }

    // The on-device state's one way in: the on-device models offered for chat.
    void setLocalModels(std::vector<core::ModelInfo> models);

    [[nodiscard]] const std::shared_ptr<persistence::ZorvaStore> &store() const noexcept {
        return m_store;
    }
    [[nodiscard]] const std::shared_ptr<core::CredentialStore> &credentials() const noexcept {
        return m_credentials;
    }
    [[nodiscard]] const Resolve &resolve() const noexcept { return m_resolve; }

    // Finishes once every small write queued before the call has been stored (or has failed).
    QFuture<void> writesSettled();

Q_SIGNALS:
    void providersChanged();
    void endpointsChanged();
    void endpointModelsChanged();
    void endpointErrorsChanged();
    void localModelsChanged();
    void favoritesChanged();
    void recentsChanged();

private:
    friend struct LibraryAccess;

    template <class T>
    void assign(T &field, T value, void (ModelLibrary::*changed)());
    // Changes one kind's entry; signals when the entry changed.
    void updateProvider(core::ProviderKind kind,
                        const std::function<void(ProviderState &)> &change);
    void setEndpoints(std::vector<core::EndpointProfile> endpoints);
    void setEndpointModels(EndpointModels models);
    void setEndpointErrors(EndpointErrors errors);
    void setFavorites(std::set<std::string> favorites);
    void setRecents(std::vector<std::string> recents);

    Providers m_providers;
    std::vector<core::EndpointProfile> m_endpoints;
    EndpointModels m_endpointModels;
    EndpointErrors m_endpointErrors;
    std::vector<core::ModelInfo> m_localModels;
    std::set<std::string> m_favorites;
    std::vector<std::string> m_recents;
    // Whether each endpoint has a stored key, as load() read it and the library's writes left
    // it; never the key.
    std::map<std::string, bool> m_endpointKeys;

    std::shared_ptr<persistence::ZorvaStore> m_store;
    std::shared_ptr<core::CredentialStore> m_credentials;
    Resolve m_resolve;
    // Last, so its threads are joined before anything they use goes.
    std::unique_ptr<RunnerScope> m_tasks;
};

} // namespace zorva::ui
