#pragma once

// Waiting and the clock in the Models pages' widget tests.

#include "ZorvaDesign/Motion/Timeline.hpp"

#include <QCoreApplication>
#include <QTest>

#include <chrono>
#include <functional>

namespace zorva::ui::testing {

// Runs the event loop, deferred deletions included, until `done` holds; false after `within`.
inline bool eventually(const std::function<bool()> &done,
                       std::chrono::seconds within = std::chrono::seconds(20)) {
    const auto limit = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

// Pins the design system's clock while it lives, so that busy indicators hold one phase.
struct FrozenTime {
    FrozenTime() { design::Timeline::setFrozenTime(0.0); }
    ~FrozenTime() { design::Timeline::setFrozenTime(std::nullopt); }
    FrozenTime(const FrozenTime &) = delete;
    FrozenTime &operator=(const FrozenTime &) = delete;
};

} // namespace zorva::ui::testing
