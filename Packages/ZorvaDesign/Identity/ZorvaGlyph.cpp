/*
 * Draws a decorative mark from shapes whose sizes are fractions of one square's side, so its
 * proportions hold at different sizes. A paint event hands the widget's rectangle, its stored
 * settings and the current colour scheme to the static paint, which fits the square, picks one
 * brush and layers two rings, a star and a small circle. That static paint reads no widget state,
 * so it can draw with another painter too.
 */
#include "ZorvaDesign/Identity/ZorvaGlyph.hpp"

#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Identity/OrbitShape.hpp"
#include "ZorvaDesign/Identity/StarShape.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zorva::design {

ZorvaGlyph::ZorvaGlyph(std::optional<double> lineWidth, bool monochrome, QWidget *parent)
    : QWidget(parent)
    , m_lineWidth(lineWidth)
    , m_monochrome(monochrome) {
    setAttribute(Qt::WA_TranslucentBackground);
    ZorvaAccessible::mark(this, ZorvaAccessible::Kind::hidden);
}

// A given 0 is kept, and Qt draws it as a one-pixel cosmetic line; a negative, infinite or NaN
// width falls back to the default. A side of 72 gives 3.24, while 20 would give 0.9 and is raised
// to 1.
double ZorvaGlyph::lineWidthFor(double side, std::optional<double> lineWidth) {
    if (lineWidth && std::isfinite(*lineWidth) && *lineWidth >= 0) {
        return *lineWidth;
    }
    return std::max(0.045 * side, 1.0);
}

// Bounds of 100 × 60 at the origin give a side of 60 at (20, 0); a negative width or height gives
// an empty square, for which paint draws nothing.
QRectF ZorvaGlyph::squareIn(const QRectF &bounds) {
    const double s = std::max(0.0, std::min(bounds.width(), bounds.height()));
    return QRectF(bounds.center().x() - s / 2.0, bounds.center().y() - s / 2.0, s, s);
}

void ZorvaGlyph::paint(QPainter &painter, const QRectF &bounds, std::optional<double> lineWidth,
                       bool monochrome, ColorScheme scheme) {
    const QRectF square = squareIn(bounds);
    const double s = square.width();
    if (!(s > 0)) {
        return;
    }
    const double lw = lineWidthFor(s, lineWidth);
    const QBrush brush = monochrome ? QBrush(ZorvaColor::textPrimary.resolve(scheme))
                                    : QBrush(ZorvaColor::signature(square, scheme));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setOpacity(0.9);
    painter.setPen(QPen(brush, lw, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(OrbitShape{-28, 0.42}.path(square));
    painter.setOpacity(0.55);
    painter.setPen(QPen(brush, 0.75 * lw, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(OrbitShape{34, 0.36}.path(square));
    painter.setOpacity(1.0);
    const QPointF c = square.center();
    const double star = 0.46 * s;
    painter.fillPath(StarShape{0.22}.path(QRectF(c.x() - star / 2, c.y() - star / 2, star, star)),
                     brush);
    // For a side of 72 the circle is 5.4 wide, centred 25.92 right of and 13.68 above the middle.
    const double moon = 0.075 * s;
    QPainterPath circle;
    circle.addEllipse(QPointF(c.x() + 0.36 * s, c.y() - 0.19 * s), moon / 2, moon / 2);
    painter.fillPath(circle, brush);
    painter.restore();
}

void ZorvaGlyph::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_lineWidth, m_monochrome,
          ZorvaAppearance::of(this).colorScheme());
}

} // namespace zorva::design
