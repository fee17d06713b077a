// The orientation tag read before decoding, from a JPEG's EXIF segment, a PNG's eXIf chunk or a
// bare TIFF structure: any tag found is in range, and turning a bitmap by it keeps its pixels.
#include "LocalFuzz.hpp"
#include "ZorvaLocal/VisionPreprocessor/ImageOrientation.hpp"

using namespace zorva::local;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (const auto tag : {orientation::fromJPEG(bytes), orientation::fromPNG(bytes),
                           orientation::fromTIFF(bytes)}) {
        if (!tag) {
            continue;
        }
        if (*tag < 1 || *tag > 8) {
            __builtin_trap();
        }
        BitmapImage stored{3, 2, std::vector<std::uint8_t>(3 * 2 * BitmapImage::bytesPerPixel)};
        for (std::size_t i = 0; i < stored.pixels.size(); ++i) {
            stored.pixels[i] = static_cast<std::uint8_t>(i);
        }
        const auto shown = orientation::upright(stored, *tag);
        const bool swaps = orientation::swapsSides(*tag);
        if (shown.width != (swaps ? 2 : 3) || shown.height != (swaps ? 3 : 2) ||
            shown.pixels.size() != stored.pixels.size()) {
            __builtin_trap();
        }
    }
    return 0;
}
