#pragma once

// Photo-like pictures for the benchmarks: smooth diagonal gradients under fine noise, which
// compress as camera pictures do, unlike flat test patterns.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <random>

namespace zorva::bench {

// `tint` shifts the red, green and blue channels; `noise` is the noise's amplitude.
inline QImage photoLike(int width, int height, unsigned seed, int noise, int redTint, int greenTint,
                        int blueTint) {
    QImage image(width, height, QImage::Format_RGB32);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> grain(-noise, noise);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int base = (x * 255 / width + y * 255 / height) / 2;
            const auto channel = [&](int offset) {
                return std::clamp(base + offset + grain(random), 0, 255);
            };
            row[x] = qRgb(channel(redTint), channel(greenTint), channel(blueTint));
        }
    }
    return image;
}

inline QByteArray jpegBytes(const QImage &image, int quality) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.write(image);
    return out;
}

} // namespace zorva::bench
