#pragma once

#include <QPainterPath>
#include <Qt>

class QPainter;
class QWidget;

namespace zorva::design {

// The keyboard focus ring: shown only when the widget has focus from the keyboard (Tab), drawn
// inside the widget's own rectangle so it is never clipped, in the accent colours.
struct FocusRing {
    static constexpr double width = 2.0;

    // Records how focus came: the ring shows for Tab, Backtab and shortcuts, not for clicks.
    static void focusIn(QWidget &widget, Qt::FocusReason reason);
    // Whether the ring shows now.
    static bool shows(const QWidget &widget);
    static void paint(QPainter &painter, const QWidget &widget, const QPainterPath &shape);
};

} // namespace zorva::design
