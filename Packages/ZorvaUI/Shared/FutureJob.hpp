#pragma once

#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QFuture>

#include <exception>
#include <memory>
#include <stop_token>
#include <utility>

namespace zorva::ui {

// Runs `job()` as a job of `scope` and hands its value, or what it threw, to the returned
// future, finished on the scope's owner's thread; a future cancelled before the job starts, or a
// scope stopped by then, skips it, and a scope gone before the result arrives drops it (the
// future then ends cancelled). Continue it with afterFinish() or a watcher owned by the receiver.
//
// Finished on the owner's thread, not the worker's: the result crosses threads as a posted step,
// whose order the thread checker sees, and the worker keeps no share of the future, so that
// neither the value nor a failure is ever destroyed on the worker after the receiver read it.
template <class T, class Job>
[[nodiscard]] QFuture<T> runAsFuture(RunnerScope &scope, Job job) {
    Completion<T> done;
    auto future = done.future();
    scope.launch([&scope, done, job = std::move(job), future](std::stop_token stop) mutable {
        const bool skipped = future.isCanceled() || stop.stop_requested();
        future = QFuture<T>();
        if (skipped) {
            // Dropped on the owner's thread too, where it ends the future cancelled.
            scope.post([done = std::move(done)] { (void)done; });
            return;
        }
        auto result = std::make_shared<JobResult<T>>();
        try {
            result->value.emplace(job());
        } catch (...) {
            result->failure = std::current_exception();
        }
        scope.post([done = std::move(done), result] {
            if (result->failure) {
                done.fail(result->failure);
            } else {
                done.finish(std::move(*result->value));
            }
        });
    });
    return future;
}

} // namespace zorva::ui
