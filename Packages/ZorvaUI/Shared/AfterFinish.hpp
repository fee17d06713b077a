#pragma once

#include <QFuture>
#include <QObject>
#include <QPointer>

#include <utility>

namespace zorva::ui {

// Runs `step` once `future` has a result, on the thread that finished it (the GUI thread for
// the futures of this folder), and only while `owner` exists. A future that ends cancelled,
// as one left unfinished by an owner that went does, runs nothing; unlike a continuation with
// a context object, it may end after the owner without reaching for it.
template <class Step>
void afterFinish(QFuture<void> future, QObject &owner, Step step) {
    future.then([owner = QPointer<QObject>(&owner), step = std::move(step)]() mutable {
        if (owner) {
            step();
        }
    });
}

template <class T, class Step>
void afterFinish(QFuture<T> future, QObject &owner, Step step) {
    future.then([owner = QPointer<QObject>(&owner), step = std::move(step)](T value) mutable {
        if (owner) {
            step(std::move(value));
        }
    });
}

} // namespace zorva::ui
