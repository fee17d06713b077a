#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace zorva::local {

// One persistent set of worker threads for the kernels. parallelFor splits a range among the
// workers and the calling thread and returns when every part is done; nothing is started per
// call. One parallelFor runs at a time; others wait their turn.
class ThreadPool {
public:
    // `threads` counts the caller too; 0 means one per core.
    explicit ThreadPool(std::size_t threads = 0);
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;
    ~ThreadPool();

    [[nodiscard]] std::size_t size() const noexcept { return m_workers.size() + 1; }

    // Calls body(begin, end) on disjoint parts of [0, count) of at least `grain` items;
    // rethrows the first exception a part threw.
    void parallelFor(std::size_t count, std::size_t grain,
                     const std::function<void(std::size_t, std::size_t)> &body);

private:
    void work(const std::stop_token &stop);
    void runParts();

    std::vector<std::jthread> m_workers;
    std::mutex m_callMutex;
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::condition_variable_any m_done;
    std::stop_source m_stop;
    std::atomic<std::uint64_t> m_generation{0};
    std::atomic<std::size_t> m_active{0}; // workers inside a job
    std::atomic<std::size_t> m_partsDone{0};
    std::atomic<std::size_t> m_nextPart{0};
    std::size_t m_parts = 0;
    std::size_t m_count = 0;
    std::size_t m_partSize = 0;
    const std::function<void(std::size_t, std::size_t)> *m_body = nullptr;
    std::exception_ptr m_failure;
};

} // namespace zorva::local
