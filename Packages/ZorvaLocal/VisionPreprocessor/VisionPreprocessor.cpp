/*
 * Turns encoded images into upright bitmaps within a vision model's size limits. The decoder is
 * given a callback that receives the image header and answers with the size to decode to, so
 * scaling is settled before the pixels are turned upright. Sizes are computed for the upright
 * image and swapped back for the decoder when the orientation exchanges the sides. The image count
 * is enforced by the static check alone; preparing images does not repeat it.
 */
#include "ZorvaLocal/VisionPreprocessor/VisionPreprocessor.hpp"

#include "ZorvaLocal/VisionPreprocessor/ImageDecoders.hpp"
#include "ZorvaLocal/VisionPreprocessor/ImageOrientation.hpp"
#include "ZorvaLocal/VisionPreprocessor/VisionInputError.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

namespace zorva::local {

namespace {

// The source scaled so that its longer side is `longSide`, keeping the aspect ratio; a source
// no longer than that stays as it is.
[[nodiscard]] decoding::PixelSize boundedByLongSide(std::int64_t width, std::int64_t height,
                                                    std::int64_t longSide, std::int64_t maxPixels) {
    const std::int64_t longer = std::max(width, height);
    if (longer <= longSide) {
        return {width, height};
    }
    const std::int64_t shorter = std::min(width, height);
    const double exact =
        static_cast<double>(shorter) * static_cast<double>(longSide) / static_cast<double>(longer);
    // A very thin source can round to nothing, so one pixel is the minimum: 5000x1 with a long
    // side of 100 gives 0.02, which becomes 1.
    auto scaled = std::max<std::int64_t>(1, std::llround(exact));
    // Rounding up must not carry the image past the pixel limit that chose the long side.
    if (scaled > 1 && scaled * longSide > maxPixels) {
        // With a limit of 6690 pixels, 1000x667 at long side 100 gives 66.7, rounded to 67; 6700
        // pixels is too many, so it falls back to 66.
        scaled = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::floor(exact)));
    }
    return width >= height ? decoding::PixelSize{longSide, scaled}
                           : decoding::PixelSize{scaled, longSide};
}

} // namespace

void VisionPreprocessor::check(std::int64_t imageCount, const std::optional<VisionLimits> &limits,
                               const std::string &modelID) {
    // No images is fine for a text-only model too, so this comes before the look at the limits.
    if (imageCount < 1) {
        return;
    }
    if (!limits) {
        throw VisionInputError::modelCannotReadImages(modelID);
    }
    if (limits->maxImages < imageCount) {
        throw VisionInputError::tooManyImages(imageCount, limits->maxImages, modelID);
    }
}

std::vector<VisionPreprocessor::Prepared>
VisionPreprocessor::prepare(const std::vector<core::ImageInput> &images,
                            std::int64_t startIndex) const {
    std::vector<Prepared> prepared;
    prepared.reserve(images.size());
    std::int64_t index = startIndex;
    for (const auto &image : images) {
        prepared.push_back(prepare(image.data, index));
        ++index;
    }
    return prepared;
}

VisionPreprocessor::Prepared VisionPreprocessor::prepare(std::span<const std::uint8_t> data,
                                                         std::int64_t index) const {
    if (data.empty()) {
        throw VisionInputError::emptyImage(index);
    }
    std::optional<decoding::ImageHeader> header;
    const decoding::SizePlan plan =
        [&](const decoding::ImageHeader &found) -> std::optional<decoding::PixelSize> {
        // Kept for use after decoding, where the orientation and the full source size are needed
        // again.
        header = found;
        // Stored 4000x3000 with a side-swapping tag counts as 3000x4000; a long side of 1000 makes
        // that 750x1000, and the decoder is told 1000x750.
        const bool swaps = orientation::swapsSides(found.orientation);
        const std::int64_t width = swaps ? found.height : found.width;
        const std::int64_t height = swaps ? found.width : found.height;
        const Size target = targetSize(width, height);
        if (target.width < 1 || target.height < 1) {
            return std::nullopt;
        }
        // Just the longer target side is used; the shorter one is worked out again from the
        // source's ratio.
        const auto bounded = boundedByLongSide(width, height, std::max(target.width, target.height),
                                               std::max<std::int64_t>(m_limits.maxPixels, 1));
        return swaps ? decoding::PixelSize{bounded.height, bounded.width} : bounded;
    };
    std::optional<BitmapImage> stored;
    try {
        stored = decoding::decode(data, plan);
    } catch (const std::bad_alloc &) {
        // Running out of memory is reported as this image being undecodable instead of escaping as
        // bad_alloc.
        stored.reset();
    }
    // The header is still empty if the decoder never called the plan, and it is dereferenced
    // below.
    if (!stored || !header || stored->width < 1 || stored->height < 1) {
        throw VisionInputError::undecodable(index);
    }
    const bool swaps = orientation::swapsSides(header->orientation);
    Prepared result;
    result.originalWidth = swaps ? header->height : header->width;
    result.originalHeight = swaps ? header->width : header->height;
    result.image = orientation::upright(std::move(*stored), header->orientation);
    return result;
}

VisionPreprocessor::Size VisionPreprocessor::targetSize(std::int64_t width,
                                                        std::int64_t height) const noexcept {
    if (width < 1 || height < 1) {
        return {0, 0};
    }
    const auto w = static_cast<double>(width);
    const auto h = static_cast<double>(height);
    // Limits below one pixel act as one, so no arithmetic below yields NaN.
    const auto longSide = static_cast<double>(std::max<std::int64_t>(m_limits.maxLongSide, 1));
    const auto maxPixels = static_cast<double>(std::max<std::int64_t>(m_limits.maxPixels, 1));
    double scale = std::min(longSide / std::max(w, h), 1.0);
    const double pixels = scale * (w * h * scale);
    if (pixels > maxPixels) {
        // The pixel count grows with the square of the scale, hence the root. For 4000x3000 with a
        // long side of 2000 and 750000 pixels, scale 0.5 gives 3000000 pixels, a quarter is
        // allowed, so the scale halves to 0.25: 1000x750.
        scale *= std::sqrt(maxPixels / pixels);
    }
    const auto side = [scale](double length) {
        // Rounding down keeps a side from exceeding what the scale allows; a side that would
        // vanish stays at 1.
        return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::floor(scale * length)));
    };
    return {side(w), side(h)};
}

} // namespace zorva::local
