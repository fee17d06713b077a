/*
 * Builds an ellipse around the origin and then turns and moves it into place, giving an empty path
 * for an empty rectangle or values that are not finite.
 */
#include "ZorvaDesign/Identity/OrbitShape.hpp"

#include <QTransform>

#include <algorithm>
#include <cmath>

namespace zorva::design {

QPainterPath OrbitShape::path(const QRectF &rect) const {
    QPainterPath ellipse;
    const double m = 0.94 * std::min(rect.width(), rect.height());
    if (!(m > 0) || !std::isfinite(m) || !std::isfinite(flatten) || !std::isfinite(tiltDegrees)) {
        return ellipse;
    }
    ellipse.addEllipse(QRectF(-m / 2.0, -flatten * m / 2.0, m, flatten * m));
    QTransform transform;
    // Qt applies the later call first, so the ellipse turns about its own centre before it moves.
    transform.translate(rect.center().x(), rect.center().y());
    transform.rotate(tiltDegrees);
    return transform.map(ellipse);
}

} // namespace zorva::design
