#include "ZorvaDesign/Components/FocusRing.hpp"

#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QPainter>
#include <QStyleOptionViewItem>
#include <QVariant>
#include <QWidget>

namespace zorva::design {

namespace {
constexpr const char *keyboardProperty = "zorvaKeyboardFocus";
} // namespace

void FocusRing::focusIn(QWidget &widget, Qt::FocusReason reason) {
    // Focus coming back with the window (or after a popup) keeps how it came before.
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) {
        widget.update();
        return;
    }
    const bool keyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                          reason == Qt::ShortcutFocusReason;
    widget.setProperty(keyboardProperty, keyboard);
    widget.update();
}

bool FocusRing::shows(const QWidget &widget) {
    return widget.hasFocus() && widget.property(keyboardProperty).toBool();
}

void FocusRing::paint(QPainter &painter, const QWidget &widget, const QPainterPath &shape) {
    if (shows(widget)) {
        draw(painter, widget, shape);
    }
}

void FocusRing::paintRow(QPainter &painter, const QStyleOptionViewItem &option,
                         const QPainterPath &shape) {
    if (option.widget != nullptr && option.state.testFlag(QStyle::State_HasFocus) &&
        option.state.testFlag(QStyle::State_KeyboardFocusChange)) {
        draw(painter, *option.widget, shape);
    }
}

void FocusRing::paintAround(QWidget &widget, double radius) {
    if (shows(widget)) {
        QPainter painter(&widget);
        draw(painter, widget, shape(QRectF(widget.rect()), radius));
    }
}

QPainterPath FocusRing::shape(const QRectF &rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

void FocusRing::draw(QPainter &painter, const QWidget &widget, const QPainterPath &shape) {
    const ColorScheme scheme = ZorvaAppearance::of(&widget).colorScheme();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // Clipped to the shape, a stroke shows only its inner half: a band in the text colour with
    // a thin line of the background inside it, visible on any fill.
    painter.setClipPath(shape, Qt::IntersectClip);
    painter.setPen(QPen(ZorvaColor::background.resolve(scheme), width * 2 + 2));
    painter.drawPath(shape);
    painter.setPen(QPen(ZorvaColor::textPrimary.resolve(scheme), width * 2));
    painter.drawPath(shape);
    painter.restore();
}

} // namespace zorva::design
