#pragma once

// The user-interface side of on-device models: owns the model store, the engine, the download
// coordinator and the Hub client, and keeps what they report as observed state for every
// screen. It is the only writer of the model library's on-device list.
//
// This header holds the observed fields, one change signal each (emitted only when the new value
// differs), construction and start(), and the members that write the fields: the refreshes,
// defined in Refresh/LocalRefresh.cpp, the operations that change models, defined in
// Operations/LocalModelOperations.cpp, and toggleFavorite(), defined with the queries. The
// read-only queries are free functions over the getters, declared in Queries/LocalQueries.hpp.
//
// Asynchronous operations take the model library's form: they start on the GUI thread, run
// store, engine, coordinator, file and network work on this object's worker threads, apply each
// step's result on the GUI thread in order and return a QFuture finished on the GUI thread
// (continue it with `.then(context, ...)`). The observers started by start() and every worker
// are owned: dropping the object stops and joins them, and unfinished futures end cancelled.

#include "ZorvaCore/Transport/HTTPTransport.hpp"
#include "ZorvaLocal/CompatibilityEngine/CompatibilityReport.hpp"
#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"
#include "ZorvaLocal/CompatibilityEngine/ModelMeasurement.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadCoordinator.hpp"
#include "ZorvaLocal/HubDiscovery/HubDiscovery.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngine.hpp"
#include "ZorvaLocal/ModelCatalog/ModelCatalog.hpp"
#include "ZorvaLocal/ModelRegistry/ModelRegistry.hpp"
#include "ZorvaLocal/ModelSourcePolicy/ModelSourcePolicy.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"
#include "ZorvaLocal/Providers/AppleFoundationProvider.hpp"
#include "ZorvaUI/LocalModels/Operations/LocalModelOperation.hpp"
#include "ZorvaUI/LocalModels/Operations/LocalModelOperations.hpp"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zorva::persistence {
class ZorvaStore;
} // namespace zorva::persistence

namespace zorva::local {
class DownloadTransport;
} // namespace zorva::local

namespace zorva::ui {

class Runner;
class RunnerScope;
class ModelLibrary;
struct LocalStateProbe;

// The shipped catalogue in the application's resources.
inline constexpr const char *bundledCatalogResource = ":/zorva/local/catalog.json";

// What the on-device state's construction takes besides the transport, the store and the
// source policy; the defaults are the application's.
struct LocalModelsOptions {
    // Empty: local::ModelStore::defaultRoot().
    std::filesystem::path modelsRoot{};
    // The mirror, Hub and catalogue addresses.
    local::ModelSourceSettings sourceSettings{};
    // The file the shipped catalogue is read from (a resource path or a file).
    QString bundledCatalog = QString::fromLatin1(bundledCatalogResource);
    local::LocalEngine::Environment engineEnvironment{};
    // Null: the coordinator's own foreground transport.
    std::shared_ptr<local::DownloadTransport> downloadTransport{};
    local::DownloadCoordinator::Configuration downloadConfiguration{};
};

// The services the on-device state is built over. Reading the device, making the models folder
// and opening the download session take a while, so a caller may make them on a worker.
struct LocalModelsServices {
    local::ModelSourcePolicy sourcePolicy;
    local::ModelSourceSettings sourceSettings;
    QString bundledCatalogPath;
    local::DeviceFacts device;
    // The processor as shown to people; empty when the system names none.
    std::string deviceName;
    std::shared_ptr<core::HTTPTransport> transport;
    std::shared_ptr<persistence::ZorvaStore> settings;
    local::ModelStore modelStore;
    std::shared_ptr<local::LocalEngine> engine;
    std::shared_ptr<local::DownloadCoordinator> downloads;
    local::HubDiscovery hub;
    local::AppleFoundationAvailability appleAvailability;
};

class LocalModels final : public QObject {
    Q_OBJECT

public:
    using Statuses = std::map<std::string, local::DownloadStatus>;
    using Reports = std::map<std::string, local::CompatibilityReport>;
    using Operations = std::map<std::string, LocalModelOperation>;
    using Verifications = std::map<std::string, local::InstalledVerification>;
    using Updates = std::map<std::string, local::ModelUpdate>;

    using Options = LocalModelsOptions;
    using Services = LocalModelsServices;

    // Builds the services over the models folder, creating it. Throws when the folder cannot be
    // located or made. Reads nothing else: every observed field has its initial value.
    LocalModels(std::shared_ptr<core::HTTPTransport> transport,
                std::shared_ptr<persistence::ZorvaStore> settings,
                local::ModelSourcePolicy sourcePolicy, Runner &runner, Options options = {},
                QObject *parent = nullptr);
    // Over services made beforehand, on any thread, by makeServices. Its jobs run on `runner`,
    // which must outlive it.
    LocalModels(Services services, Runner &runner, QObject *parent = nullptr);
    // The services the first constructor builds, with its failures; touches no Qt object.
    [[nodiscard]] static Services makeServices(std::shared_ptr<core::HTTPTransport> transport,
                                               std::shared_ptr<persistence::ZorvaStore> settings,
                                               local::ModelSourcePolicy sourcePolicy,
                                               Options options = {});
    ~LocalModels() override;
    LocalModels(const LocalModels &) = delete;
    LocalModels &operator=(const LocalModels &) = delete;

    // Once, after the library has loaded: reads the shipped and cached catalogues, imported
    // cards, favourites and the inference profile, restores interrupted downloads, starts the
    // engine's monitoring, refreshes the installed models and starts the three observers
    // (downloads, engine snapshots, benchmark rows). Never fails.
    QFuture<void> start(ModelLibrary &library);

    // ---- refreshes ----
    // Each starts on the GUI thread; the asynchronous ones read the disk, the store and the
    // network on the workers and finish their future on the GUI thread once every field has been
    // applied. None fails.

    // Re-reads installed models, disk figures, leftovers and offered updates, rebuilds the
    // registry and the reports, and hands the on-device model list to the library.
    QFuture<void> refreshInstalled();
    // Fetches the online catalogue once and merges it into the shipped one; a clean merge caches
    // the fetched file. Without a shipped catalogue nothing is fetched.
    QFuture<void> refreshCatalog();
    // Rebuilds the measurements from the stored benchmark rows, then the reports.
    QFuture<void> refreshMeasurements();
    // Recomputes the fit of every registry model with one device reading.
    void refreshReports();
    // The same against the given reading.
    void refreshReports(const local::ModelRegistry::DeviceContext &context);

    // Adds or removes the id, then stores the sorted set; a failed write leaves the set toggled.
    void toggleFavorite(const std::string &id);

    // ---- operations that change models ----
    // Imports, downloads, updates, file checks and repairs, removal, and loading, unloading and
    // switching in the engine. Each starts on the GUI thread, keeps the observed state in step
    // and finishes its future on the GUI thread with a failure as a value (never an exception);
    // none shows a message itself. While an engine operation or a file check runs,
    // `operations()` names it under the model's id.

    // Only under mirrorThenHub: validates the card, keeps it as the last imported card, then
    // downloads it.
    QFuture<LocalResult> importAndDownload(const local::LocalModelCard &card);
    // Starts the card's download from the sources the policy allows.
    QFuture<LocalResult> download(const local::LocalModelCard &card);
    QFuture<void> pause(const std::string &id);
    QFuture<LocalResult> resume(const std::string &id);
    // Stops the job, deletes its staging data and drops its status.
    QFuture<void> cancel(const std::string &id);
    // Downloads the offered update.
    QFuture<LocalResult> update(const std::string &id);
    // Checks every file of the installed model; the result is also kept in `verifications()`.
    QFuture<local::InstalledVerification> verify(const std::string &id);
    // Downloads again what no longer matches the installed card.
    QFuture<LocalResult> repair(const std::string &id);
    // Cancels and forgets the job, unloads the model, deletes its files and refreshes; the bytes
    // freed (0 when the deletion failed).
    QFuture<std::int64_t> remove(const std::string &id);
    // Deletes the leftovers of the models folder (what `leftovers()` lists, as found now) and
    // refreshes; the bytes freed.
    QFuture<std::int64_t> removeLeftovers();
    // Removes the model when it is installed or downloading, then drops its imported card.
    QFuture<void> removeImported(const std::string &id);
    QFuture<LocalResult> load(const std::string &id, bool force);
    QFuture<void> unload(const std::string &id);
    QFuture<void> unloadAll();
    // Makes the model the active one; `stoppingGeneration` cancels another model's answer
    // instead of refusing.
    QFuture<std::optional<LocalLifecycleFailure>> makeActive(const std::string &id,
                                                             bool stoppingGeneration);
    // Unloads and loads again a model that is loaded, after its files were replaced.
    QFuture<void> reloadIfLoaded(const std::string &id);

    // ---- services, fixed at construction ----
    [[nodiscard]] const local::ModelStore &modelStore() const noexcept { return m_modelStore; }
    [[nodiscard]] const std::shared_ptr<local::LocalEngine> &engine() const noexcept {
        return m_engine;
    }
    [[nodiscard]] const std::shared_ptr<local::DownloadCoordinator> &downloads() const noexcept {
        return m_downloads;
    }
    [[nodiscard]] const local::HubDiscovery &hub() const noexcept { return m_hub; }
    [[nodiscard]] const std::shared_ptr<core::HTTPTransport> &transport() const noexcept {
        return m_transport;
    }
    [[nodiscard]] const std::shared_ptr<persistence::ZorvaStore> &settings() const noexcept {
        return m_settings;
    }
    [[nodiscard]] const local::DeviceFacts &device() const noexcept { return m_device; }
    // This machine as shown to people: the processor's model name as the system
    // reports it, else the device's identifier.
    [[nodiscard]] const std::string &deviceName() const noexcept {
        return m_deviceName.empty() ? m_device.modelIdentifier : m_deviceName;
    }
    [[nodiscard]] local::ModelSourcePolicy sourcePolicy() const noexcept { return m_sourcePolicy; }
    [[nodiscard]] const local::ModelSourceSettings &sourceSettings() const noexcept {
        return m_sourceSettings;
    }

    // ---- observed fields ----
    // The shipped catalogue merged with the online one, restricted by the source policy.
    [[nodiscard]] const local::ModelCatalog &catalog() const noexcept { return m_catalog; }
    // Where the catalogue came from or what was ignored.
    [[nodiscard]] const std::optional<std::string> &catalogNote() const noexcept {
        return m_catalogNote;
    }
    // Installed and partial models.
    [[nodiscard]] const std::vector<local::InstalledModel> &installed() const noexcept {
        return m_installed;
    }
    // The latest status of each download job, by model id.
    [[nodiscard]] const Statuses &statuses() const noexcept { return m_statuses; }
    [[nodiscard]] const std::optional<local::LocalEngine::Snapshot> &snapshot() const noexcept {
        return m_snapshot;
    }
    [[nodiscard]] local::AppleFoundationAvailability appleAvailability() const noexcept {
        return m_appleAvailability;
    }
    [[nodiscard]] bool isRefreshingCatalog() const noexcept { return m_isRefreshingCatalog; }
    [[nodiscard]] std::int64_t totalBytes() const noexcept { return m_totalBytes; }
    [[nodiscard]] std::optional<std::int64_t> freeBytes() const noexcept { return m_freeBytes; }
    // What lies in the models folder that is no installed model (a folder put there by hand, a
    // loose file, an abandoned download, a model whose installation is incomplete): never
    // listed, yet counted in totalBytes().
    [[nodiscard]] const std::vector<local::StoreLeftover> &leftovers() const noexcept {
        return m_leftovers;
    }
    // Cards of Hub models the user imported.
    [[nodiscard]] const std::vector<local::LocalModelCard> &imported() const noexcept {
        return m_imported;
    }
    [[nodiscard]] const local::ModelRegistry &registry() const noexcept { return m_registry; }
    // The fit of every registry model on this computer.
    [[nodiscard]] const Reports &reports() const noexcept { return m_reports; }
    // Speed measurements built from the stored benchmark rows.
    [[nodiscard]] const std::vector<local::ModelMeasurement> &measurements() const noexcept {
        return m_measurements;
    }
    [[nodiscard]] const std::set<std::string> &favorites() const noexcept { return m_favorites; }
    // The operation running on each model.
    [[nodiscard]] const Operations &operations() const noexcept { return m_operations; }
    // The last file check of each model.
    [[nodiscard]] const Verifications &verifications() const noexcept { return m_verifications; }
    // The update offered for each installed model.
    [[nodiscard]] const Updates &updates() const noexcept { return m_updates; }
    // When the last catalogue refresh finished its fetch.
    [[nodiscard]] const std::optional<core::Date> &lastCatalogRefresh() const noexcept {
        return m_lastCatalogRefresh;
    }

Q_SIGNALS:
    void catalogChanged();
    void catalogNoteChanged();
    void installedChanged();
    void statusesChanged();
    void snapshotChanged();
    void appleAvailabilityChanged();
    void isRefreshingCatalogChanged();
    void totalBytesChanged();
    void freeBytesChanged();
    void leftoversChanged();
    void importedChanged();
    void registryChanged();
    void reportsChanged();
    void measurementsChanged();
    void favoritesChanged();
    void operationsChanged();
    void verificationsChanged();
    void updatesChanged();
    void lastCatalogRefreshChanged();

private:
    // Tests put fields directly through it.
    friend struct LocalStateProbe;

    // The download observer's step: the new statuses, then for the jobs that have just
    // completed a refresh of the installed models and a reload of each that is loaded.
    QFuture<void> applyStatuses(const std::vector<local::DownloadStatus> &list);

    // The operations' steps, defined with them.
    template <class Call, class Finish>
    void afterWork(Call call, Finish finish);
    template <class Job>
    QFuture<LocalResult> startDownload(std::string id, Job job,
                                       std::function<void()> onSuccess = {});
    template <class T, class Job, class Finish>
    void withOperation(const std::string &id, LocalModelOperation operation, Job job,
                       Finish finish);
    QFuture<void> persistImported();
    void rebuildRegistry();
    void dropImported(const std::string &id);

    // Stores the value; signals only when it differs from the one held.
    template <class T>
    void assign(T &field, T value, void (LocalModels::*changed)()) {
        if (field == value) {
            return;
        }
        field = std::move(value);
        Q_EMIT(this->*changed)();
    }

    // Fixed at construction; the services first, so that everything below goes before them.
    const local::ModelSourcePolicy m_sourcePolicy;
    const local::ModelSourceSettings m_sourceSettings;
    const QString m_bundledCatalogPath;
    const local::DeviceFacts m_device;
    const std::string m_deviceName;
    std::shared_ptr<core::HTTPTransport> m_transport;
    std::shared_ptr<persistence::ZorvaStore> m_settings;
    local::ModelStore m_modelStore;
    std::shared_ptr<local::LocalEngine> m_engine;
    std::shared_ptr<local::DownloadCoordinator> m_downloads;
    local::HubDiscovery m_hub;

    local::ModelCatalog m_catalog;
    std::optional<std::string> m_catalogNote;
    std::vector<local::InstalledModel> m_installed;
    Statuses m_statuses;
    std::optional<local::LocalEngine::Snapshot> m_snapshot;
    local::AppleFoundationAvailability m_appleAvailability;
    bool m_isRefreshingCatalog = false;
    // Finish the callers that joined the catalogue refresh running.
    std::vector<std::function<void()>> m_catalogJoiners;
    std::int64_t m_totalBytes = 0;
    std::optional<std::int64_t> m_freeBytes;
    std::vector<local::StoreLeftover> m_leftovers;
    std::vector<local::LocalModelCard> m_imported;
    local::ModelRegistry m_registry;
    Reports m_reports;
    std::vector<local::ModelMeasurement> m_measurements;
    std::set<std::string> m_favorites;
    Operations m_operations;
    Verifications m_verifications;
    Updates m_updates;
    std::optional<core::Date> m_lastCatalogRefresh;

    // The library that receives the on-device list; it may go first.
    QPointer<ModelLibrary> m_library;
    // The shipped catalogue, restricted by the source policy.
    local::ModelCatalog m_bundled;

    // Its jobs, small writes and the three stream observers; ended before the services go.
    std::unique_ptr<RunnerScope> m_tasks;
};

} // namespace zorva::ui
