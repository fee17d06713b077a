/*
 * Sizes and paints a button that is nothing but its text. The size hint and the painting use the
 * same font and side inset, so a button at its hinted size shows its text whole, up to the width
 * cap, and a narrower one elides it.
 */
#include "ZorvaDesign/Components/TextButton.hpp"

#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace zorva::design {
namespace {

constexpr int hitHeight = 44;
constexpr double inset = ZorvaSpace::xs; // room for the focus ring around the label

} // namespace

TextButton::TextButton(const QString &text, QFont font, DynamicColor color, QWidget *parent)
    : QAbstractButton(parent)
    , m_font(std::move(font))
    , m_color(color) {
    setText(text);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TextButton::sizeHint() const {
    const QFontMetricsF metrics(m_font);
    // The cap keeps a very long text from asking for a huge widget; paintEvent() then elides what
    // doesn't fit.
    const double width = std::min(metrics.horizontalAdvance(text()) + 2 * inset, 2000.0);
    return {static_cast<int>(std::ceil(width)),
            std::max(hitHeight, static_cast<int>(std::ceil(metrics.height())))};
}

void TextButton::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    painter.setOpacity(!isEnabled() ? 0.4 : (isDown() ? 0.7 : 1.0));
    painter.setFont(m_font);
    painter.setPen(m_color.resolve(ZorvaAppearance::of(this).colorScheme()));
    const QRectF inner = QRectF(rect()).adjusted(inset, 0, -inset, 0);
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(m_font).elidedText(text(), Qt::ElideRight, inner.width()));
    // Back to full opacity, so that the focus ring isn't dimmed along with a pressed or disabled
    // label.
    painter.setOpacity(1.0);
    // The ring's box is 6 points in from top and bottom: 32 high in a 44-point button.
    FocusRing::paint(painter, *this,
                     continuousRoundedRect(QRectF(rect()).adjusted(0, 6, 0, -6), ZorvaRadius::sm));
}

void TextButton::focusInEvent(QFocusEvent *event) {
    FocusRing::focusIn(*this, event->reason());
    QAbstractButton::focusInEvent(event);
}

} // namespace zorva::design
