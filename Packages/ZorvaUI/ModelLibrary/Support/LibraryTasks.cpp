#include "ZorvaUI/ModelLibrary/Support/LibraryTasks.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>

namespace zorva::ui {

LibraryTasks::LibraryTasks(QObject &owner)
    : m_owner(owner)
    , m_writer([this](std::stop_token stop) { drainWrites(stop); }) {}

LibraryTasks::~LibraryTasks() {
    for (auto &job : m_jobs) {
        job.request_stop();
    }
    m_jobs.clear();
    // The writer stores what is still queued before it ends.
    m_writer.request_stop();
    m_writer.join();
    QCoreApplication::removePostedEvents(&m_owner, QEvent::MetaCall);
}

void LibraryTasks::post(std::function<void()> step) {
    QMetaObject::invokeMethod(&m_owner, std::move(step), Qt::QueuedConnection);
}

void LibraryTasks::start(std::function<void(std::stop_token)> body) {
    auto slot = m_jobs.emplace(m_jobs.end());
    *slot = std::jthread([this, slot, body = std::move(body)](std::stop_token stop) {
        body(stop);
        // Posted after the job's result, so the thread is joined once that has been applied.
        post([this, slot] { m_jobs.erase(slot); });
    });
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
