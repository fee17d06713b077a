/*
 * Builds and tears down the engine and reports its state. Public calls take m_mutex and then use
 * helpers such as makeSnapshot() and currentLimits(), which do not lock, because a std::mutex
 * cannot be taken twice by one thread. State reaches readers either as one snapshot or through
 * streams, which start with the present state and are then fed by publish().
 */
#include "ZorvaLocal/LocalEngine/LocalEngine.hpp"

#include "ZorvaLocal/Lifecycle/ModelLifecycle.hpp"

#include <algorithm>

namespace zorva::local {

LocalEngine::LocalEngine(ModelStore store, Configuration configuration,
                         std::shared_ptr<LocalRuntimeMonitor> monitor,
                         MemoryGovernor memoryGovernor, ThermalGovernor thermalGovernor,
                         Environment environment)
    : m_store(std::move(store))
    , m_monitor(std::move(monitor))
    , m_memoryGovernor(memoryGovernor)
    , m_thermalGovernor(thermalGovernor)
    , m_environment(std::move(environment))
    , m_configuration(configuration)
    , m_progressLink(std::make_shared<ProgressLink>()) {
    m_progressLink->engine = this;
}

LocalEngine::~LocalEngine() {
    {
        // A report in progress under this mutex finishes before the pointer is cleared. The link's
        // lock is released before m_mutex is taken, so the destructor never holds both.
        const std::lock_guard link(m_progressLink->mutex);
        m_progressLink->engine = nullptr;
    }
    {
        const std::lock_guard lock(m_mutex);
        // Stops are requested before the join below; otherwise it could wait on work that nobody
        // had told to end.
        m_shutdown.request_stop();
        if (m_idleUnloadTask) {
            m_idleUnloadTask->request_stop();
        }
        if (m_activeWork) {
            m_activeWork->request_stop();
        }
    }
    m_changed.notify_all();
    stopMonitoring();
    // Joined without holding m_mutex, since a task that needs the lock to finish could then never
    // end.
    m_tasks.stopAndJoin();
    // The runtimes still resident let their models go with their records.
}

void LocalEngine::setMaxLoadedModels(std::int64_t count) {
    const std::lock_guard lock(m_mutex);
    // A count of 0 or less becomes 1. The limit is only stored; this call unloads nothing.
    m_configuration.maxLoadedModels = std::max<std::int64_t>(1, count);
}

void LocalEngine::move(const std::string &modelID, const ModelLifecycleState &to) {
    const auto found = m_lifecycle.find(modelID);
    // A model without an entry counts as installed. The state is copied before advance() receives
    // the map, so the message below names the one held before the call.
    const auto current =
        found == m_lifecycle.end() ? ModelLifecycleState::installed() : found->second;
    if (!ModelLifecycle::advance(m_lifecycle, modelID, to)) {
        m_lifecycleAnomalies.push_back(modelID + ": " + std::string(current.title()) + " → " +
                                       std::string(to.title()));
    }
}

bool LocalEngine::hasFolder(const std::string &modelID) const {
    // Both conditions must hold: the store reports the model as installed, and directory() returns
    // without throwing.
    if (!m_store.isInstalled(modelID)) {
        return false;
    }
    try {
        (void)m_store.directory(modelID);
        return true;
    } catch (...) {
        return false;
    }
}

ModelLifecycleState LocalEngine::lifecycleState(const std::string &modelID) const {
    {
        const std::lock_guard lock(m_mutex);
        if (const auto found = m_lifecycle.find(modelID); found != m_lifecycle.end()) {
            return found->second;
        }
    }
    // Asked after the lock is released, so the lookup in the store does not hold up other
    // operations.
    return hasFolder(modelID) ? ModelLifecycleState::installed()
                              : ModelLifecycleState::notInstalled();
}

std::vector<std::string> LocalEngine::lifecycleAnomalies() const {
    const std::lock_guard lock(m_mutex);
    return m_lifecycleAnomalies;
}

void LocalEngine::setInferenceProfile(InferenceProfile profile) {
    const std::lock_guard lock(m_mutex);
    m_inferenceProfile = profile;
    scheduleIdleUnload();
}

InferenceProfile LocalEngine::currentInferenceProfile() const {
    const std::lock_guard lock(m_mutex);
    return m_inferenceProfile;
}

InferenceLimits LocalEngine::currentLimits() const {
    // Resolved anew on each call, because heat and low-power mode can change without the engine
    // being told.
    return InferenceLimits::resolve(
        m_inferenceProfile,
        DeviceConditions{m_environment.thermal(), m_environment.lowPowerMode()});
}

InferenceLimits LocalEngine::inferenceLimits() const {
    const std::lock_guard lock(m_mutex);
    return currentLimits();
}

LocalEngine::Snapshot LocalEngine::makeSnapshot() const {
    Snapshot snapshot;
    // One reading serves both `thermal` and `warning`, so the two agree within a snapshot.
    const auto thermal = m_environment.thermal();
    // The order sets precedence: with both a switch and a load under way the phase says switching,
    // while the load still appears in `loading`.
    if (m_switching) {
        snapshot.phase = Phase::switching(m_switching->first, m_switching->second);
    } else if (m_loading) {
        snapshot.phase = Phase::loading(m_loading->modelID);
    } else if (m_active) {
        snapshot.phase = Phase::generating(m_active->modelID);
    }
    std::vector<const Entry *> entries;
    entries.reserve(m_runtimes.size());
    for (const auto &[id, entry] : m_runtimes) {
        entries.push_back(&entry);
    }
    // The map is ordered by model ID, and readers get load order instead: b loaded at 10 comes
    // before a loaded at 20. Equal times keep the ID order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry *a, const Entry *b) {
        return a->info.loadedAt < b->info.loadedAt;
    });
    for (const auto *entry : entries) {
        snapshot.models.push_back(LoadedModelState{
            entry->info, entry->info.revision, entry->lastUsed,
            m_active && m_active->modelID == entry->info.modelID, entry->contextCeiling});
        snapshot.loaded.push_back(entry->info);
    }
    snapshot.lastContextDecision = m_lastContextDecision;
    snapshot.loading = m_loading;
    snapshot.active = m_active;
    snapshot.queued = m_queued;
    snapshot.lifecycle = m_lifecycle;
    snapshot.inferenceProfile = m_inferenceProfile;
    snapshot.inferenceLimits = currentLimits();
    snapshot.memory = m_environment.memory();
    snapshot.mlx = m_environment.mlxMemory();
    snapshot.thermal = thermal;
    snapshot.warning = m_thermalGovernor.decision(thermal).warning;
    snapshot.lastAutomaticUnload = m_lastAutomaticUnload;
    return snapshot;
}

LocalEngine::Snapshot LocalEngine::snapshot() const {
    const std::lock_guard lock(m_mutex);
    return makeSnapshot();
}

core::AsyncStream<LocalEngine::Snapshot> LocalEngine::snapshots() {
    auto [stream, continuation] =
        core::AsyncStream<Snapshot>::makeStream(core::StreamBuffering::newestOnly);
    const std::lock_guard lock(m_mutex);
    // The first state is sent and the observer registered under one lock, so no publication can
    // fall between them.
    continuation.yield(makeSnapshot());
    m_observers.push_back(std::move(continuation));
    return std::move(stream);
}

void LocalEngine::publish() {
    // An ended stream is let go here, at the next publication, and receives nothing more.
    std::erase_if(m_observers, [](const auto &observer) { return observer.isTerminated(); });
    // With nobody listening, the snapshot and its environment readings are skipped.
    if (m_observers.empty()) {
        return;
    }
    const auto snapshot = makeSnapshot();
    for (const auto &observer : m_observers) {
        observer.yield(snapshot);
    }
}

} // namespace zorva::local
