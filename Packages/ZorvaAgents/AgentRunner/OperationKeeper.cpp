/*
 * Runs each operation on its own thread and keeps the thread handle until a reaper thread joins
 * it. An operation marks its list entry finished under m_mutex and wakes the reaper through
 * m_changed; the reaper takes finished entries out of the list and joins them with the lock
 * released.
 */
#include "ZorvaAgents/AgentRunner/OperationKeeper.hpp"

namespace zorva::agents {

OperationKeeper::OperationKeeper()
    : m_reaper([this](std::stop_token stop) { reap(stop); }) {}

OperationKeeper::~OperationKeeper() {
    // The reaper is joined first, so from here nothing else takes entries out of the list.
    m_reaper.request_stop();
    m_reaper.join();
    std::list<Entry> entries;
    {
        std::lock_guard lock(m_mutex);
        // An ending operation needs the lock to mark itself finished, so joining it with the lock
        // held would deadlock.
        entries.swap(m_entries);
    }
    for (auto &entry : entries) {
        entry.stop.request_stop();
    }
    for (auto &entry : entries) {
        entry.thread.join();
    }
}

OperationKeeper &OperationKeeper::shared() {
    static OperationKeeper keeper;
    return keeper;
}

void OperationKeeper::start(std::stop_source stop, std::function<void(std::stop_token)> work) {
    std::lock_guard lock(m_mutex);
    auto &entry = m_entries.emplace_back();
    entry.stop = stop;
    // List nodes keep their address through splice and swap, so this pointer stays good until the
    // entry is destroyed after its join.
    auto *finished = &entry.finished;
    // The thread takes the lock before it reads the entry, so it waits until the entry is whole.
    entry.thread = std::thread([this, finished, token = stop.get_token(), work = std::move(work)] {
        work(token);
        {
            std::lock_guard done(m_mutex);
            *finished = true;
        }
        m_changed.notify_all();
    });
}

std::size_t OperationKeeper::running() const {
    std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    for (const auto &entry : m_entries) {
        count += entry.finished ? 0 : 1;
    }
    return count;
}

void OperationKeeper::reap(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    while (!stop.stop_requested()) {
        m_changed.wait(lock, stop, [this] {
            for (const auto &entry : m_entries) {
                if (entry.finished) {
                    return true;
                }
            }
            return false;
        });
        std::list<Entry> ended;
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            // Splicing moves the node into the other list, so its successor is taken first.
            const auto next = std::next(it);
            if (it->finished) {
                ended.splice(ended.end(), m_entries, it);
            }
            it = next;
        }
        lock.unlock();
        for (auto &entry : ended) {
            entry.thread.join();
        }
        lock.lock();
    }
}

} // namespace zorva::agents
