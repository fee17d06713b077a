#pragma once

#include "ZorvaCore/Domain/GenerationRequest.hpp"
#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaCore/Support/AsyncStream.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaLocal/Governors/MemoryGovernor.hpp"
#include "ZorvaLocal/Governors/ThermalGovernor.hpp"
#include "ZorvaLocal/LocalEngine/FifoGate.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngineConfiguration.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngineError.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngineSnapshot.hpp"
#include "ZorvaLocal/LocalEngine/TaskGroup.hpp"
#include "ZorvaLocal/LocalRuntimeMonitor/LocalRuntimeMonitor.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorva::local {

// The one owner of the on-device models in memory: loads, switches, evicts and unloads them,
// admits one generation at a time across all of them in arrival order, answers memory pressure
// and heat, and publishes its state as snapshots.
//
// An actor: one lock guards its state, and no operation holds it across a runtime call, a load,
// an unload or a wait for the slot or the load gate; after each wait an operation looks at the
// state again. Every thread it starts (generations, watchers, loads, the idle timer, monitors)
// is its own and is stopped and joined by its destructor.
class LocalEngine {
public:
    using Configuration = LocalEngineConfiguration;
    using Environment = LocalEngineEnvironment;
    using Snapshot = EngineSnapshot;
    using Phase = EnginePhase;
    using ActiveGeneration = zorva::local::ActiveGeneration;
    using LoadingState = zorva::local::LoadingState;
    using SwitchPolicy = zorva::local::SwitchPolicy;
    using LoadedModelState = zorva::local::LoadedModelState;
    using ContextDecision = zorva::local::ContextDecision;
    using PreloadOutcome = zorva::local::PreloadOutcome;
    using ReleasedResources = zorva::local::ReleasedResources;

    // The engine's record of one resident model.
    struct Entry {
        std::shared_ptr<LocalModelRuntime> runtime;
        LoadedModelInfo info;
        core::Date lastUsed{};
        std::optional<std::int64_t> contextCeiling{};
    };

    // The name of the memory-warning notification monitoring observes; nothing on this
    // platform posts it by itself.
    static constexpr std::string_view memoryWarningNotification =
        "ZorvaDidReceiveMemoryWarningNotification";

    LocalEngine(ModelStore store, Configuration configuration,
                std::shared_ptr<LocalRuntimeMonitor> monitor, MemoryGovernor memoryGovernor,
                ThermalGovernor thermalGovernor, Environment environment = {});
    ~LocalEngine();
    LocalEngine(const LocalEngine &) = delete;
    LocalEngine &operator=(const LocalEngine &) = delete;

    [[nodiscard]] const ModelStore &store() const noexcept { return m_store; }
    [[nodiscard]] const std::shared_ptr<LocalRuntimeMonitor> &monitor() const noexcept {
        return m_monitor;
    }

    // ---- configuration, state and snapshots ----
    void setMaxLoadedModels(std::int64_t count);
    [[nodiscard]] ModelLifecycleState lifecycleState(const std::string &modelID) const;
    [[nodiscard]] std::vector<std::string> lifecycleAnomalies() const;
    void setInferenceProfile(InferenceProfile profile);
    [[nodiscard]] InferenceProfile currentInferenceProfile() const;
    [[nodiscard]] InferenceLimits inferenceLimits() const;
    [[nodiscard]] Snapshot snapshot() const;
    // Starts with the present state, then every published one; keeps only the newest.
    [[nodiscard]] core::AsyncStream<Snapshot> snapshots();

    // ---- the generation slot, interruption and cancellation ----
    // Returns once the running generation, if any, has ended and been cleaned up.
    void cancelActiveGeneration();
    // Refuses the waiting generations and stops the running one; models stay in memory.
    void suspendForBackground();
    [[nodiscard]] std::optional<LoadedModelInfo> loadedInfo(const std::string &modelID) const;
    [[nodiscard]] std::optional<std::int64_t> countTokens(const std::string &modelID,
                                                          std::string_view text);
    void resetSession(const std::string &modelID, const std::optional<std::string> &key);

    // ---- unloading, idle unload, eviction and the context decision ----
    void unload(const std::string &modelID);
    void unloadAll();
    ReleasedResources releaseUnusedResources(bool keepSessions);
    [[nodiscard]] std::optional<LoadedModelState> loadedState(const std::string &modelID) const;
    [[nodiscard]] ContextDecision contextDecision(const std::string &modelID,
                                                  std::optional<std::int64_t> requested) const;

    // ---- loading ----
    [[nodiscard]] FitVerdict verdict(const LocalModelCard &card,
                                     std::optional<std::int64_t> context) const;
    LoadedModelInfo load(const std::string &modelID, bool force = false);
    LoadedModelInfo load(const std::string &modelID, const std::filesystem::path &directory,
                         const std::optional<LocalModelCard> &card, bool force = false);

    // ---- memory-pressure and thermal response ----
    void startMonitoring();
    void stopMonitoring();
    void handleMemoryPressure(bool critical);
    void handleThermal(ThermalLevel level);

    // ---- the generation path ----
    // Returns at once; the engine streams the runtime's events into it. Dropping the stream
    // stops the generation, or, while it waits for its turn, ends it as cancelled then.
    [[nodiscard]] core::AsyncStream<core::StreamEvent> generate(core::GenerationRequest request);

    // ---- switching and preloading ----
    LoadedModelInfo switchActive(const std::string &modelID, SwitchPolicy whileGenerating,
                                 bool force = false);
    [[nodiscard]] PreloadOutcome preload(const std::string &modelID);

private:
    using Lock = std::unique_lock<std::mutex>;
    struct LoadTask;
    struct ChunkCounter;

    // All of these run with the lock held; those that wait release it meanwhile.
    void move(const std::string &modelID, const ModelLifecycleState &to);
    [[nodiscard]] Snapshot makeSnapshot() const;
    void publish();
    [[nodiscard]] InferenceLimits currentLimits() const;
    [[nodiscard]] bool hasFolder(const std::string &modelID) const;

    // True when the caller had to wait.
    bool acquire(Lock &lock);
    void release();
    void interruptQueued(const std::string &reason);
    void cancelActiveGeneration(Lock &lock);

    void unload(Lock &lock, const std::string &modelID);
    void unloadAll(Lock &lock);
    [[nodiscard]] ContextDecision decideContext(const std::string &modelID,
                                                std::optional<std::int64_t> requested,
                                                const ThermalDecision &thermal) const;
    [[nodiscard]] std::optional<std::string> idleVictim() const;
    void scheduleIdleUnload();
    void cancelIdleUnload();
    void unloadIdle(Lock &lock, const std::string &reason);

    LoadedModelInfo load(Lock &lock, const std::string &modelID, bool force);
    LoadedModelInfo load(Lock &lock, const std::string &modelID,
                         const std::filesystem::path &directory,
                         const std::optional<LocalModelCard> &card, bool force);
    [[nodiscard]] FitVerdict verdictFor(const LocalModelCard &card,
                                        std::optional<std::int64_t> context,
                                        const MemoryReading &reading) const;
    void noteProgress(const std::string &modelID, double fraction);
    void acquireLoadGate(Lock &lock);
    void releaseLoadGate();

    void handleMemoryPressure(Lock &lock, bool critical);
    void handleThermal(Lock &lock, ThermalLevel level);
    void automaticUnload(Lock &lock, const std::string &reason);

    void run(core::GenerationRequest request,
             const core::StreamContinuation<core::StreamEvent> &continuation,
             const std::stop_token &stop);

    // Fixed at construction.
    const ModelStore m_store;
    const std::shared_ptr<LocalRuntimeMonitor> m_monitor;
    const MemoryGovernor m_memoryGovernor;
    const ThermalGovernor m_thermalGovernor;
    const Environment m_environment;

    mutable std::mutex m_mutex;
    // Woken at every hand-over and at every end the waits of the operations look for.
    mutable std::condition_variable_any m_changed;
    // Requested by the destructor; every wait of the engine gives up then.
    std::stop_source m_shutdown;

    Configuration m_configuration;
    std::map<std::string, Entry> m_runtimes;
    std::map<std::string, std::shared_ptr<LoadTask>> m_loadTasks;
    std::optional<LoadingState> m_loading;
    std::optional<ActiveGeneration> m_active;
    std::optional<std::stop_source> m_activeWork;
    std::int64_t m_queued = 0;
    FifoGate m_slot;
    std::optional<std::string> m_lastAutomaticUnload;
    FifoGate m_loadGate;
    std::optional<std::pair<std::vector<std::string>, std::string>> m_switching;
    std::map<std::string, ModelLifecycleState> m_lifecycle;
    std::vector<std::string> m_lifecycleAnomalies;
    InferenceProfile m_inferenceProfile = InferenceProfile::balanced;
    std::optional<std::stop_source> m_idleUnloadTask;
    std::int64_t m_epoch = 0;
    std::optional<std::pair<std::int64_t, std::string>> m_interruption;
    std::optional<ContextDecision> m_lastContextDecision;
    std::vector<core::StreamContinuation<Snapshot>> m_observers;
    std::unique_ptr<MemoryPressureSource> m_pressureSource;
    std::vector<std::stop_source> m_monitorTasks;

    // The progress functions handed to loaders reach the engine through this, which the
    // destructor empties first, so a late report never touches a dead engine.
    struct ProgressLink {
        std::mutex mutex;
        LocalEngine *engine = nullptr;
    };
    std::shared_ptr<ProgressLink> m_progressLink;

    // Last: destroyed first, so that its threads end while the state above still exists.
    TaskGroup m_tasks;
};

} // namespace zorva::local
