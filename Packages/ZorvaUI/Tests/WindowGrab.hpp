#pragma once

// A window's pixels as the X server holds them, against what its widgets paint.
#include "Screenshot.hpp"

#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

namespace zorva::ui::testing {

// The window grabbed from the screen.
inline QImage grabShown(QWidget &window) {
    return window.screen()->grabWindow(window.winId()).toImage();
}

// Whether the screen comes to show the window as its widgets paint it now: an area left stale
// or never painted differs.
inline ::testing::AssertionResult shownAsPainted(QWidget &window) {
    double differing = 1;
    const bool matched = QTest::qWaitFor(
        [&] {
            const QImage shown = grabShown(window);
            const QImage painted = window.grab().toImage().convertToFormat(shown.format());
            differing = ::zorva::testing::differingFraction(shown, painted, 3);
            return differing <= 0.001;
        },
        10'000);
    if (matched) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the screen differs from the painted window in "
                                         << differing * 100 << " % of its pixels";
}

} // namespace zorva::ui::testing
