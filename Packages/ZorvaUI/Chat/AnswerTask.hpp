#pragma once

// The worker of one running answer. It has a stop source of its own, so stopping the answer
// ends its stream and nothing else: store calls never take its token. Its jobs run one after
// another on a thread it owns, and each result comes back to the owner's thread as a queued
// call, dropped when the owner has gone.

#include <QMetaObject>
#include <QObject>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

namespace zorva::ui {

class AnswerTask final {
public:
    explicit AnswerTask(QObject &owner)
        : m_owner(owner) {}
    // Asks the running job to stop and joins its thread.
    ~AnswerTask() {
        m_stop.request_stop();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    AnswerTask(const AnswerTask &) = delete;
    AnswerTask &operator=(const AnswerTask &) = delete;

    [[nodiscard]] std::stop_token token() const noexcept { return m_stop.get_token(); }
    void requestStop() noexcept { m_stop.request_stop(); }
    [[nodiscard]] bool stopRequested() const noexcept { return m_stop.stop_requested(); }

    // Runs `job(token)` on the task's thread once the previous job has ended, then `apply` with
    // its result (or absent when it threw) on the owner's thread.
    template <class T, class Job, class Apply>
    void run(Job job, Apply apply) {
        if (m_thread.joinable()) {
            m_thread.join();
        }
        m_thread = std::thread([this, job = std::move(job), apply = std::move(apply)]() mutable {
            auto result = std::make_shared<std::optional<T>>();
            try {
                *result = job(m_stop.get_token());
            } catch (...) {
                // A job reports its failures in its result; one that throws gives none.
            }
            QMetaObject::invokeMethod(
                &m_owner, [apply = std::move(apply), result]() mutable { apply(*result); },
                Qt::QueuedConnection);
        });
    }

private:
    QObject &m_owner;
    std::stop_source m_stop;
    std::thread m_thread;
};

} // namespace zorva::ui
