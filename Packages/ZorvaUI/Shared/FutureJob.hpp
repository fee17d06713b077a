#pragma once

#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QFuture>

#include <exception>
#include <stop_token>
#include <utility>

namespace zorva::ui {

// Runs `job()` as a job of `scope` and hands its value, or what it threw, to the returned
// future, finished on the worker; a future cancelled before the job starts, or a scope stopped
// by then, skips it (the future then ends cancelled). Continue it with afterFinish() or a
// watcher owned by the receiver.
template <class T, class Job>
[[nodiscard]] QFuture<T> runAsFuture(RunnerScope &scope, Job job) {
    const Completion<T> done;
    auto future = done.future();
    scope.launch([done, job = std::move(job), future](std::stop_token stop) mutable {
        if (future.isCanceled() || stop.stop_requested()) {
            return;
        }
        try {
            done.finish(job());
        } catch (...) {
            done.fail(std::current_exception());
        }
    });
    return future;
}

} // namespace zorva::ui
