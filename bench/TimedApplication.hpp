#pragma once

#include "ZorvaDesign/Tokens/ZorvaStyle.hpp"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace zorva::bench {

// The benchmarks' application: times every event the GUI thread handles. The longest is the
// longest the thread was busy with one step; the sums give the thread's share, in all and for
// one watched receiver. Events sent while another is handled count again in those sums;
// outerBusyNs counts each moment once.
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override {
        // Static text: still there if the event deletes the receiver.
        const char *const className = receiver->metaObject()->className();
        const int type = event->type();
        // Asked before: the event may delete the receiver (a single-shot timer does).
        const bool withinWatched = watched != nullptr && isWithin(receiver, watched);
        QElapsedTimer timer;
        timer.start();
        ++depth;
        const bool handled = QApplication::notify(receiver, event);
        --depth;
        const qint64 spent = timer.nsecsElapsed();
        if (spent > longestEventNs) {
            longestEventNs = spent;
            longestEventClass = className;
            longestEventType = type;
        }
        busyNs += spent;
        if (depth == 0) {
            outerBusyNs += spent;
            if (onOuterStep) {
                onOuterStep(receiver, type, spent);
            }
        }
        if (receiver == watched) {
            watchedNs += spent;
        }
        if (withinWatched) {
            longestWithinWatchedNs = std::max(longestWithinWatchedNs, spent);
        }
        return handled;
    }
    static inline qint64 longestEventNs = 0;
    // The receiver's class and the event's type of the longest.
    static inline const char *longestEventClass = "";
    static inline int longestEventType = 0;
    static inline qint64 busyNs = 0;
    static inline qint64 outerBusyNs = 0;
    static inline qint64 watchedNs = 0;
    static inline QObject *watched = nullptr;
    // The longest event of the watched object or one of its descendants.
    static inline qint64 longestWithinWatchedNs = 0;
    // Called after each outermost event with its receiver (compare only: the event may have
    // deleted it), its type and the time it took.
    static inline std::function<void(const QObject *, int, qint64)> onOuterStep;

private:
    static bool isWithin(const QObject *object, const QObject *ancestor) {
        for (; object != nullptr; object = object->parent()) {
            if (object == ancestor) {
                return true;
            }
        }
        return false;
    }

    static inline int depth = 0;
};

// A benchmark program's main: the offscreen platform unless one is set, on a timed application.
// `atEnd` runs after the benchmarks while the application still exists (to let go of what they
// kept).
inline int runOnTimedApplication(int argc, char **argv, const std::function<void()> &atEnd = {}) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TimedApplication app(argc, argv);
    design::applyZorvaStyle();
    design::settleLayoutsBeforePaint();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (atEnd) {
        atEnd();
    }
    benchmark::Shutdown();
    return 0;
}

} // namespace zorva::bench
