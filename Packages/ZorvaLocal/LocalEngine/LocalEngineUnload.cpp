/*
 * Takes loaded models out of memory on request, after an idle delay or when resources are trimmed,
 * and works out the context length a model may use. The paths that unload end in the overload
 * taking a Lock, which expects the mutex held and opens it while the runtime is torn down. Callers
 * therefore collect model ids first and look entries up again afterwards. The idle timer sleeps on
 * its own thread, then takes the mutex and checks that the engine is still idle.
 */
#include "ZorvaLocal/LocalEngine/LocalEngine.hpp"
#include "ZorvaLocal/LocalEngine/MLXCache.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zorva::local {

// The lock is held on entry and again on return, but not throughout, so iterators and references
// into m_runtimes must not be kept across this call. An id that is not loaded returns without a
// state change.
void LocalEngine::unload(Lock &lock, const std::string &modelID) {
    if (m_active && m_active->modelID == modelID) {
        cancelActiveGeneration(lock);
    }
    const auto found = m_runtimes.find(modelID);
    if (found == m_runtimes.end()) {
        return;
    }
    // The entry leaves the map before the lock opens, so no other thread can find a runtime that
    // is being torn down, and the teardown does not block the engine.
    auto entry = std::move(found->second);
    m_runtimes.erase(found);
    move(modelID, ModelLifecycleState::unloading());
    publish();
    lock.unlock();
    entry.runtime->unload();
    // A generation still holding the runtime keeps it alive; the record lets go here.
    entry.runtime.reset();
    // The folder is looked up after the teardown, so a model whose files have gone by then ends as
    // not installed.
    const bool installed = hasFolder(modelID);
    lock.lock();
    move(modelID,
         installed ? ModelLifecycleState::installed() : ModelLifecycleState::notInstalled());
    publish();
}

void LocalEngine::unload(const std::string &modelID) {
    Lock lock(m_mutex);
    unload(lock, modelID);
}

void LocalEngine::unloadAll(Lock &lock) {
    // Waiting generations are interrupted before the running one is cancelled, so that they do not
    // follow it onto a model about to go.
    interruptQueued("the models were unloaded");
    cancelActiveGeneration(lock);
    std::vector<std::string> ids;
    for (const auto &[id, entry] : m_runtimes) {
        ids.push_back(id);
    }
    for (const auto &id : ids) {
        unload(lock, id);
    }
}

void LocalEngine::unloadAll() {
    Lock lock(m_mutex);
    unloadAll(lock);
}

// Picks the least recently used model that is not generating, or nothing if there is none. On
// equal times the first one met stays. It takes no lock, so the caller must hold the mutex.
std::optional<std::string> LocalEngine::idleVictim() const {
    const Entry *victim = nullptr;
    for (const auto &[id, entry] : m_runtimes) {
        if (m_active && m_active->modelID == id) {
            continue;
        }
        if (!victim || entry.lastUsed < victim->lastUsed) {
            victim = &entry;
        }
    }
    if (!victim) {
        return std::nullopt;
    }
    return victim->info.modelID;
}

void LocalEngine::cancelIdleUnload() {
    if (m_idleUnloadTask) {
        // Dropping the handle alone would leave the thread sleeping; the stop request is what ends
        // the wait.
        m_idleUnloadTask->request_stop();
        m_idleUnloadTask.reset();
    }
}

// Each call replaces the previous timer, so the countdown starts afresh. No timer runs without a
// configured delay, without loaded models or during a generation.
void LocalEngine::scheduleIdleUnload() {
    cancelIdleUnload();
    const auto delay = currentLimits().unloadAfterIdle;
    if (!delay || m_runtimes.empty() || m_active) {
        return;
    }
    const double seconds = *delay;
    m_idleUnloadTask = m_tasks.start([this, seconds](std::stop_token stop) {
        try {
            m_environment.sleep(seconds, stop);
        } catch (const core::CancellationError &) {
            return;
        }
        Lock lock(m_mutex);
        // Cancelled under the lock, so a timer stopped before this point never unloads.
        if (stop.stop_requested()) {
            return;
        }
        // This timer has fired, so its handle is cleared and a later cancel has nothing to stop.
        m_idleUnloadTask.reset();
        // The fraction is cut off for the message: 90.9 is reported as 90 seconds.
        unloadIdle(lock, "not used for " +
                             std::to_string(static_cast<std::int64_t>(std::trunc(seconds))) +
                             " seconds");
    });
}

void LocalEngine::unloadIdle(Lock &lock, const std::string &reason) {
    // Work may have begun or queued up during the sleep, so idleness is judged again here.
    if (m_active || m_queued > 0 || m_loading || m_runtimes.empty()) {
        return;
    }
    std::vector<std::string> ids;
    for (const auto &[id, entry] : m_runtimes) {
        ids.push_back(id);
    }
    for (const auto &id : ids) {
        unload(lock, id);
    }
    // Each unload has already published, but without the reason, hence one more publish after
    // setting it.
    m_lastAutomaticUnload = reason;
    publish();
}

// Without a running generation the most recently used model stays loaded; with one, every other
// model goes. For last uses at 10, 30 and 20 and nothing running, the order is 30, 20, 10: the
// first stays, the other two are unloaded.
LocalEngine::ReleasedResources LocalEngine::releaseUnusedResources(bool keepSessions) {
    Lock lock(m_mutex);
    ReleasedResources released;
    const auto before = m_environment.mlxMemory();
    std::vector<const Entry *> candidates;
    for (const auto &[id, entry] : m_runtimes) {
        if (!(m_active && m_active->modelID == id)) {
            candidates.push_back(&entry);
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Entry *a, const Entry *b) { return a->lastUsed > b->lastUsed; });
    // The pointers in candidates are good only until the first unload, so they are turned into ids
    // before it.
    std::vector<std::string> ids;
    for (const auto *entry : candidates) {
        ids.push_back(entry->info.modelID);
    }
    std::optional<std::string> stays;
    if (!m_active && !ids.empty()) {
        stays = ids.front();
        ids.erase(ids.begin());
    }
    for (const auto &id : ids) {
        unload(lock, id);
        released.unloadedModels.push_back(id);
    }
    if (!keepSessions && stays) {
        // The unloads above opened the lock, so the kept model may be gone by now. The local copy
        // of the runtime pointer keeps it alive while the session is reset without the lock.
        if (const auto found = m_runtimes.find(*stays); found != m_runtimes.end()) {
            const auto runtime = found->second.runtime;
            lock.unlock();
            runtime->resetSession(std::nullopt);
            lock.lock();
            released.sessionsReset.push_back(*stays);
        }
    }
    clearMLXCache();
    const auto after = m_environment.mlxMemory();
    publish();
    // A memory reading can be absent; the matching field then keeps its default.
    if (before) {
        released.mlxCacheBytesBefore = before->cacheBytes;
    }
    if (after) {
        released.mlxCacheBytesAfter = after->cacheBytes;
    }
    return released;
}

std::optional<LocalEngine::LoadedModelState>
LocalEngine::loadedState(const std::string &modelID) const {
    const auto state = snapshot();
    for (const auto &model : state.models) {
        if (model.info.modelID == modelID) {
            return model;
        }
    }
    return std::nullopt;
}

LocalEngine::ContextDecision
LocalEngine::contextDecision(const std::string &modelID,
                             std::optional<std::int64_t> requested) const {
    const std::lock_guard lock(m_mutex);
    return decideContext(modelID, requested ? requested : m_configuration.defaultContextLength,
                         m_thermalGovernor.decision(m_environment.thermal()));
}

// Applies the model, memory and thermal limits in that order. Each can only lower the length, and
// the reason names the last one that did. A request of 32768 with a model length of 16384 and a
// ceiling of 8192 gives 8192 for "memory"; a thermal limit of 8192 is not lower, so the reason
// stays. For a model that is not loaded only the thermal limit counts.
LocalEngine::ContextDecision LocalEngine::decideContext(const std::string &modelID,
                                                        std::optional<std::int64_t> requested,
                                                        const ThermalDecision &thermal) const {
    ContextDecision decision{modelID, requested, requested, std::nullopt};
    if (const auto found = m_runtimes.find(modelID); found != m_runtimes.end()) {
        const auto &entry = found->second;
        const auto &length = entry.info.contextLength;
        if (decision.effective && length && *length < *decision.effective) {
            decision.effective = *length;
            decision.reason = "model";
        }
        if (entry.contextCeiling) {
            // Without a requested length the ceiling is compared with the model's own length, or
            // with the largest integer so that it wins. With no request, a model length of 8192
            // and a ceiling of 4096, the result is 4096.
            const auto compared = decision.effective ? *decision.effective
                                  : length           ? *length
                                                     : std::numeric_limits<std::int64_t>::max();
            if (*entry.contextCeiling < compared) {
                decision.effective = *entry.contextCeiling;
                decision.reason = "memory";
            }
        }
    }
    // A length that is still open stays open, whatever the heat.
    if (decision.effective) {
        const auto limited = thermal.limit(std::nullopt, decision.effective).second;
        if (limited && *limited < *decision.effective) {
            decision.effective = *limited;
            decision.reason = "thermal";
        }
    }
    return decision;
}

} // namespace zorva::local
