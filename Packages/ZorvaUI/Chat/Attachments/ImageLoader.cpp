/*
 * Decodes image bytes into a small QImage, trying Qt's readers first and the HEIF decoder when
 * they give nothing. Both paths share one pixel cap and one size rule, so a picture's bounds do
 * not depend on its format. The file form reads the bytes inside a job and then calls the
 * synchronous form. Every failure becomes an empty optional.
 */
#include "ZorvaUI/Chat/Attachments/ImageLoader.hpp"

#include "ZorvaLocal/VisionPreprocessor/ImageDecoders.hpp"
#include "ZorvaUI/Chat/Attachments/AttachmentFile.hpp"
#include "ZorvaUI/Shared/FutureJob.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <variant>

namespace zorva::ui::ImageLoader {
namespace {

// Room for a whole source at the cap, four bytes a pixel, in the megabytes Qt counts.
constexpr int allocationLimitMB =
    static_cast<int>((maxSourcePixels * 4 + (1 << 20) - 1) / (1 << 20));

// A stored file above this is no attachment image this program wrote.
constexpr std::size_t maxFileBytes = 64U << 20;

// The size within `maxPixel` on the longer side, proportions kept; absent when it fits already.
std::optional<QSize> reduced(std::int64_t width, std::int64_t height, int maxPixel) {
    const std::int64_t longer = std::max(width, height);
    if (longer <= maxPixel || maxPixel < 1) {
        return std::nullopt;
    }
    // A 4000x3000 source with maxPixel 1568 has scale 0.392 and gives 1568x1176. The lower clamp
    // matters for thin images: 10000x2 at maxPixel 100 would round its height to 0, and becomes
    // 100x1 instead.
    const double scale = static_cast<double>(maxPixel) / static_cast<double>(longer);
    const auto side = [&](std::int64_t length) {
        return std::clamp(static_cast<int>(std::lround(static_cast<double>(length) * scale)), 1,
                          maxPixel);
    };
    return QSize(side(width), side(height));
}

bool withinCap(std::int64_t width, std::int64_t height) {
    // Dividing instead of multiplying keeps huge declared sizes from overflowing. 10000x10000 is
    // exactly at the cap and passes; 10001x10000 does not. The height test must come first, since
    // it rules out dividing by zero.
    return width >= 1 && height >= 1 && width <= maxSourcePixels / height;
}

std::optional<QImage> readWithQt(const QByteArray &bytes, int maxPixel) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // The cap of 400,000,000 bytes rounds up to 382 MB, so a source at the cap still fits.
    reader.setAllocationLimit(allocationLimitMB);
    if (!reader.canRead()) {
        return std::nullopt;
    }
    // The stored size, before the orientation is applied; the reader scales before it turns.
    const QSize stored = reader.size();
    if (stored.isValid()) {
        if (!withinCap(stored.width(), stored.height())) {
            return std::nullopt;
        }
        // Only the longer side is bounded, so a later quarter turn cannot break the limit:
        // 1568x1176 simply becomes 1176x1568.
        if (const auto target = reduced(stored.width(), stored.height(), maxPixel)) {
            reader.setScaledSize(*target);
        }
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        return std::nullopt;
    }
    // Without a size in the header, the cap and the reduction can only be applied to the decoded
    // image.
    if (!stored.isValid()) {
        if (!withinCap(image.width(), image.height())) {
            return std::nullopt;
        }
        if (const auto target = reduced(image.width(), image.height(), maxPixel)) {
            image = image.scaled(*target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    }
    return image;
}

// HEIF and AVIF, which Qt's readers do not know; the library turns the image upright itself.
std::optional<QImage> readHEIF(std::span<const std::uint8_t> data, int maxPixel) {
    // Answers the decoder's header with the size to produce: the reduced one, the original when it
    // already fits, or nothing above the cap.
    const auto plan = [maxPixel](const local::decoding::ImageHeader &header)
        -> std::optional<local::decoding::PixelSize> {
        if (!withinCap(header.width, header.height)) {
            return std::nullopt;
        }
        const auto target = reduced(header.width, header.height, maxPixel);
        return target ? local::decoding::PixelSize{target->width(), target->height()}
                      : local::decoding::PixelSize{header.width, header.height};
    };
    const auto bitmap = local::decoding::decodeHEIF(data, plan);
    if (!bitmap || bitmap->width < 1 || bitmap->height < 1) {
        return std::nullopt;
    }
    // The pixels are copied unchanged below, so the bitmap must already hold premultiplied RGBA.
    QImage image(static_cast<int>(bitmap->width), static_cast<int>(bitmap->height),
                 QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) {
        return std::nullopt;
    }
    const auto rowBytes =
        static_cast<std::size_t>(bitmap->width) * local::BitmapImage::bytesPerPixel;
    // Copied row by row, so the row strides of the two images need not match.
    for (std::int64_t y = 0; y < bitmap->height; ++y) {
        std::memcpy(image.scanLine(static_cast<int>(y)), bitmap->pixel(0, y), rowBytes);
    }
    return image;
}

} // namespace

std::optional<QImage> thumbnail(std::span<const std::uint8_t> data, int maxPixel) {
    if (data.empty() || maxPixel < 1 ||
        data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    // Read in place: the reader gets a view of the caller's bytes, not a copy.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data.data()),
                                                     static_cast<qsizetype>(data.size()));
    if (auto image = readWithQt(bytes, maxPixel)) {
        return image;
    }
    // Reached after any Qt failure, including a source above the cap, which the plan in readHEIF
    // refuses again.
    return readHEIF(data, maxPixel);
}

QFuture<std::optional<QImage>> thumbnail(RunnerScope &jobs, std::filesystem::path file,
                                         int maxPixel) {
    // The job owns its copy of the path, so the caller's may go away before it runs.
    return runAsFuture<std::optional<QImage>>(
        jobs, [file = std::move(file), maxPixel]() -> std::optional<QImage> {
            const auto read = AttachmentFile::read(file, maxFileBytes, {});
            const auto *bytes = std::get_if<std::vector<std::uint8_t>>(&read);
            return bytes ? thumbnail(*bytes, maxPixel) : std::nullopt;
        });
}

} // namespace zorva::ui::ImageLoader
