#pragma once

// Driving a window mapped on the X server: clicks where a widget has come to stand, and the
// window's pixels as the server holds them against what its widgets paint.
#include "Screenshot.hpp"

#include <QCoreApplication>
#include <QImage>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>

namespace zorva::ui::testing {

// Clicks the middle of `widget` through the window system once it is shown, enabled and still
// where the pending layouts put it, scrolled into `scroll`'s view first when it lies in it.
inline ::testing::AssertionResult clickPlaced(QWidget &window, QWidget *widget,
                                              QScrollArea *scroll = nullptr) {
    if (widget == nullptr) {
        return ::testing::AssertionFailure() << "no widget to click";
    }
    std::optional<QPoint> placed;
    const bool ready = QTest::qWaitFor(
        [&] {
            if (!widget->isVisible() || !widget->isEnabled()) {
                return false;
            }
            // Layouts wait for the event loop, one level of nesting at a time.
            for (int level = 0; level < 12; ++level) {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            }
            if (scroll != nullptr && scroll->isAncestorOf(widget)) {
                scroll->ensureWidgetVisible(widget, 0, 40);
            }
            const QPoint at = widget->mapTo(&window, widget->rect().center());
            const bool still = placed == at;
            placed = at;
            return still && widget->visibleRegion().boundingRect() == widget->rect();
        },
        30'000);
    if (!ready) {
        return ::testing::AssertionFailure()
               << widget->objectName().toStdString() << " was not shown whole to be clicked";
    }
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, *placed);
    return ::testing::AssertionSuccess();
}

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
