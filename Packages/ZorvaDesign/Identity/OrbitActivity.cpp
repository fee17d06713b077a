/*
 * Draws three dots moving along a flat ellipse, with the position computed purely from a phase
 * between 0 and 1. Each paint takes the phase from the clock, or the fixed still phase when motion
 * is off, and hands it to frame, which asks dots for the geometry. No animation state is stored,
 * so a late or skipped repaint shows the right position.
 */
#include "ZorvaDesign/Identity/OrbitActivity.hpp"

#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zorva::design {

OrbitActivity::OrbitActivity(double size, QWidget *parent)
    : QWidget(parent)
    , m_timeline(this, 1000 / 30, [this] { return !ZorvaAppearance::of(this).reduceMotion(); }) {
    const int side =
        std::isfinite(size) && size > 0 ? static_cast<int>(std::lround(std::min(size, 4096.0))) : 0;
    setFixedSize(side, side);
    setAccessibleName(tr("Generating"));
    ZorvaAccessible::mark(this, ZorvaAccessible::Kind::element);
}

std::array<OrbitActivity::Dot, 3> OrbitActivity::dots(double phase, QSizeF canvas) {
    const double w = canvas.width();
    const double h = canvas.height();
    std::array<Dot, 3> result;
    for (int k = 0; k < 3; ++k) {
        // The dots stand a third of a turn apart. The radius grows with the sine, from 0.07 to
        // 0.105 of the width, and is largest at the bottom of the ring. On a 100 by 100 canvas at
        // phase 0, the first dot is at (92, 50) with radius 8.75.
        const double theta = 2.0 * std::numbers::pi * (phase + k / 3.0);
        result[static_cast<std::size_t>(k)] = {
            QPointF(w / 2 + 0.42 * w * std::cos(theta), h / 2 + 0.2 * h * std::sin(theta)),
            w * (0.07 + 0.035 * (0.5 + 0.5 * std::sin(theta)))};
    }
    return result;
}

void OrbitActivity::frame(QPainter &painter, const QRectF &bounds, double phase,
                          ColorScheme scheme) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(bounds.topLeft());
    const double w = bounds.width();
    const double h = bounds.height();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(ZorvaColor::strokeStrong.resolve(scheme), 1.0));
    painter.drawEllipse(QPointF(w / 2, h / 2), 0.42 * w, 0.2 * h);
    painter.setPen(Qt::NoPen);
    const DynamicColor *colors[] = {&ZorvaColor::violet, &ZorvaColor::indigo, &ZorvaColor::cyan};
    const auto placed = dots(phase, bounds.size());
    for (std::size_t k = 0; k < placed.size(); ++k) {
        painter.setBrush(colors[k]->resolve(scheme));
        painter.drawEllipse(placed[k].centre, placed[k].radius, placed[k].radius);
    }
    painter.restore();
}

double OrbitActivity::phaseAt(double time) {
    const double p = std::fmod(time, period) / period;
    // fmod keeps the sign of the time: -0.4 gives -0.25, which becomes 0.75.
    return p < 0 ? p + 1.0 : p;
}

void OrbitActivity::paintEvent(QPaintEvent * /*event*/) {
    const ZorvaAppearance &appearance = ZorvaAppearance::of(this);
    const bool move = isVisible() && !appearance.reduceMotion();
    m_timeline.sync();
    QPainter painter(this);
    frame(painter, QRectF(rect()), move ? phaseAt(Timeline::now()) : stillPhase,
          appearance.colorScheme());
}

} // namespace zorva::design
