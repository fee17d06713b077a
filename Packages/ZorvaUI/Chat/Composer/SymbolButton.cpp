/*
 * Paints a symbol, with or without a disc behind it, and leaves clicking and key presses to
 * QAbstractButton. The setters store what to draw and ask for a repaint; paintEvent() reads it
 * together with the enabled and pressed state and the current colour scheme.
 */
#include "ZorvaUI/Chat/Composer/SymbolButton.hpp"

#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

#include <utility>

namespace zorva::ui {

using design::DynamicColor;

SymbolButton::SymbolButton(QString symbol, double symbolPoints, DynamicColor symbolColor,
                           QWidget *parent)
    : QAbstractButton(parent)
    , m_symbol(std::move(symbol))
    , m_points(symbolPoints)
    , m_color(symbolColor) {
    setFixedSize(hitSide, hitSide);
    setFocusPolicy(Qt::StrongFocus);
}

void SymbolButton::setSymbol(const QString &symbol) {
    if (symbol != m_symbol) {
        m_symbol = symbol;
        update();
    }
}

void SymbolButton::setDisc(std::optional<double> side, DynamicColor fill) {
    m_discSide = side;
    // The fill is kept only along with a side, so discFill() is empty whenever there is no disc.
    m_fill = side ? std::optional<DynamicColor>(fill) : std::nullopt;
    update();
}

void SymbolButton::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const design::ColorScheme scheme = design::ZorvaAppearance::of(this).colorScheme();
    painter.setOpacity(!isEnabled() ? 0.4 : (isDown() ? 0.7 : 1.0));
    const QPointF centre = QRectF(rect()).center();
    if (m_discSide && m_fill) {
        QPainterPath disc;
        disc.addEllipse(centre, *m_discSide / 2, *m_discSide / 2);
        painter.fillPath(disc, m_fill->resolve(scheme));
    }
    const QPixmap symbol = design::ZorvaSymbols::pixmap(m_symbol, m_points, m_color.resolve(scheme),
                                                        painter.device()->devicePixelRatioF());
    // Places the top left corner half the symbol's size from the centre, in logical units; this
    // counts on a pixmap m_points wide and high.
    painter.drawPixmap(QPointF(centre.x() - m_points / 2, centre.y() - m_points / 2), symbol);
    // The dimming applies to the disc and the symbol only; the focus ring is painted at full
    // opacity.
    painter.setOpacity(1.0);
    // The ring lies 3 points outside the disc, or outside the symbol without one: a disc of 30
    // gives a radius of 18.
    const double ringRadius = (m_discSide ? *m_discSide : m_points) / 2 + 3;
    QPainterPath ring;
    ring.addEllipse(centre, ringRadius, ringRadius);
    design::FocusRing::paint(painter, *this, ring);
}

void SymbolButton::focusInEvent(QFocusEvent *event) {
    design::FocusRing::focusIn(*this, event->reason());
    QAbstractButton::focusInEvent(event);
}

} // namespace zorva::ui
