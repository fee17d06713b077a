#pragma once

#include <QPainterPath>
#include <QRectF>
#include <Qt>

class QPainter;
class QStyleOptionViewItem;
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
    // From a paint event of a widget whose children draw it: the ring round its rectangle.
    static void paintAround(QWidget &widget, double radius);
    // The ring itself, in `widget`'s scheme, for a control whose focus the caller judged (the
    // style's controls, an item view's current row).
    static void draw(QPainter &painter, const QWidget &widget, const QPainterPath &shape);
    // On an item view's row: the view's current row while the view has focus from the keyboard,
    // where Up and Down move.
    static void paintRow(QPainter &painter, const QStyleOptionViewItem &option,
                         const QPainterPath &shape);
    // The ring around the rounded rectangle just inside `rect`.
    [[nodiscard]] static QPainterPath shape(const QRectF &rect, double radius);
};

} // namespace zorva::design
