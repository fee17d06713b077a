#include "ZorvaDesign/Components/IconButton.hpp"

#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

namespace zorva::design {

IconButton::IconButton(QString symbol, const QString &label, DynamicColor tint, bool filled,
                       QWidget *parent)
    : QAbstractButton(parent)
    , m_symbol(std::move(symbol))
    , m_tint(tint)
    , m_filled(filled) {
    setFixedSize(hitSide, hitSide);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(label);
    setToolTip(label);
}

void IconButton::setSymbol(const QString &symbol) {
    if (symbol != m_symbol) {
        m_symbol = symbol;
        update();
    }
}

void IconButton::setTint(DynamicColor tint) {
    if (!(tint == m_tint)) {
        m_tint = tint;
        update();
    }
}

const DynamicColor &IconButton::symbolColor() const {
    return m_filled ? ZorvaColor::onAccent : m_tint;
}

void IconButton::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = ZorvaAppearance::of(this).colorScheme();
    // The plain style dims while pressed and when disabled.
    painter.setOpacity(!isEnabled() ? 0.4 : (isDown() ? 0.7 : 1.0));
    const QPointF centre = QRectF(rect()).center();
    QPainterPath circle;
    circle.addEllipse(centre, circleSide / 2, circleSide / 2);
    if (m_filled) {
        painter.fillPath(circle, ZorvaColor::accentFill.resolve(scheme));
    }
    const QPixmap symbol = ZorvaSymbols::pixmap(m_symbol, symbolSide, symbolColor().resolve(scheme),
                                                painter.device()->devicePixelRatioF());
    painter.drawPixmap(QPointF(centre.x() - symbolSide / 2, centre.y() - symbolSide / 2), symbol);
    painter.setOpacity(1.0);
    QPainterPath ring;
    ring.addEllipse(centre, circleSide / 2 + 3, circleSide / 2 + 3);
    FocusRing::paint(painter, *this, ring);
}

void IconButton::focusInEvent(QFocusEvent *event) {
    FocusRing::focusIn(*this, event->reason());
    QAbstractButton::focusInEvent(event);
}

} // namespace zorva::design
