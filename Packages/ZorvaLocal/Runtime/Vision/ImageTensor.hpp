#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorva::local {

struct BitmapImage;

// An image as a vision encoder reads it: three planes of floats (red, green, blue), each
// `height` rows of `width` values.
struct ImageTensor {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<float> values; // 3 * height * width

    [[nodiscard]] float *plane(std::size_t channel) noexcept {
        return values.data() + channel * planeSize();
    }
    [[nodiscard]] const float *plane(std::size_t channel) const noexcept {
        return values.data() + channel * planeSize();
    }
    [[nodiscard]] std::size_t planeSize() const noexcept {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    }
};

// How 8-bit components become the encoder's values: value * rescale, then (value - mean) / std.
struct PixelNormalization {
    double rescale = 1.0 / 255.0;
    std::array<double, 3> mean{0.5, 0.5, 0.5};
    std::array<double, 3> std{0.5, 0.5, 0.5};
};

namespace imaging {

// The resampling filters of the image processors: triangle, cubic (a = -0.5) and Lanczos of
// three lobes.
enum class Resample { bilinear, bicubic, lanczos };

// The bitmap's colour (alpha dropped, premultiplication undone) resampled to width × height with
// the filter, widened when shrinking so that it averages what it drops; rounded to 8 bits per
// component, as a decoder's output would be.
[[nodiscard]] std::vector<std::uint8_t> resizedRGB(const BitmapImage &image, std::int64_t width,
                                                   std::int64_t height,
                                                   Resample filter = Resample::lanczos);

// The same without resampling.
[[nodiscard]] std::vector<std::uint8_t> rgbOf(const BitmapImage &image);

// Interleaved 8-bit RGB of width × height, rescaled and normalised into planes.
[[nodiscard]] ImageTensor normalized(const std::vector<std::uint8_t> &rgb, std::int64_t width,
                                     std::int64_t height, const PixelNormalization &normalization);

// Bilinear resampling of the planes, pixel centres aligned (half-pixel), without widening.
[[nodiscard]] ImageTensor resizedBilinear(const ImageTensor &image, std::int64_t width,
                                          std::int64_t height);

// The rectangle [x, x + width) × [y, y + height) of the planes.
[[nodiscard]] ImageTensor cropped(const ImageTensor &image, std::int64_t x, std::int64_t y,
                                  std::int64_t width, std::int64_t height);

} // namespace imaging
} // namespace zorva::local
