#pragma once

#include "ZorvaUI/Shared/Completion.hpp"

#include <QFuture>
#include <QThreadPool>

#include <exception>
#include <utility>

namespace zorva::ui {

// Runs `job()` on a thread of `pool` (which joins it) and hands its value, or what it threw, to
// the returned future; a future cancelled before the job starts skips it.
template <class T, class Job>
[[nodiscard]] QFuture<T> runInPool(QThreadPool &pool, Job job) {
    const Completion<T> done;
    auto future = done.future();
    pool.start([done, job = std::move(job), future]() mutable {
        if (future.isCanceled()) {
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
