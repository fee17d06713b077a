#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zorva::design {

QPainterPath continuousRoundedRect(const QRectF &rect, double radius) {
    QPainterPath path;
    if (rect.isEmpty() || !std::isfinite(rect.width()) || !std::isfinite(rect.height())) {
        return path;
    }
    const double half = std::min(rect.width(), rect.height()) / 2.0;
    const double r = std::isfinite(radius) ? std::clamp(radius, 0.0, half) : half;
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    // Each corner starts up to 1.28 r from the vertex; the two cubic handles pull towards the
    // vertex, which flattens the curvature where the corner meets the edge.
    const double reach = std::min(r * 1.28, half);
    const double handle = reach * 0.36;
    const double l = rect.left(), t = rect.top(), rr = rect.right(), b = rect.bottom();
    path.moveTo(l + reach, t);
    path.lineTo(rr - reach, t);
    path.cubicTo(rr - handle, t, rr, t + handle, rr, t + reach);
    path.lineTo(rr, b - reach);
    path.cubicTo(rr, b - handle, rr - handle, b, rr - reach, b);
    path.lineTo(l + reach, b);
    path.cubicTo(l + handle, b, l, b - handle, l, b - reach);
    path.lineTo(l, t + reach);
    path.cubicTo(l, t + handle, l + handle, t, l + reach, t);
    path.closeSubpath();
    return path;
}

void paintContinuousRect(QPainter &painter, const QRectF &rect, double radius, const QBrush &fill,
                         std::optional<QColor> border) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(continuousRoundedRect(rect, radius), fill);
    if (border) {
        painter.setPen(QPen(*border, 1.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(continuousRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5));
    }
    painter.restore();
}

} // namespace zorva::design
