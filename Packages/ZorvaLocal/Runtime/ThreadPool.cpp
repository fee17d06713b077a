#include "ZorvaLocal/Runtime/ThreadPool.hpp"

#include <algorithm>
#include <utility>

namespace zorva::local {

namespace {

// Spins this many rounds before sleeping: kernels are dispatched hundreds of times per token,
// and a wake-up through the condition variable costs more than a short spin.
constexpr int spinRounds = 2000;

// The part counter while a job is being written: no part number reaches it.
constexpr std::size_t closed = std::size_t{1} << 62;

inline void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

ThreadPool::ThreadPool(std::size_t threads) {
    if (threads == 0) {
        threads = std::max(1u, std::thread::hardware_concurrency());
    }
    m_workers.reserve(threads - 1);
    for (std::size_t i = 1; i < threads; ++i) {
        m_workers.emplace_back([this](const std::stop_token &stop) { work(stop); });
    }
}

ThreadPool::~ThreadPool() {
    for (auto &worker : m_workers) {
        worker.request_stop();
    }
    m_stop.request_stop();
    m_workers.clear();
}

void ThreadPool::runParts() {
    for (;;) {
        const std::size_t part = m_nextPart.fetch_add(1);
        if (part >= closed || part >= m_parts) {
            return;
        }
        const std::size_t begin = part * m_partSize;
        const std::size_t end = std::min(m_count, begin + m_partSize);
        try {
            (*m_body)(begin, end);
        } catch (...) {
            const std::lock_guard lock(m_mutex);
            if (!m_failure) {
                m_failure = std::current_exception();
            }
        }
        if (m_partsDone.fetch_add(1, std::memory_order_acq_rel) + 1 == m_parts) {
            const std::lock_guard lock(m_mutex);
            m_done.notify_all();
        }
    }
}

void ThreadPool::work(const std::stop_token &stop) {
    std::uint64_t seen = 0;
    while (!stop.stop_requested()) {
        std::uint64_t current = m_generation.load(std::memory_order_acquire);
        for (int round = 0; current == seen && round < spinRounds; ++round) {
            relax();
            current = m_generation.load(std::memory_order_acquire);
        }
        if (current == seen) {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, stop,
                        [&] { return m_generation.load(std::memory_order_acquire) != seen; });
            if (stop.stop_requested()) {
                return;
            }
            current = m_generation.load(std::memory_order_acquire);
        }
        seen = current;
        // A worker that wakes late must not read the next job while the caller writes it:
        // it announces itself, then checks that the job it saw is still the current one.
        m_active.fetch_add(1);
        if (m_generation.load() == current) {
            runParts();
        }
        m_active.fetch_sub(1);
    }
}

void ThreadPool::parallelFor(std::size_t count, std::size_t grain,
                             const std::function<void(std::size_t, std::size_t)> &body) {
    if (count == 0) {
        return;
    }
    grain = std::max<std::size_t>(grain, 1);
    const std::size_t maxParts = (count + grain - 1) / grain;
    if (m_workers.empty() || maxParts == 1) {
        body(0, count);
        return;
    }
    const std::lock_guard call(m_callMutex);
    // Close the part counter, then wait for workers still inside the previous job: after that
    // no worker reads the job's fields until the counter opens again.
    m_nextPart.store(closed);
    while (m_active.load() != 0) {
        relax();
    }
    // A few parts per thread even out uneven progress; the caller waits for parts, not for
    // workers, so a worker the system has not scheduled holds nothing up.
    const std::size_t parts = std::min(maxParts, size() * 4);
    {
        const std::lock_guard lock(m_mutex);
        m_count = count;
        m_partSize = (count + parts - 1) / parts;
        m_parts = (count + m_partSize - 1) / m_partSize;
        m_body = &body;
        m_failure = nullptr;
        m_partsDone.store(0);
        m_nextPart.store(0);
        m_generation.fetch_add(1);
    }
    m_wake.notify_all();
    runParts();
    const auto finished = [&] { return m_partsDone.load(std::memory_order_acquire) == m_parts; };
    for (int round = 0; !finished() && round < spinRounds; ++round) {
        relax();
    }
    if (!finished()) {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, m_stop.get_token(), finished);
    }
    if (m_failure) {
        std::rethrow_exception(std::exchange(m_failure, nullptr));
    }
}

} // namespace zorva::local
