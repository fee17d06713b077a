/*
 * Draws soft drop shadows by blurring a rounded shape once and reusing the image. zorvaShadow()
 * rejects what cannot be drawn, fetches the image from a cache and places it around the shape. On
 * a miss the shape is painted as a mask, its alpha is blurred by three box passes, and the result
 * is tinted with the shadow's colour. Blurring works in device pixels, placement in points, and
 * the device pixel ratio converts between them.
 */
#include "ZorvaDesign/Tokens/ZorvaShadow.hpp"

#include "ZorvaDesign/Caches/BoundedCache.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

namespace zorva::design {
namespace {

// One horizontal then one vertical box pass of radius r over the alpha values.
void boxBlur(std::vector<float> &alpha, int width, int height, int r) {
    // Running sums make each average one subtraction, whatever the radius. The buffer fits the
    // longer side, as rows and columns share it.
    std::vector<float> prefix(static_cast<std::size_t>(std::max(width, height)) + 1);
    const auto pass = [&](int count, int length, auto at) {
        for (int i = 0; i < count; ++i) {
            prefix[0] = 0;
            for (int j = 0; j < length; ++j) {
                prefix[static_cast<std::size_t>(j) + 1] =
                    prefix[static_cast<std::size_t>(j)] + at(i, j);
            }
            for (int j = 0; j < length; ++j) {
                // The window is [lo, hi). With r = 2 and j = 1 it holds cells 0 to 3, yet the sum
                // is divided by 5: the cell beyond the edge counts as transparent. Writing in
                // place is fine because the sums were taken first.
                const int hi = std::min(j + r, length - 1) + 1;
                const int lo = std::max(j - r, 0);
                at(i, j) =
                    (prefix[static_cast<std::size_t>(hi)] - prefix[static_cast<std::size_t>(lo)]) /
                    static_cast<float>(2 * r + 1);
            }
        }
    };
    pass(height, width, [&](int row, int col) -> float & {
        return alpha[static_cast<std::size_t>(row * width + col)];
    });
    pass(width, height, [&](int col, int row) -> float & {
        return alpha[static_cast<std::size_t>(row * width + col)];
    });
}

using Key = std::tuple<int, int, int, int, QRgb, int>;

QImage madeBlurredShape(QSizeF size, double cornerRadius, const ZorvaShadow &shadow, double ratio) {
    // Room for the blur to spread. A radius of 8 at ratio 1 gives a margin of 9 and a box of 3,
    // and three passes of 3 reach 9 pixels.
    const int margin = static_cast<int>(std::ceil(shadow.radius * ratio)) + 1;
    const int w = qRound(size.width() * ratio) + 2 * margin;
    const int h = qRound(size.height() * ratio) + 2 * margin;
    QImage mask(w, h, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels are read. Black is arbitrary, as only
        // the alpha is used.
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(continuousRoundedRect(
                       QRectF(margin, margin, size.width() * ratio, size.height() * ratio),
                       cornerRadius * ratio),
                   Qt::black);
    }
    // Floats keep the fractions that whole alpha values would lose in each pass.
    std::vector<float> alpha(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(mask.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            alpha[static_cast<std::size_t>(y * w + x)] = static_cast<float>(qAlpha(row[x]));
        }
    }
    // Three box passes approximate a Gaussian of sigma radius / 2.
    const int box = std::max(1, qRound(shadow.radius * ratio / 3.0));
    for (int i = 0; i < 3; ++i) {
        boxBlur(alpha, w, h, box);
    }
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    const QColor c = shadow.color;
    for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // A blurred alpha of 128 with a colour opacity of 0.35 gives 128 * 0.35 = 44.8, stored
            // as 45.
            const double a = alpha[static_cast<std::size_t>(y * w + x)] / 255.0 * c.alphaF();
            row[x] = qPremultiply(qRgba(c.red(), c.green(), c.blue(), qRound(a * 255)));
        }
    }
    // Makes the image draw at its size in points: 100 pixels at ratio 2 cover 50.
    image.setDevicePixelRatio(ratio);
    return image;
}

// Blurred shapes by size, corner, blur, colour and device ratio; any thread may paint one.
QImage blurredShape(QSizeF size, double cornerRadius, const ZorvaShadow &shadow, double ratio) {
    static BoundedCache<Key, QImage, CacheThreads::any> kept(64);
    // Rounded to device pixels, so sizes of 100.2 and 100.4 at ratio 1 share an image. The offset
    // y is left out because it only moves the image.
    const Key key{qRound(size.width() * ratio), qRound(size.height() * ratio),
                  qRound(cornerRadius * ratio), qRound(shadow.radius * ratio),
                  shadow.color.rgba(),          qRound(ratio * 100)};
    return kept.valueFor(key, [&] { return madeBlurredShape(size, cornerRadius, shadow, ratio); });
}

} // namespace

const ZorvaShadow &ZorvaShadow::none() {
    static const ZorvaShadow value{QColor(Qt::transparent), 0, 0};
    return value;
}
const ZorvaShadow &ZorvaShadow::low() {
    static const ZorvaShadow value{colorHex(0x000000, 0.10), 8, 2};
    return value;
}
const ZorvaShadow &ZorvaShadow::mid() {
    static const ZorvaShadow value{colorHex(0x000000, 0.16), 18, 8};
    return value;
}
const ZorvaShadow &ZorvaShadow::glow() {
    static const ZorvaShadow value{colorHex(0x7446F2, 0.35), 18, 6};
    return value;
}

void zorvaShadow(QPainter &painter, const QRectF &shape, double cornerRadius,
                 const ZorvaShadow &shadow) {
    // The radius is checked before it is turned into a pixel count, which infinity or NaN cannot
    // be.
    if (shadow.color.alpha() == 0 || shape.isEmpty() || !std::isfinite(shadow.radius) ||
        shadow.radius < 0) {
        return;
    }
    const double ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    const QImage image = blurredShape(shape.size(), cornerRadius, shadow, ratio);
    // The same margin as in madeBlurredShape(), brought back to points: radius 18 at ratio 2 is 37
    // pixels, or 18.5 points. The two must change together, or the shadow shifts against its
    // shape.
    const double margin = (std::ceil(shadow.radius * ratio) + 1) / ratio;
    painter.drawImage(QPointF(shape.left() - margin, shape.top() - margin + shadow.y), image);
}

} // namespace zorva::design
