/*
 * Encodes an image as JPEG in memory. An image with an alpha channel is first painted onto white,
 * as JPEG stores no transparency; any other goes to the encoder as it is.
 */
#include "ZorvaUI/Shared/ZorvaJPEGData.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zorva::ui {

// The factor becomes a quality from 0 to 100: 0.8 gives 80, and 1.7 is clamped and gives 100.
std::optional<std::vector<std::uint8_t>> zorvaJPEGData(const QImage &image, double quality) {
    if (image.isNull()) {
        return std::nullopt;
    }
    QImage flat = image;
    if (image.hasAlphaChannel()) {
        flat = QImage(image.size(), QImage::Format_RGB32);
        if (flat.isNull()) {
            return std::nullopt;
        }
        flat.fill(Qt::white);
        // The painter must end before the writer reads `flat`; leaving this block ends it.
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
    }
    QByteArray encoded;
    QBuffer buffer(&encoded);
    if (!buffer.open(QIODevice::WriteOnly)) {
        return std::nullopt;
    }
    QImageWriter writer(&buffer, QByteArrayLiteral("jpeg"));
    // A factor that is not a number takes the encoder's default.
    writer.setQuality(std::isnan(quality)
                          ? -1
                          : static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100)));
    if (!writer.write(flat) || encoded.isEmpty()) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(encoded.begin(), encoded.end());
}

} // namespace zorva::ui
