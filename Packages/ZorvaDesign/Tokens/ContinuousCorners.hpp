#pragma once

#include <QBrush>
#include <QColor>
#include <QPainterPath>
#include <QRectF>

#include <optional>

class QPainter;

namespace zorva::design {

// The one rounded-rectangle path of the design: corners that ease into the straight edges
// (continuous curvature look) instead of circular arcs. The radius is clamped to half the
// shorter side, so a large radius gives a capsule.
QPainterPath continuousRoundedRect(const QRectF &rect, double radius);

// Fills the shape and, when given, strokes a 1-point border inside its edge, antialiased.
void paintContinuousRect(QPainter &painter, const QRectF &rect, double radius, const QBrush &fill,
                         std::optional<QColor> border = std::nullopt);

} // namespace zorva::design
