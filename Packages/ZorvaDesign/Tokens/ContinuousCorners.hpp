#pragma once

#include <QPainterPath>
#include <QRectF>

namespace zorva::design {

// The one rounded-rectangle path of the design: corners that ease into the straight edges
// (continuous curvature look) instead of circular arcs. The radius is clamped to half the
// shorter side, so a large radius gives a capsule.
QPainterPath continuousRoundedRect(const QRectF &rect, double radius);

} // namespace zorva::design
