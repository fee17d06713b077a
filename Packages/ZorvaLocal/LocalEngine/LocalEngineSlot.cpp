/*
 * Guards the one generation slot and the ways of ending what holds or awaits it. acquire and
 * release bracket an answer; interruptQueued turns away waiting requests through the epoch, and
 * cancelActiveGeneration stops the running one. The lookups at the end use a loaded runtime
 * without taking the slot.
 */
#include "ZorvaLocal/LocalEngine/LocalEngine.hpp"

namespace zorva::local {

bool LocalEngine::acquire(Lock &lock) {
    bool waited = false;
    m_slot.acquire(lock, m_changed, m_shutdown.get_token(), [&] {
        waited = true;
        ++m_queued;
        publish();
    });
    if (waited) {
        m_queued = std::max<std::int64_t>(0, m_queued - 1);
    }
    return waited;
}

void LocalEngine::release() {
    m_slot.release(m_changed);
}

void LocalEngine::interruptQueued(const std::string &reason) {
    if (m_queued <= 0) {
        return;
    }
    // The present epoch is stored and then raised: requests with that ticket or a lower one are
    // refused when their turn comes.
    m_interruption = std::pair{m_epoch, reason};
    ++m_epoch;
}

void LocalEngine::cancelActiveGeneration(Lock &lock) {
    if (!m_activeWork || !m_active) {
        return;
    }
    // Kept because the generation itself clears m_active; a newer answer with another id also ends
    // the wait. Must not be called from the thread running the answer, which would wait for
    // itself.
    const auto id = m_active->id;
    m_activeWork->request_stop();
    // The generation path clears `active` once it has cleaned up.
    if (!m_changed.wait(lock, m_shutdown.get_token(),
                        [&] { return !m_active || m_active->id != id; })) {
        throw core::CancellationError();
    }
}

void LocalEngine::cancelActiveGeneration() {
    Lock lock(m_mutex);
    cancelActiveGeneration(lock);
}

void LocalEngine::suspendForBackground() {
    Lock lock(m_mutex);
    interruptQueued("the app went to the background");
    cancelActiveGeneration(lock);
}

std::optional<LoadedModelInfo> LocalEngine::loadedInfo(const std::string &modelID) const {
    const std::lock_guard lock(m_mutex);
    if (const auto found = m_runtimes.find(modelID); found != m_runtimes.end()) {
        return found->second.info;
    }
    return std::nullopt;
}

std::optional<std::int64_t> LocalEngine::countTokens(const std::string &modelID,
                                                     std::string_view text) {
    std::shared_ptr<LocalModelRuntime> runtime;
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_runtimes.find(modelID);
        if (found == m_runtimes.end()) {
            return std::nullopt;
        }
        // The copy keeps the runtime alive once the lock is dropped, so counting does not block
        // the engine even if the model is unloaded meanwhile.
        runtime = found->second.runtime;
    }
    return runtime->countTokens(text);
}

void LocalEngine::resetSession(const std::string &modelID, const std::optional<std::string> &key) {
    std::shared_ptr<LocalModelRuntime> runtime;
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_runtimes.find(modelID);
        if (found == m_runtimes.end()) {
            return;
        }
        runtime = found->second.runtime;
    }
    runtime->resetSession(key);
}

} // namespace zorva::local
