#pragma once

#include "ZorvaCore/Support/AsyncStream.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/QueuedCall.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QFuture>
#include <QObject>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

namespace zorva::ui {

// A job of `scope` that pulls `stream` and hands each element to `apply(element)` on the scope
// owner's thread, taking the next element only once the future `apply` returned has finished,
// so elements are handled one at a time in order. The job runs on a thread the runner lends
// to streams, so a lifelong observation holds none of the threads other jobs wait for; the
// scope's stop (its going) ends the observation at its next wait, and elements posted to an
// owner that has gone are dropped with it.
template <class T, class Apply>
void observeStream(RunnerScope &scope, core::AsyncStream<T> stream, Apply apply) {
    // Shared, as a job is copied and a stream is not.
    scope.launchStream([&owner = scope.owner(),
                  stream = std::make_shared<core::AsyncStream<T>>(std::move(stream)),
                  apply = std::move(apply)](std::stop_token stop) mutable {
        struct Handled {
            std::mutex mutex;
            std::condition_variable_any changed;
            bool done = false;
        };
        try {
            while (auto element = stream->next(stop)) {
                auto handled = std::make_shared<Handled>();
                postTo(owner, [&owner, &apply, handled, value = std::move(*element)]() mutable {
                    QFuture<void> finished = apply(std::move(value));
                    afterFinish(finished, owner, [handled] {
                        {
                            const std::lock_guard lock(handled->mutex);
                            handled->done = true;
                        }
                        handled->changed.notify_all();
                    });
                });
                std::unique_lock lock(handled->mutex);
                if (!handled->changed.wait(lock, stop, [&] { return handled->done; })) {
                    return;
                }
            }
        } catch (const core::CancellationError &) {
            // Stopped while waiting for the next element.
        } catch (...) {
            // The stream failed: the observation ends.
        }
    });
}

} // namespace zorva::ui
