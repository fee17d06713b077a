#pragma once

// A key pressed and released on a widget, delivered at once as the window would.

#include <QApplication>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

namespace zorva::bench {

inline void press(QWidget *target, Qt::Key key, const QString &text) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &up);
}

} // namespace zorva::bench
