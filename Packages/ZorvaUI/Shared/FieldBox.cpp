/*
 * Draws the outline from the field's focus at paint time and stores no focus state of its own; the
 * application's focus signal only asks for a repaint.
 */
#include "ZorvaUI/Shared/FieldBox.hpp"

#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"

#include <QApplication>
#include <QPainter>

namespace zorva::ui {

FieldBox::FieldBox(QWidget *parent)
    : QWidget(parent) {
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        // Without the null test, focus coming from or going to no widget would match an unset or
        // destroyed field, since both are null.
        if (m_field != nullptr && (old == m_field || now == m_field)) {
            update();
        }
    });
}

void FieldBox::setField(QWidget *field) {
    m_field = field;
    update();
}

void FieldBox::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const design::ColorScheme scheme = design::ZorvaAppearance::of(this).colorScheme();
    const bool focused = m_field != nullptr && m_field->hasFocus();
    painter.setPen(QPen(
        (focused ? design::ZorvaColor::violet : design::ZorvaColor::stroke).resolve(scheme), 1));
    painter.setBrush(design::ZorvaColor::surface.resolve(scheme));
    // The 1 wide pen is centred on the path, so the half-unit inset keeps it inside the widget: in
    // a box 100 wide the path runs from 0.5 to 99.5 and the stroke from 0 to 100.
    painter.drawPath(design::continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5),
                                                   design::ZorvaRadius::md));
}

} // namespace zorva::ui
