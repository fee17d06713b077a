#pragma once

// The mouse wheel as the window system delivers it: a spontaneous event at a point of a window,
// sent to the widget under that point, which gives focus to a wheel-focus control and passes an
// ignored event on to the parents, as a real wheel does (a QWheelEvent sent with sendEvent does
// neither).

#include <QApplication>
#include <QSpontaneKeyEvent>
#include <QWheelEvent>
#include <QWidget>

namespace zorva::testsupport {

// One notch (120 eighths of a degree) per step, down for a negative count; at `at` of `window`.
// Whether some widget took the event.
inline bool turnWheel(QWidget &window, QPoint at, int notches) {
    QWidget *target = window.childAt(at);
    if (target == nullptr) {
        target = &window;
    }
    const QPointF local = target->mapFrom(&window, QPointF(at));
    QWheelEvent wheel(local, window.mapToGlobal(QPointF(at)), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    const bool taken = QApplication::instance()->notify(target, &wheel);
    return taken && wheel.isAccepted();
}

} // namespace zorva::testsupport
