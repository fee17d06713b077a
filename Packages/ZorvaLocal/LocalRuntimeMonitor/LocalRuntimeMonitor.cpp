/*
 * Keeps a bounded list of generation metrics and passes each new record to live streams and
 * blocked waiters. A record goes into m_recent under m_mutex, then waiters are woken and
 * subscribers are served outside the lock. Readers take the same mutex and return copies, so no
 * caller holds a reference into the shared deque. A stream stays registered in m_observers until
 * its termination handler removes it.
 */
#include "ZorvaLocal/LocalRuntimeMonitor/LocalRuntimeMonitor.hpp"

#include <algorithm>
#include <chrono>

namespace zorva::local {

// A capacity below 1 is raised to 1, so 0 or -5 keeps one record and record() never trims away the
// one it just added.
LocalRuntimeMonitor::LocalRuntimeMonitor(std::int64_t capacity)
    : m_capacity(static_cast<std::size_t>(std::max<std::int64_t>(capacity, 1))) {}

void LocalRuntimeMonitor::record(const LocalGenerationMetrics &metrics) {
    // The continuations are copied under the lock and yielded to after it, so a termination
    // handler, which takes m_mutex itself, could run during a yield without deadlocking.
    std::vector<core::StreamContinuation<LocalGenerationMetrics>> observers;
    {
        std::lock_guard lock(m_mutex);
        m_recent.push_back(metrics);
        while (m_recent.size() > m_capacity) {
            m_recent.pop_front();
        }
        observers.reserve(m_observers.size());
        for (const auto &[key, continuation] : m_observers) {
            observers.push_back(continuation);
        }
    }
    m_recorded.notify_all();
    for (const auto &continuation : observers) {
        continuation.yield(metrics);
    }
}

std::optional<LocalGenerationMetrics> LocalRuntimeMonitor::lastMetrics() const {
    std::lock_guard lock(m_mutex);
    if (m_recent.empty()) {
        return std::nullopt;
    }
    return m_recent.back();
}

std::optional<LocalGenerationMetrics>
LocalRuntimeMonitor::awaitRecord(const core::UUID &id, double seconds,
                                 const std::stop_token &stop) const {
    std::unique_lock lock(m_mutex);
    const auto found = [&] {
        return std::find_if(m_recent.begin(), m_recent.end(),
                            [&](const LocalGenerationMetrics &m) { return m.id == id; });
    };
    const auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::max(seconds, 0.0)));
    // The predicate is checked before any waiting, so a kept record returns at once, even with
    // zero seconds or a stop already requested. A negative wait counts as zero.
    if (!m_recorded.wait_for(lock, stop, wait, [&] { return found() != m_recent.end(); })) {
        return std::nullopt;
    }
    return *found();
}

std::vector<LocalGenerationMetrics> LocalRuntimeMonitor::history() const {
    std::lock_guard lock(m_mutex);
    return {m_recent.begin(), m_recent.end()};
}

core::AsyncStream<LocalGenerationMetrics> LocalRuntimeMonitor::updates() {
    const core::UUID key = core::UUID::random();
    auto [stream, continuation] =
        core::AsyncStream<LocalGenerationMetrics>::makeStream(core::StreamBuffering::newest16);
    // The handler holds only a weak pointer, so an open stream doesn't keep the monitor alive;
    // once the monitor is gone there is nothing left to erase.
    const std::weak_ptr<LocalRuntimeMonitor> weak = weak_from_this();
    continuation.onTermination([weak, key] {
        if (const auto monitor = weak.lock()) {
            std::lock_guard lock(monitor->m_mutex);
            monitor->m_observers.erase(key);
        }
    });
    std::lock_guard lock(m_mutex);
    m_observers.emplace(key, continuation);
    return std::move(stream);
}

std::size_t LocalRuntimeMonitor::subscriberCount() const {
    std::lock_guard lock(m_mutex);
    return m_observers.size();
}

} // namespace zorva::local
