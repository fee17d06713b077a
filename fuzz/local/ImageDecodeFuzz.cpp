// Image bytes given for vision input (JPEG, PNG, GIF, BMP, HEIF), read as the runtime reads
// them: the header and its orientation tag first, then decoded straight to a size within the
// family's limits and turned upright. An image it accepts is within the limits, with one RGBA
// pixel for each of its width times height.
#include "LocalFuzz.hpp"
#include "ZorvaLocal/VisionPreprocessor/VisionInputError.hpp"
#include "ZorvaLocal/VisionPreprocessor/VisionPreprocessor.hpp"

using namespace zorva::local;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Small limits keep each decoded image small; the header's own bounds are the reader's.
    static const VisionPreprocessor preprocessor(VisionLimits{256, 256 * 192, 1, std::nullopt});
    try {
        const auto prepared = preprocessor.prepare(std::span(data, size), 0);
        const auto &image = prepared.image;
        if (image.width < 1 || image.height < 1 || image.width > 256 || image.height > 256 ||
            image.width * image.height > 256 * 192 ||
            image.pixels.size() !=
                static_cast<std::size_t>(image.width * image.height) * BitmapImage::bytesPerPixel ||
            image.width > prepared.originalWidth || image.height > prepared.originalHeight) {
            __builtin_trap();
        }
    } catch (const VisionInputError &) {
    }
    return 0;
}
