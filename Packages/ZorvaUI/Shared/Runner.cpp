#include "ZorvaUI/Shared/Runner.hpp"

#include "ZorvaCore/Support/Check.hpp"

#include <algorithm>
#include <utility>

namespace zorva::ui {
namespace {

void nothing() {}

} // namespace

Runner::Runner(std::size_t threadCount) {
    const std::size_t pooled = std::max<std::size_t>(threadCount, 1);
    m_threads.reserve(pooled + 1);
    for (std::size_t i = 0; i < pooled; ++i) {
        m_threads.emplace_back([this](std::stop_token stop) { serve(m_pool, stop); });
    }
    m_threads.emplace_back([this](std::stop_token stop) { serve(m_serial, stop); });
}

Runner::~Runner() {
    for (auto &thread : m_threads) {
        thread.request_stop();
    }
    // Each thread runs what is still queued on its lane before it ends.
    m_threads.clear();
}

void Runner::start(std::function<void()> job) {
    enqueue(m_pool, std::move(job));
}

void Runner::startSerially(std::function<void()> job) {
    enqueue(m_serial, std::move(job));
}

void Runner::enqueue(Lane &lane, std::function<void()> job) {
    // An empty job is the caller's mistake; called on a worker, it would end the program.
    ZORVA_CHECK(job != nullptr, job = nothing);
    {
        const std::lock_guard lock(lane.mutex);
        lane.jobs.push_back(std::move(job));
    }
    lane.queued.notify_one();
}

void Runner::serve(Lane &lane, const std::stop_token &stop) {
    std::unique_lock lock(lane.mutex);
    for (;;) {
        lane.queued.wait(lock, stop, [&] { return !lane.jobs.empty(); });
        if (lane.jobs.empty()) {
            return;
        }
        std::function<void()> job = std::move(lane.jobs.front());
        lane.jobs.pop_front();
        lock.unlock();
        job();
        // Released before the thread waits again, so that what it held goes now.
        job = nullptr;
        lock.lock();
    }
}

} // namespace zorva::ui
