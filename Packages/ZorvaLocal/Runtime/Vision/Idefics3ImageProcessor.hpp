#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaLocal/Runtime/Vision/ImageTensor.hpp"
#include "ZorvaLocal/Runtime/Vision/VisionModel.hpp"

#include <cstdint>
#include <string>

namespace zorva::local {

// The image processor of the idefics3 family (SmolVLM): the image resized so that its longer side
// is `longestEdge`, then to whole tiles of `tileSize`, split into those tiles row by row with the
// whole image shrunk to one tile after them; or, without splitting, the image as one tile.
struct Idefics3ImageProcessor {
    bool resize = true;
    std::int64_t longestEdge = 0;
    std::int64_t tileSize = 0;
    bool splitting = true;
    PixelNormalization normalization;

    // Tiles along one side at most: a folder cannot make one image cost without bound.
    static constexpr std::int64_t maxTilesPerSide = 8;

    // From preprocessor_config.json (absent: the family's defaults), for an encoder that reads
    // tiles of `imageSize`. Throws ZorvaError::local for values it cannot compute with.
    [[nodiscard]] static Idefics3ImageProcessor fromJSON(const core::JSONValue *config,
                                                         std::int64_t imageSize);

    // The tiles (and their grid) of one image; promptText and featureRows are left empty.
    [[nodiscard]] ProcessedImage process(const BitmapImage &image) const;

    // The text that stands for an image of this grid, `tokensPerTile` image tokens per tile.
    [[nodiscard]] static std::string promptText(std::int64_t rows, std::int64_t cols,
                                                std::int64_t tokensPerTile);
};

} // namespace zorva::local
