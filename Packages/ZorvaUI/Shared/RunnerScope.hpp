#pragma once

#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace zorva::ui {

class Runner;

// What a worker job produced: its value or the failure it threw.
template <class T>
struct JobResult {
    std::optional<T> value;
    std::exception_ptr failure;

    // The value, or the failure rethrown.
    [[nodiscard]] T &get() {
        if (failure) {
            std::rethrow_exception(failure);
        }
        return *value;
    }
};

// The jobs of one GUI-thread object (its owner) on the application's runner. Jobs run blocking
// calls (keyring, store, network) with the scope's stop token and hand their results to the
// owner's thread as queued calls, which Qt drops when the owner has gone; small writes go on
// the runner's serial lane, in the order they were queued.
//
// Destruction asks every job of the scope to stop and waits until each has ended (a job still
// queued then runs with its stop requested); results posted by then are dropped at once, while
// the owner still exists, so that the operations they would have finished end cancelled before
// their continuations' receiver goes.
class RunnerScope final {
public:
    RunnerScope(QObject &owner, Runner &runner);
    ~RunnerScope();
    RunnerScope(const RunnerScope &) = delete;
    RunnerScope &operator=(const RunnerScope &) = delete;

    [[nodiscard]] Runner &runner() const noexcept { return m_runner; }
    [[nodiscard]] QObject &owner() const noexcept { return m_owner; }
    // Requested once the scope goes.
    [[nodiscard]] std::stop_token token() const noexcept { return m_stop.get_token(); }

    // Runs `step` on the owner's thread after everything posted before it. Any thread.
    void post(std::function<void()> step);

    // Any thread: runs `job(stop)` on a thread of the runner, then `apply(result)` on the
    // owner's thread. The job may post() steps of its own before it returns; they are applied
    // first.
    template <class T, class Job, class Apply>
    void run(Job job, Apply apply) {
        start(Lane::pool, bind<T>(std::move(job), std::move(apply)));
    }

    // GUI thread: run() with `apply` delivered to `receiver` (a view, say) instead of the owner,
    // and dropped when the receiver has gone by then. The job must not touch the receiver.
    template <class T, class Job, class Apply>
    void runFor(QObject &receiver, Job job, Apply apply) {
        run<T>(std::move(job), deliverTo<T>(receiver, std::move(apply)));
    }

    // Like run(), on the serial lane, after the writes queued before it.
    template <class T, class Job, class Apply>
    void runSerially(Job job, Apply apply) {
        start(Lane::serial, bind<T>(std::move(job), std::move(apply)));
    }

    // runSerially() delivered as runFor() delivers.
    template <class T, class Job, class Apply>
    void runSeriallyFor(QObject &receiver, Job job, Apply apply) {
        runSerially<T>(std::move(job), deliverTo<T>(receiver, std::move(apply)));
    }

    // A small write on the serial lane; its failure is ignored.
    void write(std::function<void()> write);

    // Runs `job(stop)` on a thread of the runner with nothing to apply: the job posts what it
    // has to say.
    void launch(std::function<void(std::stop_token)> job);
    // launch() for a job that lasts as long as a stream it pulls: it runs at once on a thread
    // the runner lends it, so it never holds one of the threads every other job waits for.
    void launchStream(std::function<void(std::stop_token)> job);

private:
    enum class Lane { pool, serial, stream };

    template <class T, class Job, class Apply>
    std::function<void(std::stop_token)> bind(Job job, Apply apply) {
        // Behind a pointer the step takes, so that the worker keeps nothing of `apply` whatever
        // it captured (a const capture is copied, not moved): what it holds goes on the owner's
        // thread, with the step or with the owner.
        return [this, job = std::move(job),
                apply = std::make_shared<Apply>(std::move(apply))](std::stop_token stop) mutable {
            auto result = std::make_shared<JobResult<T>>(capture<T>(job, stop));
            post([apply = std::move(apply), result]() mutable { (*apply)(*result); });
        };
    }

    template <class T, class Apply>
    static auto deliverTo(QObject &receiver, Apply apply) {
        return [receiver = QPointer<QObject>(&receiver),
                apply = std::move(apply)](JobResult<T> &result) mutable {
            if (receiver) {
                apply(result);
            }
        };
    }

    template <class T, class Job>
    static JobResult<T> capture(Job &job, std::stop_token stop) {
        try {
            return JobResult<T>{job(stop), nullptr};
        } catch (...) {
            return JobResult<T>{std::nullopt, std::current_exception()};
        }
    }

    void start(Lane lane, std::function<void(std::stop_token)> body);

    // The jobs not yet ended, shared with them so that the last one can wake the destructor.
    struct Pending {
        std::mutex mutex;
        std::condition_variable ended;
        std::size_t count = 0;
    };

    QObject &m_owner;
    Runner &m_runner;
    std::stop_source m_stop;
    std::shared_ptr<Pending> m_pending = std::make_shared<Pending>();
};

} // namespace zorva::ui
