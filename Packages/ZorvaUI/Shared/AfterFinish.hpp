#pragma once

#include <QFuture>
#include <QObject>
#include <QPointer>

#include <type_traits>
#include <utility>

namespace zorva::ui {

// The one continuation helper: runs `step` once `future` has finished, on the thread that
// finished it (the GUI thread for an operation's futures, which their last step finishes
// there), and only while `owner` exists. `step` takes nothing, the value, or the future itself
// (to read a failure with result()). A future that ends cancelled, as one left unfinished by an
// owner that went does, runs nothing unless the step takes the future; unlike a continuation
// with a context object, it may end after the owner without reaching for it.
template <class T, class Step>
void afterFinish(QFuture<T> future, QObject &owner, Step step) {
    if constexpr (std::is_invocable_v<Step &, QFuture<T>>) {
        future.then(
            [owner = QPointer<QObject>(&owner), step = std::move(step)](QFuture<T> done) mutable {
                if (owner) {
                    step(std::move(done));
                }
            });
    } else if constexpr (std::is_void_v<T>) {
        future.then([owner = QPointer<QObject>(&owner), step = std::move(step)]() mutable {
            if (owner) {
                step();
            }
        });
    } else {
        future.then([owner = QPointer<QObject>(&owner), step = std::move(step)](T value) mutable {
            if (owner) {
                if constexpr (std::is_invocable_v<Step &, T>) {
                    step(std::move(value));
                } else {
                    step();
                }
            }
        });
    }
}

} // namespace zorva::ui
