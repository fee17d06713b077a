#pragma once

// Waiting in the Models pages' widget tests.

#include <QCoreApplication>
#include <QTest>

#include <chrono>
#include <functional>

namespace zorva::ui::testing {

// Runs the event loop, deferred deletions included, until `done` holds; false after 20 s.
inline bool eventually(const std::function<bool()> &done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

} // namespace zorva::ui::testing
