/*
 * Loads models and records them as ready. load looks the id up on disk with the lock released,
 * then returns the loaded model, joins a load in flight, or passes the load gate and starts one
 * itself. The owner checks heat, room and memory in that order, runs the loader on a task and
 * waits for it; results reach the waiters through LoadTask and m_changed. The lock is given up
 * during waits, which is why the map is searched again after them.
 */
#include "ZorvaLocal/LocalEngine/LocalEngine.hpp"
#include "ZorvaLocal/LocalEngine/MLXCache.hpp"

#include <algorithm>

namespace zorva::local {

// One load in flight: its owner and the callers that joined it wait for `done`.
struct LocalEngine::LoadTask {
    bool done = false;
    // Once done is set, either runtime or failure is filled: a null runtime from the loader is
    // turned into a failure.
    std::shared_ptr<LocalModelRuntime> runtime;
    std::exception_ptr failure;
};

namespace {

constexpr const char *tooHotText =
    "The device is too hot to run a model. The model was unloaded; try again when it has cooled "
    "down.";

} // namespace

FitVerdict LocalEngine::verdictFor(const LocalModelCard &card, std::optional<std::int64_t> context,
                                   const MemoryReading &reading) const {
    const auto profile = card.memoryProfile();
    if (!context) {
        context = m_memoryGovernor.recommendedMaxContext(profile, reading);
    }
    if (!context) {
        // The governor names no length either: a card of 8192 is then judged at 2048, one of 1024
        // at 1024.
        context = std::min<std::int64_t>(card.contextLength, 2048);
    }
    return m_memoryGovernor.verdict(profile, *context, reading);
}

FitVerdict LocalEngine::verdict(const LocalModelCard &card,
                                std::optional<std::int64_t> context) const {
    return verdictFor(card, context, m_environment.memory());
}

LoadedModelInfo LocalEngine::load(const std::string &modelID, bool force) {
    Lock lock(m_mutex);
    return load(lock, modelID, force);
}

LoadedModelInfo LocalEngine::load(const std::string &modelID,
                                  const std::filesystem::path &directory,
                                  const std::optional<LocalModelCard> &card, bool force) {
    Lock lock(m_mutex);
    return load(lock, modelID, directory, card, force);
}

LoadedModelInfo LocalEngine::load(Lock &lock, const std::string &modelID, bool force) {
    if (const auto found = m_runtimes.find(modelID); found != m_runtimes.end()) {
        return found->second.info;
    }
    // The store reads the disk: not under the lock.
    lock.unlock();
    std::optional<std::filesystem::path> directory;
    if (hasFolder(modelID)) {
        directory = m_store.directory(modelID);
    }
    // Read even without a folder, since it decides which message is thrown.
    const auto card = m_store.card(modelID);
    lock.lock();
    if (!directory) {
        throw core::ZorvaError::local(card ? "“" + modelID + "” is not completely downloaded yet."
                                           : "“" + modelID + "” is not downloaded.");
    }
    return load(lock, modelID, *directory, card, force);
}

LoadedModelInfo LocalEngine::load(Lock &lock, const std::string &modelID,
                                  const std::filesystem::path &directory,
                                  const std::optional<LocalModelCard> &card, bool force) {
    if (const auto found = m_runtimes.find(modelID); found != m_runtimes.end()) {
        return found->second.info;
    }
    if (const auto inFlight = m_loadTasks.find(modelID); inFlight != m_loadTasks.end()) {
        // Our own reference, because the owner erases the map entry while joined callers still
        // read the task.
        const auto task = inFlight->second;
        const auto stop = m_shutdown.get_token();
        if (!m_changed.wait(lock, stop, [&] { return task->done; })) {
            throw core::CancellationError();
        }
        if (task->failure) {
            std::rethrow_exception(task->failure);
        }
        // The owner records the result under the lock before it drops the entry.
        if (!m_changed.wait(lock, stop, [&] { return !m_loadTasks.contains(modelID); })) {
            throw core::CancellationError();
        }
        if (const auto found = m_runtimes.find(modelID); found != m_runtimes.end()) {
            return found->second.info;
        }
        // The entry was removed again before this caller woke; the task still holds the runtime.
        return task->runtime->info();
    }

    acquireLoadGate(lock);
    struct GateRelease {
        LocalEngine &engine;
        // Frees the gate on return and on throw alike.
        ~GateRelease() { engine.releaseLoadGate(); }
    } gate{*this};

    // Another caller may have loaded this model while we waited at the gate, as m_loadTasks is
    // filled only past it.
    if (const auto found = m_runtimes.find(modelID); found != m_runtimes.end()) {
        return found->second.info;
    }
    if (!m_thermalGovernor.decision(m_environment.thermal()).allowsNewGeneration) {
        throw core::ZorvaError::local(tooHotText);
    }
    // Room is made before the memory check, so the verdict reads memory after the unloads. With a
    // limit of 2 and two models loaded, one goes.
    while (static_cast<std::int64_t>(m_runtimes.size()) >= m_configuration.maxLoadedModels) {
        const auto victim = idleVictim();
        if (!victim) {
            throw core::ZorvaError::local(
                "Another model is generating. Wait for it to finish or stop it before loading “" +
                modelID + "”.");
        }
        unload(lock, *victim);
    }
    if (card && m_configuration.enforceMemoryVerdict && !force) {
        const auto fit = verdict(*card, m_configuration.defaultContextLength);
        if (!fit.mayLoad()) {
            throw core::ZorvaError::local(fit.explanation());
        }
    }
    setMLXCacheLimit(mlxCacheLimit(DeviceFacts::current()));

    // Read before the loader takes memory; the context ceiling below is computed from it.
    const auto before = m_environment.memory();
    auto task = std::make_shared<LoadTask>();
    m_tasks.start([this, task, modelID, directory, link = m_progressLink](std::stop_token stop) {
        std::shared_ptr<LocalModelRuntime> runtime;
        std::exception_ptr failure;
        try {
            const auto progress = [link, modelID](double fraction) {
                // Held while noteProgress takes m_mutex, so code holding m_mutex must not take
                // this one.
                const std::lock_guard guard(link->mutex);
                if (link->engine) {
                    link->engine->noteProgress(modelID, fraction);
                }
            };
            runtime = m_environment.loader(modelID, directory, progress, stop);
            if (!runtime) {
                throw core::ZorvaError::local("The model could not be loaded.");
            }
        } catch (...) {
            failure = std::current_exception();
        }
        {
            // The owner has held m_mutex since starting the task, so even an instant loader cannot
            // report before the entry below exists and the owner waits.
            const std::lock_guard engine(m_mutex);
            task->done = true;
            task->runtime = std::move(runtime);
            task->failure = failure;
        }
        m_changed.notify_all();
    });
    m_loadTasks.insert_or_assign(modelID, task);
    move(modelID, ModelLifecycleState::loading());
    m_loading = LoadingState{modelID, 0};
    publish();
    if (!m_changed.wait(lock, m_shutdown.get_token(), [&] { return task->done; })) {
        throw core::CancellationError();
    }

    if (task->failure) {
        const auto error = core::ZorvaError::wrapLocal(task->failure);
        m_loadTasks.erase(modelID);
        m_loading.reset();
        move(modelID, ModelLifecycleState::failed(error.message()));
        publish();
        m_changed.notify_all();
        throw error;
    }
    // The task is erased and the model's entry added under one hold of the lock, so joined callers
    // do not wake between the two.
    m_loadTasks.erase(modelID);
    m_loading.reset();
    auto info = task->runtime->info();
    if (!info.revision && card) {
        info.revision = card->revision;
    }
    std::optional<std::int64_t> ceiling;
    if (card) {
        ceiling = m_memoryGovernor.recommendedMaxContext(card->memoryProfile(), before);
        if (!ceiling) {
            // No recommendation: a card of 8192 gets 1024, one of 512 keeps 512.
            ceiling = std::min<std::int64_t>(card->contextLength, 1024);
        }
    }
    m_runtimes.insert_or_assign(modelID, Entry{task->runtime, info, core::now(), ceiling});
    move(modelID, ModelLifecycleState::ready());
    publish();
    scheduleIdleUnload();
    m_changed.notify_all();
    return info;
}

void LocalEngine::noteProgress(const std::string &modelID, double fraction) {
    const std::lock_guard lock(m_mutex);
    // Drops reports for a load that has ended and values that do not rise. At 0.4, a 0.3 is
    // ignored and so is NaN, because the comparison is negated; 1.2 is stored as 1.
    if (!m_loadTasks.contains(modelID) || !m_loading || m_loading->modelID != modelID ||
        !(fraction > m_loading->fraction)) {
        return;
    }
    m_loading->fraction = std::min(fraction, 1.0);
    publish();
}

void LocalEngine::acquireLoadGate(Lock &lock) {
    // The empty callback means that waiting here is not counted in m_queued, unlike a wait for the
    // slot.
    m_loadGate.acquire(lock, m_changed, m_shutdown.get_token(), [] {});
}

void LocalEngine::releaseLoadGate() {
    m_loadGate.release(m_changed);
}

} // namespace zorva::local
