/*
 * Paints a tinted rounded square with a symbol or initials in it. The corner, symbol and text
 * sizes are fractions of m_size, which the constructor limits to a finite number from 0 to 1024,
 * so painting need not check its range again beyond zero.
 */
#include "ZorvaDesign/Components/ProviderMark.hpp"

#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace zorva::design {

ProviderMark::ProviderMark(QString initials, DynamicColor tint, double size,
                           std::optional<QString> symbol, QWidget *parent)
    : QWidget(parent)
    , m_initials(std::move(initials))
    , m_tint(tint)
    , m_size(std::isfinite(size) && size > 0 ? std::min(size, 1024.0) : 0.0)
    , m_symbol(std::move(symbol)) {
    ZorvaAccessible::mark(this, ZorvaAccessible::Kind::hidden);
    // Rounded up so that the widget holds the whole square: a size of 20.5 gives a widget of 21 by
    // 21.
    const int side = static_cast<int>(std::ceil(m_size));
    setFixedSize(side, side);
}

void ProviderMark::paintEvent(QPaintEvent * /*event*/) {
    // A size that was zero, negative, infinite or NaN ends up as 0 and draws nothing.
    if (!(m_size > 0)) {
        return;
    }
    QPainter painter(this);
    const ColorScheme scheme = ZorvaAppearance::of(this).colorScheme();
    const QRectF square(0, 0, m_size, m_size);
    paintContinuousRect(painter, square, cornerRadius(), m_tint.resolve(scheme, 0.16),
                        m_tint.resolve(scheme, 0.35));
    const QColor tint = m_tint.resolve(scheme);
    // A symbol takes precedence over the initials. In a square of 100 it is 44 wide and starts at
    // 28, which centres it.
    if (m_symbol) {
        const double s = symbolSide();
        painter.drawPixmap(
            QPointF((m_size - s) / 2, (m_size - s) / 2),
            ZorvaSymbols::pixmap(*m_symbol, s, tint, painter.device()->devicePixelRatioF()));
        return;
    }
    const QFont font =
        ZorvaFont::system(initialsPointSize(), QFont::Bold, ZorvaFont::Design::rounded);
    painter.setFont(font);
    painter.setPen(tint);
    painter.drawText(square, Qt::AlignCenter | Qt::TextSingleLine,
                     QFontMetricsF(font).elidedText(m_initials, Qt::ElideRight, m_size));
}

} // namespace zorva::design
