#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace zorva::ui {

// The one set of worker threads of the user interface, owned by the application model: a fixed
// number of threads for blocking jobs (store, keyring, network, files, streams) and one serial
// lane whose jobs run one after another in the order they were queued (small writes that must
// stay in order). Nothing else in ZorvaUI starts a thread.
//
// Jobs reach it through a RunnerScope, which gives each job its owner's stop token and brings
// results back to the owner's thread. A job never waits for a job queued after it: with a fixed
// number of threads, that could wait forever.
//
// Any thread may queue; the destructor runs what is still queued and joins every thread. It
// must outlive every scope on it.
class Runner final {
public:
    // Three lifelong stream observations of the on-device state, the answers that stream at
    // once and the store, keyring and network jobs of the screens.
    static constexpr std::size_t defaultThreadCount = 8;

    explicit Runner(std::size_t threadCount = defaultThreadCount);
    ~Runner();
    Runner(const Runner &) = delete;
    Runner &operator=(const Runner &) = delete;

    [[nodiscard]] std::size_t threadCount() const noexcept { return m_threads.size(); }

    // Runs `job` on the first thread free, after the jobs queued before it have started.
    void start(std::function<void()> job);
    // Runs `job` on the serial lane, after every job queued there before it has ended.
    void startSerially(std::function<void()> job);

private:
    struct Lane {
        std::mutex mutex;
        std::condition_variable_any queued;
        std::deque<std::function<void()>> jobs;
    };

    static void enqueue(Lane &lane, std::function<void()> job);
    static void serve(Lane &lane, const std::stop_token &stop);

    Lane m_pool;
    Lane m_serial;
    // Last, so that the lanes outlive the threads serving them.
    std::vector<std::jthread> m_threads;
};

} // namespace zorva::ui
