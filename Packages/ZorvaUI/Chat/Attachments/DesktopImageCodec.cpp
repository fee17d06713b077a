/*
 * Decodes and shrinks through ImageLoader, then encodes the picture as JPEG.
 */
#include "ZorvaUI/Chat/Attachments/DesktopImageCodec.hpp"

#include "ZorvaUI/Chat/Attachments/ImageLoader.hpp"
#include "ZorvaUI/Shared/ZorvaJPEGData.hpp"

namespace zorva::ui::DesktopImageCodec {

std::optional<std::vector<std::uint8_t>> downscaledJPEG(std::span<const std::uint8_t> data,
                                                        int maxPixel, double quality) {
    const auto image = ImageLoader::thumbnail(data, maxPixel);
    // Undecodable bytes, an empty span and a maxPixel below 1 all end here as nothing.
    if (!image) {
        return std::nullopt;
    }
    // Transparency lies on white.
    return zorvaJPEGData(*image, quality);
}

} // namespace zorva::ui::DesktopImageCodec
