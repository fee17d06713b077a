#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace zorva::design {

// A drop shadow: colour, blur radius and downward offset in points (no horizontal offset).
struct ZorvaShadow {
    QColor color;
    double radius = 0;
    double y = 0;

    static const ZorvaShadow &none();
    static const ZorvaShadow &low();
    static const ZorvaShadow &mid();
    static const ZorvaShadow &glow();

    friend bool operator==(const ZorvaShadow &, const ZorvaShadow &) = default;
};

// Paints the shadow of a continuous rounded rectangle under it, from a cached blurred image
// (keyed by size, corner radius, shadow and device pixel ratio).
void zorvaShadow(QPainter &painter, const QRectF &shape, double cornerRadius,
                 const ZorvaShadow &shadow);

} // namespace zorva::design
