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
// number of threads for blocking jobs (store, keyring, network, files, streams), one serial
// lane whose jobs run one after another in the order they were queued (small writes that must
// stay in order), and threads lent one to each job that lasts as long as a stream (an arena
// lane, an agent run's pump, a lifelong observation), kept when it ends for the next such job, so that any number of those run at once
// without holding a thread the other jobs wait for. Nothing else in ZorvaUI starts a thread.
//
// Jobs reach it through a RunnerScope, which gives each job its owner's stop token and brings
// results back to the owner's thread. A job never waits for a job queued after it: with a fixed
// number of threads, that could wait forever.
//
// Any thread may queue; the destructor runs what is still queued and joins every thread. It
// must outlive every scope on it.
class Runner final {
public:
    // The answers that stream at once and the store, keyring and network jobs of the screens.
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
    // Runs `job`, which may last as long as a stream, at once on a thread of its own: an idle
    // one of those lent before, or a new one. Never on the fixed threads.
    void startStream(std::function<void()> job);

    // The threads lent to streams so far, idle ones included.
    [[nodiscard]] std::size_t streamThreadCount() const;

private:
    struct Lane {
        mutable std::mutex mutex;
        std::condition_variable_any queued;
        std::deque<std::function<void()>> jobs;
        // Threads waiting for a job.
        std::size_t idle = 0;
    };

    static void enqueue(Lane &lane, std::function<void()> job);
    static void serve(Lane &lane, const std::stop_token &stop);

    Lane m_pool;
    Lane m_serial;
    Lane m_streams;
    // Under m_streams.mutex; joined by the destructor before the lanes go.
    std::vector<std::jthread> m_streamThreads;
    bool m_closing = false;
    // Last, so that the lanes outlive the threads serving them.
    std::vector<std::jthread> m_threads;
};

} // namespace zorva::ui
