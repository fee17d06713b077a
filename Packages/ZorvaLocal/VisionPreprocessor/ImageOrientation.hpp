#pragma once

#include "ZorvaLocal/VisionPreprocessor/BitmapImage.hpp"

#include <cstdint>
#include <optional>
#include <span>

// The orientation tag of an image (the TIFF/EXIF values 1 to 8) and turning a bitmap upright.
namespace zorva::local::orientation {

// The tag of a TIFF structure (an EXIF block without its "Exif" header); absent when the block
// is damaged or carries no tag in range.
[[nodiscard]] std::optional<int> fromTIFF(std::span<const std::uint8_t> tiff);
// The tag in a JPEG's EXIF segment, looked for among the segments before the image data.
[[nodiscard]] std::optional<int> fromJPEG(std::span<const std::uint8_t> jpeg);
// The tag in a PNG's eXIf chunk.
[[nodiscard]] std::optional<int> fromPNG(std::span<const std::uint8_t> png);

// The tags 5 to 8 turn the image a quarter, so its width and height swap.
[[nodiscard]] constexpr bool swapsSides(int tag) noexcept {
    return tag >= 5 && tag <= 8;
}

// The stored bitmap as it is meant to be seen.
[[nodiscard]] BitmapImage upright(BitmapImage stored, int tag);

// A TIFF structure holding only the tag, as an EXIF block carries it.
[[nodiscard]] std::vector<std::uint8_t> tiffWithTag(int tag);

} // namespace zorva::local::orientation
