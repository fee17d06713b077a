#include "ZorvaUI/ModelLibrary/Support/LibraryTasks.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>

namespace zorva::ui {

LibraryTasks::LibraryTasks(QObject &owner)
    : m_owner(owner)
    , m_writer([this](std::stop_token stop) { drainWrites(stop); }) {}

LibraryTasks::~LibraryTasks() {
    for (auto &thread : m_threads) {
        thread.request_stop();
    }
    // Each thread runs the jobs still queued before it ends.
    m_threads.clear();
    // The writer stores what is still queued before it ends.
    m_writer.request_stop();
    m_writer.join();
    QCoreApplication::removePostedEvents(&m_owner, QEvent::MetaCall);
}

void LibraryTasks::post(std::function<void()> step) {
    QMetaObject::invokeMethod(&m_owner, std::move(step), Qt::QueuedConnection);
}

void LibraryTasks::start(std::function<void(std::stop_token)> body) {
    bool spawn = false;
    {
        std::lock_guard lock(m_jobsMutex);
        m_jobs.push_back(std::move(body));
        spawn = m_jobs.size() > m_idle;
        if (spawn) {
            // Counted before it runs, so the next job does not start one more for this one.
            ++m_idle;
        }
    }
    if (spawn) {
        m_threads.emplace_back([this](std::stop_token stop) { serveJobs(stop); });
    } else {
        m_jobQueued.notify_one();
    }
}

void LibraryTasks::serveJobs(const std::stop_token &stop) {
    std::unique_lock lock(m_jobsMutex);
    for (;;) {
        m_jobQueued.wait(lock, stop, [&] { return !m_jobs.empty(); });
        if (m_jobs.empty()) {
            --m_idle;
            return;
        }
        std::function<void(std::stop_token)> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        --m_idle;
        lock.unlock();
        job(stop);
        // Released before the thread waits again, so that what it held goes now.
        job = nullptr;
        lock.lock();
        ++m_idle;
    }
}

void LibraryTasks::enqueue(std::function<void(std::stop_token)> body) {
    {
        std::lock_guard lock(m_mutex);
        m_writes.push_back(std::move(body));
    }
    m_queued.notify_one();
}

void LibraryTasks::write(std::function<void()> write) {
    enqueue([write = std::move(write)](std::stop_token) {
        try {
            write();
        } catch (...) {
            // A failed small write leaves the value in memory; the next write stores it.
        }
    });
}

void LibraryTasks::drainWrites(const std::stop_token &stop) {
    for (;;) {
        std::function<void(std::stop_token)> next;
        {
            std::unique_lock lock(m_mutex);
            m_queued.wait(lock, stop, [&] { return !m_writes.empty(); });
            if (m_writes.empty()) {
                return;
            }
            next = std::move(m_writes.front());
            m_writes.pop_front();
        }
        next(stop);
    }
}

} // namespace zorva::ui
