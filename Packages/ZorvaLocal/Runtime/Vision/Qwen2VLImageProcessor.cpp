/*
 * Prepares pictures of varying size for an encoder that takes a list of patches instead of a fixed
 * square. resizedSize picks dimensions that are whole multiples of a merged block and aims for the
 * pixel limits, process resizes and normalises to them, and patches flattens the result. The last
 * step depends on the first: its grid divides evenly only because the sides were rounded to
 * blocks.
 */
#include "ZorvaLocal/Runtime/Vision/Qwen2VLImageProcessor.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/Runtime/Vision/VisionConfig.hpp"
#include "ZorvaLocal/VisionPreprocessor/BitmapImage.hpp"

#include <algorithm>
#include <cmath>

namespace zorva::local {

namespace {

// The largest budget a folder may set: an image of it already costs minutes on a CPU.
constexpr std::int64_t maxBudget = std::int64_t{1} << 26;

} // namespace

Qwen2VLImageProcessor Qwen2VLImageProcessor::fromJSON(const core::JSONValue *config) {
    const vision::ConfigReader read(config, "image processor configuration");
    const vision::ConfigReader size(read.member("size"), "image processor configuration");
    Qwen2VLImageProcessor p;
    p.patchSize = read.count("patch_size", 256, p.patchSize);
    p.mergeSize = read.count("merge_size", 16, p.mergeSize);
    p.temporalPatchSize = read.count("temporal_patch_size", 16, p.temporalPatchSize);
    // The flat key wins, then the entry under size, then the built-in default; max_pixels follows
    // the same order.
    p.minPixels =
        read.count("min_pixels", maxBudget, size.count("shortest_edge", maxBudget, p.minPixels));
    p.maxPixels =
        read.count("max_pixels", maxBudget, size.count("longest_edge", maxBudget, p.maxPixels));
    // With the limits crossed, no size could satisfy both.
    if (p.minPixels > p.maxPixels) {
        read.invalid("min_pixels");
    }
    p.normalization = vision::pixelNormalization(read, p.normalization);
    return p;
}

std::pair<std::int64_t, std::int64_t>
Qwen2VLImageProcessor::resizedSize(std::int64_t width, std::int64_t height,
                                   std::optional<std::int64_t> budget) const {
    // One block is mergeSize patches along a side, so a multiple of it splits into whole groups of
    // patches.
    const auto factor = static_cast<double>(patchSize * mergeSize);
    const double most = static_cast<double>(budget.value_or(maxPixels));
    // A budget below minPixels lowers the floor too, so the two limits cannot conflict.
    const double least = static_cast<double>(std::min(minPixels, budget.value_or(maxPixels)));
    auto h = static_cast<double>(height);
    auto w = static_cast<double>(width);
    if (std::max(h, w) / std::min(h, w) > 200) {
        throw core::ZorvaError::local("This model cannot read an image more than 200 times as "
                                      "long on one side as on the other.");
    }
    // A side shorter than one block grows to one, the other keeping the ratio.
    if (h < factor || w < factor) {
        // With blocks of 28, a picture 14 high and 100 wide is doubled to 28 by 200.
        const double scale = std::max(factor / h, factor / w);
        h = std::round(h * scale);
        w = std::round(w * scale);
    }
    // Python's rounding (half to even), as the family's processor rounds.
    double hBar = std::nearbyint(h / factor) * factor;
    // Ties go to the even multiple under the default rounding mode: with blocks of 28, a side of
    // 70 is 2.5 blocks and becomes 56, while 98 is 3.5 and becomes 112.
    double wBar = std::nearbyint(w / factor) * factor;
    if (hBar * wBar > most) {
        // Shrinks both sides by the same ratio, then rounds down to stay under the limit. For 1000
        // by 500, blocks of 28 and a limit of 250000, beta is about 1.414 and the result is 700 by
        // 336, or 235200 pixels. The max keeps a thin side from reaching zero.
        const double beta = std::sqrt(h * w / most);
        hBar = std::max(factor, std::floor(h / beta / factor) * factor);
        wBar = std::max(factor, std::floor(w / beta / factor) * factor);
    } else if (hBar * wBar < least) {
        // The mirror case rounds up so that the floor is reached: 56 by 56 with a minimum of 10000
        // grows to 112 by 112.
        const double beta = std::sqrt(least / (h * w));
        hBar = std::ceil(h * beta / factor) * factor;
        wBar = std::ceil(w * beta / factor) * factor;
    }
    // Width comes first in the pair, although the height is worked out first above.
    return {static_cast<std::int64_t>(wBar), static_cast<std::int64_t>(hBar)};
}

ImageTensor Qwen2VLImageProcessor::process(const BitmapImage &image,
                                           std::optional<std::int64_t> budget) const {
    const auto [width, height] = resizedSize(image.width, image.height, budget);
    return imaging::normalized(
        imaging::resizedRGB(image, width, height, imaging::Resample::bicubic), width, height,
        normalization);
}

std::vector<float> Qwen2VLImageProcessor::patches(const ImageTensor &image) const {
    const std::int64_t ps = patchSize;
    const std::int64_t m = mergeSize;
    const std::int64_t gridH = image.height / ps;
    const std::int64_t gridW = image.width / ps;
    const auto stride = static_cast<std::size_t>(patchValues());
    std::vector<float> out(static_cast<std::size_t>(gridH * gridW) * stride);
    // Only ever moves forward, so the nesting of the loops is the output layout. Patches of one
    // merge block end up in consecutive rows: with mergeSize 2 they are (0, 0), (0, 1), (1, 0),
    // (1, 1), and then the next block starts at (0, 2).
    float *row = out.data();
    for (std::int64_t bh = 0; bh < gridH / m; ++bh) {
        for (std::int64_t bw = 0; bw < gridW / m; ++bw) {
            for (std::int64_t mh = 0; mh < m; ++mh) {
                for (std::int64_t mw = 0; mw < m; ++mw) {
                    const std::int64_t top = (bh * m + mh) * ps;
                    const std::int64_t left = (bw * m + mw) * ps;
                    for (std::size_t c = 0; c < 3; ++c) {
                        // A still picture has no second frame, so the same pixels are repeated for
                        // each time step. One patch therefore writes 3 * temporalPatchSize * ps *
                        // ps values, which patchValues must equal.
                        for (std::int64_t t = 0; t < temporalPatchSize; ++t) {
                            for (std::int64_t y = 0; y < ps; ++y) {
                                const float *source =
                                    image.plane(c) + (top + y) * image.width + left;
                                row = std::copy(source, source + ps, row);
                            }
                        }
                    }
                }
            }
        }
    }
    return out;
}

} // namespace zorva::local
