/*
 * Paints a rounded field on the widget itself and lets the viewport, whose base colour is
 * transparent, draw the text above it. Text and placeholder colours live in the palette, which
 * applyColors sets at construction and again after palette or style changes. The field's colours
 * are resolved anew at each paint, so they need no such upkeep.
 */
#include "ZorvaUI/Shared/LabTextArea.hpp"

#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace zorva::ui {
namespace {

// The editor's inset inside the field: 8 across, 4 down.
const int textAreaInsetX = design::pixels(design::ZorvaSpace::sm);
const int textAreaInsetY = design::pixels(design::ZorvaSpace::xs);

} // namespace

LabTextArea::LabTextArea(const QString &label, const QString &placeholder, int minHeight, bool mono,
                         QWidget *parent)
    : QPlainTextEdit(parent) {
    setAccessibleName(label);
    setPlaceholderText(placeholder);
    setFont(mono ? design::ZorvaFont::monoSmall() : design::ZorvaFont::callout());
    setFrameShape(QFrame::NoFrame);
    // Keeps the text clear of the rounded border, which is painted on the widget outside the
    // viewport.
    setViewportMargins(textAreaInsetX, textAreaInsetY, textAreaInsetX, textAreaInsetY);
    setMinimumHeight(minHeight);
    viewport()->setAutoFillBackground(false);
    setTabChangesFocus(true);
    applyColors();
}

bool LabTextArea::showsPlaceholder() const {
    // The document counts characters, so a single space or line break already makes this false.
    return document()->isEmpty() && !placeholderText().isEmpty();
}

void LabTextArea::applyColors() {
    const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
    const QColor text = design::ZorvaColor::textPrimary.resolve(scheme);
    const QColor placeholder = design::ZorvaColor::textTertiary.resolve(scheme);
    QPalette colors = palette();
    // setPalette sends a PaletteChange, which changeEvent turns into another call of this method.
    // That second call finds the colours in place and stops here; without the check the two would
    // call each other endlessly.
    if (colors.color(QPalette::Base) == Qt::transparent && colors.color(QPalette::Text) == text &&
        colors.color(QPalette::PlaceholderText) == placeholder) {
        return;
    }
    colors.setColor(QPalette::Base, Qt::transparent);
    colors.setColor(QPalette::Text, text);
    colors.setColor(QPalette::PlaceholderText, placeholder);
    setPalette(colors);
}

void LabTextArea::changeEvent(QEvent *event) {
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        applyColors();
    }
}

// A scroll area receives its viewport's paint events through viewportEvent, so a Paint arriving
// here is for the widget around the viewport. It is fully handled here, and the base class draws
// no frame of its own.
bool LabTextArea::event(QEvent *event) {
    if (event->type() == QEvent::Paint) {
        // The field behind the editor's viewport: sunken, rounded, bordered inside.
        const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A 1 wide pen straddles its path, so half a unit of inset keeps the stroke inside: at
        // width 100 the path runs from 0.5 to 99.5 and the stroke covers 0 to 1 and 99 to 100.
        const QRectF field = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(field, design::ZorvaRadius::md, design::ZorvaRadius::md);
        painter.fillPath(shape, design::ZorvaColor::surfaceSunken.resolve(scheme));
        painter.setPen(QPen(design::ZorvaColor::stroke.resolve(scheme), 1));
        painter.drawPath(shape);
        return true;
    }
    return QPlainTextEdit::event(event);
}

} // namespace zorva::ui
