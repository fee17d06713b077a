#pragma once

#include "ZorvaLocal/VisionPreprocessor/BitmapImage.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

// The image decoders behind vision input: JPEG, PNG, GIF, BMP and HEIF, each reading the
// header first and decoding straight to the size chosen from it.
namespace zorva::local::decoding {

// What a header tells before any pixel is decoded: the stored size (before the orientation tag
// is applied) and the tag (1 when absent).
struct ImageHeader {
    std::int64_t width = 0;
    std::int64_t height = 0;
    int orientation = 1;
};

struct PixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    friend bool operator==(const PixelSize &, const PixelSize &) = default;
};

// Chooses the stored size to decode to; absent refuses the image.
using SizePlan = std::function<std::optional<PixelSize>(const ImageHeader &)>;

// Headers above these are refused before any pixel buffer exists. A JPEG is decoded a row at a
// time at a reduced scale; the other formats are decoded whole first. A HEIF image is also
// refused beyond 8192 pixels on a side, which bounds the images its grid and tiles make.
inline constexpr std::int64_t maxStreamedSourcePixels = std::int64_t{1} << 28;
inline constexpr std::int64_t maxWholeSourcePixels = std::int64_t{1} << 26;

// Absent when the bytes are no image this program reads, damaged, truncated, too large, or
// refused by the plan. Never throws for bad bytes.
[[nodiscard]] std::optional<BitmapImage> decode(std::span<const std::uint8_t> data,
                                                const SizePlan &plan);

[[nodiscard]] std::optional<BitmapImage> decodeJPEG(std::span<const std::uint8_t> data,
                                                    const SizePlan &plan);
// PNG, GIF and BMP.
[[nodiscard]] std::optional<BitmapImage> decodeWithStb(std::span<const std::uint8_t> data,
                                                       const SizePlan &plan);
[[nodiscard]] std::optional<BitmapImage> decodeHEIF(std::span<const std::uint8_t> data,
                                                    const SizePlan &plan);

// The plan's size when it is positive and no larger than the stored size, else absent.
[[nodiscard]] std::optional<PixelSize> plannedSize(const SizePlan &plan, const ImageHeader &header);

} // namespace zorva::local::decoding
