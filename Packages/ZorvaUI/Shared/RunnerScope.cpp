#include "ZorvaUI/Shared/RunnerScope.hpp"

#include "ZorvaUI/Shared/QueuedCall.hpp"
#include "ZorvaUI/Shared/Runner.hpp"

#include <QCoreApplication>
#include <QEvent>

namespace zorva::ui {

RunnerScope::RunnerScope(QObject &owner, Runner &runner)
    : m_owner(owner)
    , m_runner(runner) {}

RunnerScope::~RunnerScope() {
    m_stop.request_stop();
    {
        std::unique_lock lock(m_pending->mutex);
        m_pending->ended.wait(lock, [&] { return m_pending->count == 0; });
    }
    QCoreApplication::removePostedEvents(&m_owner, QEvent::MetaCall);
}

void RunnerScope::post(std::function<void()> step) {
    postTo(m_owner, std::move(step));
}

void RunnerScope::start(Lane lane, std::function<void(std::stop_token)> body) {
    {
        const std::lock_guard lock(m_pending->mutex);
        ++m_pending->count;
    }
    auto job = [pending = m_pending, stop = m_stop.get_token(), body = std::move(body)]() mutable {
        body(stop);
        // Released before the scope learns the job ended, so that nothing of it outlives the
        // scope's owner.
        body = nullptr;
        const std::lock_guard lock(pending->mutex);
        if (--pending->count == 0) {
            pending->ended.notify_all();
        }
    };
    switch (lane) {
    case Lane::serial:
        m_runner.startSerially(std::move(job));
        break;
    case Lane::stream:
        m_runner.startStream(std::move(job));
        break;
    case Lane::pool:
        m_runner.start(std::move(job));
        break;
    }
}

void RunnerScope::write(std::function<void()> write) {
    start(Lane::serial, [write = std::move(write)](std::stop_token) {
        try {
            write();
        } catch (...) {
            // A failed small write leaves the value in memory; the next write stores it.
        }
    });
}

void RunnerScope::launch(std::function<void(std::stop_token)> job) {
    start(Lane::pool, std::move(job));
}

void RunnerScope::launchStream(std::function<void(std::stop_token)> job) {
    start(Lane::stream, std::move(job));
}

} // namespace zorva::ui
