/*
 * Draws one symbol in the middle of a fixed square button, optionally turned in quarter steps and
 * set on a filled disc. The setters only store state and ask for a repaint, since the widget's
 * size stays at hitSide. Painting goes in layers: the disc, the turned symbol, then the focus
 * ring, whose outline depends on whether a round side was set.
 */
#include "ZorvaDesign/Components/SymbolButton.hpp"

#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

namespace zorva::design {

SymbolButton::SymbolButton(QString symbol, const QString &label, double points, DynamicColor color,
                           QWidget *parent)
    : QAbstractButton(parent)
    , m_symbol(std::move(symbol))
    , m_points(points)
    , m_color(color) {
    setFixedSize(hitSide, hitSide);
    setFocusPolicy(Qt::StrongFocus);
    // The button paints no text, so the label serves as its accessible name and its tooltip.
    setAccessibleName(label);
    setToolTip(label);
}

void SymbolButton::setSymbol(const QString &symbol) {
    if (symbol != m_symbol) {
        m_symbol = symbol;
        update();
    }
}

void SymbolButton::setColor(DynamicColor color) {
    if (!(color == m_color)) {
        m_color = color;
        update();
    }
}

void SymbolButton::setRotation(int quarterTurns) {
    // Whole turns drop out, so 5 becomes 1, or 90 degrees. A negative count keeps its sign: -1
    // stays -1 and turns the other way.
    m_rotation = quarterTurns % 4;
    update();
}

void SymbolButton::setDisc(std::optional<double> side, DynamicColor fill) {
    m_discSide = side;
    // Side and fill are set or cleared together; without a side the given fill is ignored.
    m_fill = side ? std::optional(fill) : std::nullopt;
    update();
}

// Affects the dimming and the focus outline only; the disc itself comes from setDisc.
void SymbolButton::setRound(double side) {
    m_roundSide = side;
    update();
}

void SymbolButton::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = ZorvaAppearance::of(this).colorScheme();
    // The plain style dims while pressed and when disabled; a round button a little less.
    if (m_roundSide) {
        painter.setOpacity(!isEnabled() ? 0.4 : (isDown() ? 0.7 : 1.0));
    } else {
        painter.setOpacity(!isEnabled() ? 0.35 : (isDown() ? 0.6 : 1.0));
    }
    // Goes through QRectF because the centre of a QRect is rounded to whole pixels.
    const QPointF centre = QRectF(rect()).center();
    if (m_discSide && m_fill) {
        QPainterPath disc;
        disc.addEllipse(centre, *m_discSide / 2, *m_discSide / 2);
        painter.fillPath(disc, m_fill->resolve(scheme));
    }
    const QPixmap symbol = ZorvaSymbols::pixmap(m_symbol, m_points, m_color.resolve(scheme),
                                                painter.device()->devicePixelRatioF());
    painter.save();
    // With the origin at the centre the symbol turns about its own middle. The restore undoes
    // this, or the focus ring would be shifted and turned as well.
    painter.translate(centre);
    painter.rotate(90.0 * m_rotation);
    painter.drawPixmap(QPointF(-m_points / 2, -m_points / 2), symbol);
    painter.restore();
    painter.setOpacity(1.0);
    if (m_roundSide) {
        QPainterPath ring;
        // The ring runs 3 outside the round side: a side of 30 gives a radius of 18.
        ring.addEllipse(centre, *m_roundSide / 2 + 3, *m_roundSide / 2 + 3);
        FocusRing::paint(painter, *this, ring);
    } else {
        FocusRing::paint(
            painter, *this,
            continuousRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), ZorvaRadius::sm));
    }
}

void SymbolButton::focusInEvent(QFocusEvent *event) {
    FocusRing::focusIn(*this, event->reason());
    QAbstractButton::focusInEvent(event);
}

} // namespace zorva::design
