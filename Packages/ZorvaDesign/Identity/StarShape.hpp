#pragma once

#include <QPainterPath>
#include <QRectF>

namespace zorva::design {

// A four-pointed star whose arms are concave quadratic curves. `pinch` is the radius of the
// control points as a fraction of the outer radius: smaller is thinner.
struct StarShape {
    double pinch = 0.22;

    [[nodiscard]] QPainterPath path(const QRectF &rect) const;
};

} // namespace zorva::design
