#pragma once

// The worker of one running answer. It has a stop source of its own, so stopping the answer
// ends its stream and nothing else: store calls never take its token. Its jobs run one after
// another on the owner's worker threads (an idle one when there is one, so an answer starts no
// thread of its own), and each result comes back to the owner's thread as a queued call,
// dropped when the owner has gone.

#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace zorva::ui {

class AnswerTask final {
public:
    // `workers` must outlive the task.
    explicit AnswerTask(RunnerScope &workers)
        : m_workers(workers) {}
    // Asks the running job to stop and waits until it has ended.
    ~AnswerTask() {
        m_stop.request_stop();
        awaitJob();
    }
    AnswerTask(const AnswerTask &) = delete;
    AnswerTask &operator=(const AnswerTask &) = delete;

    [[nodiscard]] std::stop_token token() const noexcept { return m_stop.get_token(); }
    void requestStop() noexcept { m_stop.request_stop(); }
    [[nodiscard]] bool stopRequested() const noexcept { return m_stop.stop_requested(); }

    // Runs `job(token)` on a worker once the previous job has ended, then `apply` with its
    // result (or absent when it threw) on the owner's thread.
    template <class T, class Job, class Apply>
    void run(Job job, Apply apply) {
        awaitJob();
        auto ended = std::make_shared<std::promise<void>>();
        m_ended = ended->get_future();
        m_workers.run<std::optional<T>>(
            [job = std::move(job), token = m_stop.get_token(),
             ended = std::move(ended)](std::stop_token) mutable {
                std::optional<T> result;
                try {
                    result = job(token);
                } catch (...) {
                    // A job reports its failures in its result; one that throws gives none.
                }
                // Before the result is posted, so that the owner never waits on a job whose
                // result it has applied.
                ended->set_value();
                return result;
            },
            [apply = std::move(apply)](JobResult<std::optional<T>> &done) mutable {
                std::optional<T> result = done.value ? std::move(*done.value) : std::nullopt;
                apply(result);
            });
    }

private:
    void awaitJob() {
        if (m_ended.valid()) {
            m_ended.wait();
        }
    }

    RunnerScope &m_workers;
    std::stop_source m_stop;
    std::future<void> m_ended;
};

} // namespace zorva::ui
