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
    // A stream's job may lend itself another thread while these end: those are taken too.
    for (;;) {
        std::vector<std::jthread> lent;
        {
            const std::lock_guard lock(m_streams.mutex);
            m_closing = true;
            lent.swap(m_streamThreads);
        }
        if (lent.empty()) {
            break;
        }
        for (auto &thread : lent) {
            thread.request_stop();
        }
    }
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

void Runner::startStream(std::function<void()> job) {
    ZORVA_CHECK(job != nullptr, job = nothing);
    {
        const std::lock_guard lock(m_streams.mutex);
        m_streams.jobs.push_back(std::move(job));
        // Every idle thread takes one job; one more is lent for each job beyond them.
        if (m_streams.idle < m_streams.jobs.size()) {
            m_streamThreads.emplace_back([this](std::stop_token stop) { serve(m_streams, stop); });
            if (m_closing) {
                // Ends once nothing is queued, as the threads being joined do.
                m_streamThreads.back().request_stop();
            }
        }
    }
    m_streams.queued.notify_one();
}

std::size_t Runner::streamThreadCount() const {
    const std::lock_guard lock(m_streams.mutex);
    return m_streamThreads.size();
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
        ++lane.idle;
        lane.queued.wait(lock, stop, [&] { return !lane.jobs.empty(); });
        --lane.idle;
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
