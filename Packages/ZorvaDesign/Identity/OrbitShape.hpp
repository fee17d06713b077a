#pragma once

#include <QPainterPath>
#include <QRectF>

namespace zorva::design {

// A tilted ellipse: width 0.94 of the rectangle's shorter side, height `flatten` times that,
// rotated by `tiltDegrees` (clockwise on screen) about the rectangle's centre.
struct OrbitShape {
    double tiltDegrees = 0;
    double flatten = 1;

    [[nodiscard]] QPainterPath path(const QRectF &rect) const;
};

} // namespace zorva::design
