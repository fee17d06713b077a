/*
 * Outlines a four-pointed star as one closed path of four curves, or an empty path if the
 * rectangle has no usable size.
 */
#include "ZorvaDesign/Identity/StarShape.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zorva::design {

QPainterPath StarShape::path(const QRectF &rect) const {
    QPainterPath path;
    const double outer = std::min(rect.width(), rect.height()) / 2.0;
    if (!(outer > 0) || !std::isfinite(outer)) {
        return path;
    }
    // A smaller pinch pulls the sides further in; one that is not finite counts as 0, with control
    // points at the centre.
    const double inner = (std::isfinite(pinch) ? pinch : 0.0) * outer;
    const QPointF c = rect.center();
    const auto at = [&c](double radius, double degrees) {
        const double a = degrees * std::numbers::pi / 180.0;
        return QPointF(c.x() + radius * std::cos(a), c.y() + radius * std::sin(a));
    };
    path.moveTo(at(outer, -90));
    for (int k = 0; k < 4; ++k) {
        // The first curve runs from the top (-90) to the right (0), bending towards -45.
        const double theta = -90.0 + 90.0 * k;
        path.quadTo(at(inner, theta + 45.0), at(outer, theta + 90.0));
    }
    path.closeSubpath();
    return path;
}

} // namespace zorva::design
