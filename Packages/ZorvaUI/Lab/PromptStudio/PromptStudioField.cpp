/*
 * A line edit that paints its own rounded fill and optional border, then lets Qt draw the text on
 * top. This works only while the palette's Base is transparent, which applyColors() sees to at
 * construction and after palette changes. The fill and border colours are resolved anew at each
 * paint. A separate helper pins the height of text areas.
 */
#include "ZorvaUI/Lab/PromptStudio/PromptStudioField.hpp"

#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace zorva::ui {

PromptStudioField::PromptStudioField(const QString &placeholder, const QFont &font, bool bordered,
                                     QWidget *parent)
    : QLineEdit(parent)
    , m_bordered(bordered) {
    setFrame(false);
    setFont(font);
    setPlaceholderText(placeholder);
    setMinimumHeight(design::pixels(design::ZorvaSpace::hit));
    const int inset = design::pixels(design::ZorvaSpace::md);
    setTextMargins(inset, 0, inset, 0);
    applyColors();
}

void PromptStudioField::paintEvent(QPaintEvent *event) {
    {
        // The inner block destroys this painter before the base class opens its own, as a widget
        // may have only one active painter.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
        QPainterPath shape;
        // The half pixel keeps the 1-wide stroke inside the widget: at width 200 the outline runs
        // from 0.5 to 199.5 and the stroke covers 0 to 200.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), design::ZorvaRadius::md,
                             design::ZorvaRadius::md);
        painter.fillPath(shape, design::ZorvaColor::surfaceSunken.resolve(scheme));
        if (m_bordered) {
            painter.setPen(QPen(design::ZorvaColor::stroke.resolve(scheme), 1));
            painter.drawPath(shape);
        }
    }
    QLineEdit::paintEvent(event);
}

void PromptStudioField::changeEvent(QEvent *event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        applyColors();
    }
}

void PromptStudioField::applyColors() {
    const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
    QPalette colors = palette();
    const QColor text = design::ZorvaColor::textPrimary.resolve(scheme);
    // setPalette() below raises another PaletteChange, which calls this method again; this return
    // ends the cycle.
    if (colors.color(QPalette::Base) == Qt::transparent && colors.color(QPalette::Text) == text) {
        return;
    }
    colors.setColor(QPalette::Base, Qt::transparent);
    colors.setColor(QPalette::Text, text);
    colors.setColor(QPalette::PlaceholderText, design::ZorvaColor::textTertiary.resolve(scheme));
    setPalette(colors);
}

void keepAtMinimumHeight(QWidget &area) {
    area.setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    // The area needs an explicit minimum beforehand: with the default of 0 it would be squeezed to
    // no height.
    area.setMaximumHeight(area.minimumHeight());
}

} // namespace zorva::ui
