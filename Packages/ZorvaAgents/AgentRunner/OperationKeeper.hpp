#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

namespace zorva::agents {

// Owns the threads of operations their callers stopped waiting for, and joins each as soon as
// it ends, so no thread is ever detached and a hung operation holds up nobody but itself.
// Destroying the keeper asks every operation still running to stop and joins it.
class OperationKeeper {
public:
    OperationKeeper();
    ~OperationKeeper();
    OperationKeeper(const OperationKeeper &) = delete;
    OperationKeeper &operator=(const OperationKeeper &) = delete;

    // The keeper of the process's runs.
    [[nodiscard]] static OperationKeeper &shared();

    // Runs `work` on a thread of its own with a token of `stop`.
    void start(std::stop_source stop, std::function<void(std::stop_token)> work);
    // Operations started and not yet ended.
    [[nodiscard]] std::size_t running() const;

private:
    struct Entry {
        std::thread thread;
        std::stop_source stop;
        bool finished = false;
    };

    void reap(std::stop_token stop);

    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::list<Entry> m_entries;
    std::jthread m_reaper;
};

} // namespace zorva::agents
