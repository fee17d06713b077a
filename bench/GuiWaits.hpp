#pragma once

// Waits of the Qt benchmarks: the GUI thread keeps handling events while it waits.

#include <QCoreApplication>
#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <functional>

namespace zorva::bench {

// Runs the event loop until the future finishes; a future still running after `limit` ends
// the program, since every figure after it would be wrong.
template <class T>
T awaited(QFuture<T> future, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    if (!future.isFinished()) {
        QEventLoop loop;
        QFutureWatcher<T> watcher;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        loop.exec();
    }
    if (!future.isFinished()) {
        std::abort();
    }
    if constexpr (!std::is_void_v<T>) {
        return future.result();
    }
}

// Handles events until `done` holds, checked every millisecond (the GUI thread sleeps between
// events); false when `limit` passed first.
inline bool runUntil(const std::function<bool()> &done,
                     std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    if (done()) {
        return true;
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || std::chrono::steady_clock::now() > end) {
            loop.quit();
        }
    });
    check.start();
    loop.exec();
    return done();
}

} // namespace zorva::bench
