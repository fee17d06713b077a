// An attached image through Qt's image readers and the JPEG re-encode, on the offscreen
// platform: the whole input is the image, its last byte picks the longest side asked for. A
// thumbnail is a picture no longer than that on either side; the re-encoded attachment is a JPEG
// that reads back at that size.
#include "OffscreenGui.hpp"
#include "ZorvaUI/Chat/Attachments/DesktopImageCodec.hpp"
#include "ZorvaUI/Chat/Attachments/ImageLoader.hpp"

#include <QBuffer>
#include <QImageReader>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

namespace DesktopImageCodec = zorva::ui::DesktopImageCodec;
namespace ImageLoader = zorva::ui::ImageLoader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const int maxPixel = 1 + data[size - 1] * 8;
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto thumbnail = ImageLoader::thumbnail(bytes, maxPixel)) {
        if (thumbnail->isNull() || thumbnail->width() < 1 || thumbnail->height() < 1 ||
            thumbnail->width() > maxPixel || thumbnail->height() > maxPixel) {
            __builtin_trap();
        }
    }
    if (const auto jpeg = DesktopImageCodec::downscaledJPEG(bytes, maxPixel, 0.82)) {
        QByteArray encoded(reinterpret_cast<const char *>(jpeg->data()),
                           static_cast<qsizetype>(jpeg->size()));
        QBuffer buffer(&encoded);
        QImageReader reader(&buffer, "jpeg");
        const QImage back = reader.read();
        if (jpeg->size() < 2 || (*jpeg)[0] != 0xFF || (*jpeg)[1] != 0xD8 || back.isNull() ||
            back.width() > maxPixel || back.height() > maxPixel) {
            __builtin_trap();
        }
    }
    return 0;
}
