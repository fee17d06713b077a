#pragma once

#include <QObject>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

namespace zorva::ui {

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

// The worker threads of one GUI-thread object. Jobs run blocking calls (keyring, store,
// network) off the GUI thread and hand their results to the owner's thread with post(); small
// writes run one after another on a single writer thread, in the order they were queued.
// A job never waits for another: it takes an idle thread or a new one, and a thread whose job
// ended waits for the next (starting a thread costs more than most store jobs).
// Destruction asks every job to stop, runs the jobs and writes still queued and joins every
// thread; results posted by then are dropped at once, while the owner still exists, so that the
// operations they would have finished end cancelled before their continuations' receiver goes.
class LibraryTasks final {
public:
    explicit LibraryTasks(QObject &owner);
    ~LibraryTasks();
    LibraryTasks(const LibraryTasks &) = delete;
    LibraryTasks &operator=(const LibraryTasks &) = delete;

    // Runs `step` on the owner's thread after everything posted before it. Any thread.
    void post(std::function<void()> step);

    // GUI thread: runs `job(stop)` on a thread no other job holds meanwhile, then `apply(result)`
    // on the owner's thread. The job may post() steps of its own before it returns; they are
    // applied first.
    template <class T, class Job, class Apply>
    void run(Job job, Apply apply) {
        start([this, job = std::move(job), apply = std::move(apply)](std::stop_token stop) mutable {
            auto result = std::make_shared<JobResult<T>>(capture<T>(job, stop));
            // Moved, so that the worker keeps nothing of it: what it holds goes on the owner's
            // thread, with the step or with the owner.
            post([apply = std::move(apply), result]() mutable { apply(*result); });
        });
    }

    // Like run(), on the writer thread, after the writes queued before it.
    template <class T, class Job, class Apply>
    void runSerially(Job job, Apply apply) {
        enqueue(
            [this, job = std::move(job), apply = std::move(apply)](std::stop_token stop) mutable {
                auto result = std::make_shared<JobResult<T>>(capture<T>(job, stop));
                post([apply = std::move(apply), result]() mutable { apply(*result); });
            });
    }

    // A small write on the writer thread; its failure is ignored.
    void write(std::function<void()> write);

private:
    template <class T, class Job>
    static JobResult<T> capture(Job &job, std::stop_token stop) {
        try {
            return JobResult<T>{job(stop), nullptr};
        } catch (...) {
            return JobResult<T>{std::nullopt, std::current_exception()};
        }
    }

    void start(std::function<void(std::stop_token)> body);
    void enqueue(std::function<void(std::stop_token)> body);
    void drainWrites(const std::stop_token &stop);
    void serveJobs(const std::stop_token &stop);

    QObject &m_owner;

    std::mutex m_jobsMutex;
    std::condition_variable_any m_jobQueued;
    // Jobs not yet taken; never more than the idle threads.
    std::deque<std::function<void(std::stop_token)>> m_jobs;
    // Threads waiting for a job.
    std::size_t m_idle = 0;
    // GUI thread only: the job threads, joined on destruction.
    std::list<std::jthread> m_threads;

    std::mutex m_mutex;
    std::condition_variable_any m_queued;
    std::deque<std::function<void(std::stop_token)>> m_writes;
    std::jthread m_writer;
};

} // namespace zorva::ui
