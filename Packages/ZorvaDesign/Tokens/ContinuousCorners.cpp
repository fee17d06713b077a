#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"

#include "ZorvaDesign/Caches/BoundedCache.hpp"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>
#include <vector>

namespace zorva::design {
namespace {

// The clamped radius and the corner's reach, which with the rectangle fix the path.
struct Corner {
    double radius = 0;
    double reach = 0;
    friend bool operator==(const Corner &, const Corner &) = default;
};

// Each corner starts up to 1.28 r from the vertex; the two cubic handles pull towards the
// vertex, which flattens the curvature where the corner meets the edge.
Corner cornerOf(QSizeF size, double radius) {
    const double half = std::min(size.width(), size.height()) / 2.0;
    const double r = std::isfinite(radius) ? std::clamp(radius, 0.0, half) : half;
    return {r, std::min(r * 1.28, half)};
}

} // namespace

QPainterPath continuousRoundedRect(const QRectF &rect, double radius) {
    QPainterPath path;
    if (rect.isEmpty() || !std::isfinite(rect.width()) || !std::isfinite(rect.height())) {
        return path;
    }
    const Corner corner = cornerOf(rect.size(), radius);
    if (corner.radius <= 0) {
        path.addRect(rect);
        return path;
    }
    const double reach = corner.reach;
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

namespace {

// Kept renderings hold at most this many device pixels each, and all of them together
// (16 MiB) at most this many.
constexpr qint64 keptShapePixels = 512 * 512;
constexpr qint64 keptLayerPixels = 4 * 1024 * 1024;

// One layer of the shape, a fill or the border, drawn alone on transparent pixels in a small
// rectangle that has the same corners: pasted onto another pixel grid position it blends each
// pixel exactly as drawing the path there does. The long sides are straight, so a larger shape
// repeats the middle row and column.
struct LayerKey {
    QSize pixels;
    double width = 0;
    double height = 0;
    double radius = 0;
    double ratio = 0;
    bool border = false;
    QRgba64 color;
    [[nodiscard]] auto fields() const {
        return std::make_tuple(pixels.width(), pixels.height(), width, height, radius, ratio,
                               border, quint64{color});
    }
    friend bool operator<(const LayerKey &a, const LayerKey &b) { return a.fields() < b.fields(); }
};

// One layer: the filled shape, or its 1-point border inside the edge.
void drawLayer(QPainter &painter, const QRectF &rect, double radius, const QBrush &brush,
               bool border) {
    painter.setRenderHint(QPainter::Antialiasing);
    if (border) {
        painter.setPen(QPen(brush, 1.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(continuousRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5));
    } else {
        painter.fillPath(continuousRoundedRect(rect, radius), brush);
    }
}

// Layers weighed by their pixels; any thread may paint one.
QImage keptLayer(const LayerKey &key, const QColor &color) {
    static BoundedCache<LayerKey, QImage, CacheThreads::any> kept(
        static_cast<std::size_t>(keptLayerPixels));
    const auto pixels = static_cast<std::size_t>(key.pixels.width()) *
                        static_cast<std::size_t>(key.pixels.height());
    return kept.valueFor(
        key,
        [&] {
            QImage image(key.pixels, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            image.setDevicePixelRatio(key.ratio);
            {
                QPainter painter(&image);
                drawLayer(painter, QRectF(0, 0, key.width, key.height), key.radius, color,
                          key.border);
            }
            return image;
        },
        pixels);
}

// The extent of the small rectangle along one side: all of a short side, else both corners
// and some straight edge between them.
double keptExtent(double side, double reach, double ratio) {
    const double least = std::ceil(2 * reach) + 4;
    if (side <= least) {
        return side;
    }
    for (double extent = least; extent < least + 4; ++extent) {
        if (extent * ratio == std::round(extent * ratio)) {
            return extent;
        }
    }
    return side;
}

// Pastes `layer` over `target` (device pixels, through `device`): the corners as they are,
// the middle row and column stretched over the rest.
void pasteLayer(QPainter &painter, const QImage &layer, const QRect &target,
                const QTransform &device) {
    const double ratio = device.m11();
    const auto spans = [](int kept, int wanted) {
        // (source start, source length, target start, target length) per part.
        std::vector<std::array<int, 4>> parts;
        if (kept == wanted) {
            parts.push_back({0, kept, 0, wanted});
            return parts;
        }
        const int middle = kept / 2;
        const int tail = kept - middle - 1;
        parts.push_back({0, middle, 0, middle});
        parts.push_back({middle, 1, middle, wanted - middle - tail});
        parts.push_back({middle + 1, tail, wanted - tail, tail});
        return parts;
    };
    for (const auto &[sx, sw, tx, tw] : spans(layer.width(), target.width())) {
        for (const auto &[sy, sh, ty, th] : spans(layer.height(), target.height())) {
            const QRectF to((target.x() + tx - device.dx()) / ratio,
                            (target.y() + ty - device.dy()) / ratio, tw / ratio, th / ratio);
            painter.drawImage(to, layer, QRectF(sx, sy, sw, sh));
        }
    }
}

// Paints through the kept layers when they land on whole device pixels exactly as the path
// would; false when the painter's state asks for the path itself.
bool pasteKept(QPainter &painter, const QRectF &rect, double radius, const QBrush &fill,
               std::optional<QColor> border) {
    const bool solid = fill.style() == Qt::SolidPattern;
    if ((!solid && fill.style() != Qt::NoBrush) || !std::isfinite(radius) ||
        painter.opacity() != 1.0 ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver ||
        painter.hasClipping() || painter.worldTransform().type() > QTransform::TxTranslate) {
        return false;
    }
    const QTransform device = painter.deviceTransform();
    const double ratio = device.m11();
    // At ratio 1 the path's edge pixels round differently from a pasted copy.
    if (device.type() > QTransform::TxScale || !(ratio > 1) || device.m22() != ratio) {
        return false;
    }
    const QRectF mapped = device.mapRect(rect);
    const QRect target(static_cast<int>(std::lround(mapped.x())),
                       static_cast<int>(std::lround(mapped.y())),
                       static_cast<int>(std::lround(mapped.width())),
                       static_cast<int>(std::lround(mapped.height())));
    if (QRectF(target) != mapped || target.isEmpty()) {
        return false;
    }
    const Corner shape = cornerOf(rect.size(), radius);
    const Corner line = cornerOf(rect.size() - QSizeF(1, 1), radius - 0.5);
    const double reach = std::max(shape.reach, line.reach);
    const QSizeF kept(keptExtent(rect.width(), reach, ratio),
                      keptExtent(rect.height(), reach, ratio));
    const QSizeF pixels = kept * ratio;
    if (cornerOf(kept, radius) != shape || cornerOf(kept - QSizeF(1, 1), radius - 0.5) != line ||
        pixels != QSizeF(pixels.toSize()) || pixels.width() * pixels.height() > keptShapePixels) {
        return false;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const auto paste = [&](const QColor &color, bool isBorder) {
        const LayerKey key{pixels.toSize(), kept.width(), kept.height(), radius,
                           ratio,           isBorder,     color.rgba64()};
        pasteLayer(painter, keptLayer(key, color), target, device);
    };
    if (solid) {
        paste(fill.color(), false);
    }
    if (border) {
        paste(*border, true);
    }
    painter.restore();
    return true;
}

} // namespace

void paintContinuousRect(QPainter &painter, const QRectF &rect, double radius, const QBrush &fill,
                         std::optional<QColor> border) {
    if (pasteKept(painter, rect, radius, fill, border)) {
        return;
    }
    painter.save();
    drawLayer(painter, rect, radius, fill, false);
    if (border) {
        drawLayer(painter, rect, radius, *border, true);
    }
    painter.restore();
}

} // namespace zorva::design
