/*
 * Cuts a picture into square tiles for an encoder of fixed input size and writes the prompt text
 * that matches them. The path is an optional resize in 8-bit colour, normalisation to floats, a
 * second resize to whole tiles, then cropping. The grid's tiles come first, row by row, and the
 * whole picture shrunk to one tile comes last. promptText relies on that same order, so the two
 * must change together.
 */
#include "ZorvaLocal/Runtime/Vision/Idefics3ImageProcessor.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/Runtime/Vision/VisionConfig.hpp"
#include "ZorvaLocal/VisionPreprocessor/BitmapImage.hpp"

#include <algorithm>
#include <cmath>

namespace zorva::local {

namespace {

// Smallest multiple of step not below value, for positive input: 365 with step 364 gives 728,
// while 364 stays 364.
std::int64_t roundedUp(std::int64_t value, std::int64_t step) {
    return (value + step - 1) / step * step;
}

} // namespace

Idefics3ImageProcessor Idefics3ImageProcessor::fromJSON(const core::JSONValue *config,
                                                        std::int64_t imageSize) {
    const vision::ConfigReader read(config, "image processor configuration");
    Idefics3ImageProcessor p;
    p.resize = read.flag("do_resize", true);
    p.splitting = read.flag("do_image_splitting", true);
    p.tileSize =
        vision::ConfigReader(read.member("max_image_size"), "image processor configuration")
            .count("longest_edge", 4096, imageSize);
    // Tiles go to the encoder as they are, so their side must equal the side it reads.
    if (p.tileSize != imageSize) {
        read.invalid("max_image_size");
    }
    p.longestEdge = vision::ConfigReader(read.member("size"), "image processor configuration")
                        .count("longest_edge", 1 << 16, 4 * imageSize);
    // Keeps a resized picture within the grid limit: with tiles of 364, longestEdge may be 2912 at
    // most.
    if (p.longestEdge > maxTilesPerSide * p.tileSize) {
        read.invalid("size");
    }
    p.normalization = vision::pixelNormalization(read, PixelNormalization{});
    return p;
}

ProcessedImage Idefics3ImageProcessor::process(const BitmapImage &image) const {
    std::int64_t width = image.width;
    std::int64_t height = image.height;
    std::vector<std::uint8_t> rgb;
    if (resize) {
        // The longer side becomes longestEdge, the other keeps the aspect ratio (to two decimals,
        // then down).
        const double factor =
            std::min(static_cast<double>(longestEdge) / static_cast<double>(width),
                     static_cast<double>(longestEdge) / static_cast<double>(height));
        // Rounding to hundredths before flooring keeps the longer side from losing a pixel when
        // the product lands a hair below longestEdge. With factor 1.456, a side of 333 gives
        // 484.848, then 484.85, then 484. Very thin pictures keep at least one pixel.
        const auto side = [factor](std::int64_t length) {
            const double scaled = std::round(static_cast<double>(length) * factor * 100.0) / 100.0;
            return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::floor(scaled)));
        };
        width = side(image.width);
        height = side(image.height);
        rgb = imaging::resizedRGB(image, width, height);
    } else {
        rgb = imaging::rgbOf(image);
    }
    // From here on resizing works on floats, so the later steps add no rounding to 8 bits.
    ImageTensor tensor = imaging::normalized(rgb, width, height, normalization);
    ProcessedImage result;
    // The grid is left unset on this path; promptText reads a grid of 0 by 0 as a lone tile.
    if (!splitting) {
        result.tiles.push_back(imaging::resizedBilinear(tensor, tileSize, tileSize));
        return result;
    }
    // Whole tiles along both sides, the aspect ratio kept as nearly as they allow.
    const double aspect = static_cast<double>(width) / static_cast<double>(height);
    std::int64_t tilesWidth = 0;
    std::int64_t tilesHeight = 0;
    // The longer side is rounded up first and the other derived from it. For 1456 by 484 and tiles
    // of 364, the width stays 1456, the height comes to about 484 and rounds up to 728, giving 2
    // rows of 4 tiles.
    if (width >= height) {
        tilesWidth = roundedUp(width, tileSize);
        tilesHeight = roundedUp(
            std::max<std::int64_t>(
                1, static_cast<std::int64_t>(std::floor(static_cast<double>(tilesWidth) / aspect))),
            tileSize);
    } else {
        tilesHeight = roundedUp(height, tileSize);
        tilesWidth =
            roundedUp(std::max<std::int64_t>(1, static_cast<std::int64_t>(std::floor(
                                                    static_cast<double>(tilesHeight) * aspect))),
                      tileSize);
    }
    // Matters when resizing is off, since the picture's own size is then unbounded. Each side is
    // capped separately, so the aspect ratio may change here.
    tilesWidth = std::min(tilesWidth, maxTilesPerSide * tileSize);
    tilesHeight = std::min(tilesHeight, maxTilesPerSide * tileSize);
    tensor = imaging::resizedBilinear(tensor, tilesWidth, tilesHeight);
    if (tilesWidth > tileSize || tilesHeight > tileSize) {
        result.rows = tilesHeight / tileSize;
        result.cols = tilesWidth / tileSize;
        for (std::int64_t r = 0; r < result.rows; ++r) {
            for (std::int64_t c = 0; c < result.cols; ++c) {
                result.tiles.push_back(
                    imaging::cropped(tensor, c * tileSize, r * tileSize, tileSize, tileSize));
            }
        }
        // Must follow the crops, because it replaces the tensor they are taken from.
        tensor = imaging::resizedBilinear(tensor, tileSize, tileSize);
    }
    // If one tile was enough, the tensor already has that size and is the only tile.
    result.tiles.push_back(std::move(tensor));
    return result;
}

std::string Idefics3ImageProcessor::promptText(std::int64_t rows, std::int64_t cols,
                                               std::int64_t tokensPerTile) {
    std::string tokens;
    for (std::int64_t i = 0; i < tokensPerTile; ++i) {
        tokens += "<image>";
    }
    const std::string around = "<fake_token_around_image>";
    if (rows == 0 && cols == 0) {
        return around + "<global-img>" + tokens + around;
    }
    std::string text;
    for (std::int64_t r = 0; r < rows; ++r) {
        // Labels count from 1 and follow the order in which process pushes the tiles.
        for (std::int64_t c = 0; c < cols; ++c) {
            text += around + "<row_" + std::to_string(r + 1) + "_col_" + std::to_string(c + 1) +
                    ">" + tokens;
        }
        text += "\n";
    }
    // Each row of tiles already ends in a newline, so this one leaves a blank line before the
    // whole picture. In total there are (rows * cols + 1) * tokensPerTile image tokens.
    return text + "\n" + around + "<global-img>" + tokens + around;
}

} // namespace zorva::local
