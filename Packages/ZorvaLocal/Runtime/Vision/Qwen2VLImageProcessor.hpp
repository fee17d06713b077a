#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaLocal/Runtime/Vision/ImageTensor.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace zorva::local {

struct BitmapImage;

// The image processor of the qwen2-vl families: the image resized to whole merge blocks of
// patches within a pixel budget, normalised, and cut into patches ordered block by block.
struct Qwen2VLImageProcessor {
    std::int64_t patchSize = 14;
    std::int64_t mergeSize = 2;
    std::int64_t temporalPatchSize = 2;
    std::int64_t minPixels = 56 * 56;
    std::int64_t maxPixels = 28 * 28 * 1280;
    PixelNormalization normalization{
        1.0 / 255.0, {0.48145466, 0.4578275, 0.40821073}, {0.26862954, 0.26130258, 0.27577711}};

    // From preprocessor_config.json (absent: the family's defaults). Throws ZorvaError::local
    // for values it cannot compute with.
    [[nodiscard]] static Qwen2VLImageProcessor fromJSON(const core::JSONValue *config);

    // The size (width, height) an image of `width` × `height` is resized to: each side a whole
    // number of merge blocks, the area within [minPixels, maxPixels] (`maxPixels` in place of
    // the configured budget when given), the aspect ratio kept as nearly as that allows.
    // Throws ZorvaError::local for an image more than 200 times longer than it is wide.
    [[nodiscard]] std::pair<std::int64_t, std::int64_t>
    resizedSize(std::int64_t width, std::int64_t height,
                std::optional<std::int64_t> budget = std::nullopt) const;

    // The resized, normalised image.
    [[nodiscard]] ImageTensor process(const BitmapImage &image,
                                      std::optional<std::int64_t> budget = std::nullopt) const;

    // The patches of a processed image as the vision transformer reads them: merge blocks row
    // by row, the patches of a block row by row; each patch's values by channel, then time
    // (the one frame repeated), then row and column.
    [[nodiscard]] std::vector<float> patches(const ImageTensor &image) const;
    [[nodiscard]] std::int64_t patchValues() const noexcept {
        return 3 * temporalPatchSize * patchSize * patchSize;
    }
};

} // namespace zorva::local
