/*
 * Provides the pixel work behind the image processors: colour extraction, filtered resizing,
 * normalisation, and resizing or cropping of float planes. There are two resizers with different
 * results. resizedRGB works on interleaved bytes, using weights that tapsFor computes once per
 * axis and widens when shrinking, and it rounds back to bytes. resizedBilinear works on planes
 * already normalised and blends just the nearest two pixels along each axis. normalized is the
 * step from the first layout to the second.
 */
#include "ZorvaLocal/Runtime/Vision/ImageTensor.hpp"

#include "ZorvaLocal/VisionPreprocessor/BitmapImage.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zorva::local::imaging {

namespace {

// Product of sinc(x) and sinc(x / 3), zero from 3 outwards. The early return avoids dividing zero
// by zero at the centre. At 1.5 it gives about -0.135, so results can overshoot the source range.
double lanczos3(double x) {
    x = std::abs(x);
    if (x < 1e-9) {
        return 1.0;
    }
    if (x >= 3.0) {
        return 0.0;
    }
    const double pix = std::numbers::pi * x;
    return 3.0 * std::sin(pix) * std::sin(pix / 3.0) / (pix * pix);
}

// Two cubic pieces that meet at 1, where both are zero; the outer one dips below zero, for
// instance to -0.0625 at 1.5, and returns to zero at 2.
double cubic(double x) {
    constexpr double a = -0.5;
    x = std::abs(x);
    if (x < 1.0) {
        return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
    }
    if (x < 2.0) {
        return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
    }
    return 0.0;
}

double triangle(double x) {
    x = std::abs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}

// Distance from the centre beyond which weight is zero, in source pixels before any widening. It
// must agree with the cut-offs in the filter functions above.
double support(Resample filter) {
    switch (filter) {
    case Resample::bilinear:
        return 1.0;
    case Resample::bicubic:
        return 2.0;
    case Resample::lanczos:
        break;
    }
    return 3.0;
}

double weight(Resample filter, double x) {
    switch (filter) {
    case Resample::bilinear:
        return triangle(x);
    case Resample::bicubic:
        return cubic(x);
    case Resample::lanczos:
        break;
    }
    return lanczos3(x);
}

// The source taps and weights of each target position along one axis.
struct Taps {
    std::vector<std::int64_t> first;
    // Taps actually used; fewer than `width` where the filter is cut off at an edge.
    std::vector<std::int64_t> count;
    std::vector<double> weights; // `width` per target position
    std::int64_t width = 0;
};

// Halving 8 pixels to 4 with the triangle shows the steps: scale and reach are 2, and target 1 is
// centred at 3. Its taps are pixels 1 to 4, with raw weights 0.25, 0.75, 0.75 and 0.25, which
// divide by their sum of 2 into 0.125, 0.375, 0.375 and 0.125.
Taps tapsFor(std::int64_t source, std::int64_t target, Resample filter) {
    const double scale = static_cast<double>(source) / static_cast<double>(target);
    // Only shrinking stretches the filter; when enlarging it keeps its natural width and
    // interpolates.
    const double filterScale = std::max(scale, 1.0);
    const double reach = support(filter) * filterScale;
    Taps taps;
    taps.width = static_cast<std::int64_t>(std::ceil(reach)) * 2 + 1;
    taps.first.resize(static_cast<std::size_t>(target));
    taps.count.resize(static_cast<std::size_t>(target));
    taps.weights.assign(static_cast<std::size_t>(target * taps.width), 0.0);
    for (std::int64_t i = 0; i < target; ++i) {
        const double center = (static_cast<double>(i) + 0.5) * scale;
        const auto low =
            std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(center - reach + 0.5)));
        const auto high = std::min<std::int64_t>(
            source, static_cast<std::int64_t>(std::floor(center + reach + 0.5)));
        // Never more taps than the slots reserved for one target, so rows of weights cannot run
        // into each other.
        const std::int64_t n = std::min(high - low, taps.width);
        double *w = taps.weights.data() + i * taps.width;
        double total = 0;
        for (std::int64_t j = 0; j < n; ++j) {
            w[j] = weight(filter, (static_cast<double>(low + j) - center + 0.5) / filterScale);
            total += w[j];
        }
        // Makes the weights sum to one, so flat colour stays flat, even at the edges where taps
        // are missing. A zero sum is left undivided.
        for (std::int64_t j = 0; j < n && total != 0; ++j) {
            w[j] /= total;
        }
        taps.first[static_cast<std::size_t>(i)] = low;
        taps.count[static_cast<std::size_t>(i)] = n;
    }
    return taps;
}

// Clamping is needed because the negative lobes can push a sum below 0 or above 255, and the cast
// alone would wrap.
std::uint8_t clampByte(double value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0l, 255l));
}

} // namespace

std::vector<std::uint8_t> rgbOf(const BitmapImage &image) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(image.width * image.height) * 3);
    for (std::size_t i = 0, n = rgb.size() / 3; i < n; ++i) {
        const std::uint8_t *p = image.pixels.data() + 4 * i;
        const unsigned alpha = p[3];
        for (std::size_t c = 0; c < 3; ++c) {
            // Divides the alpha back out, rounding to nearest: 64 at alpha 128 gives (16320 + 64)
            // / 128 = 128. A component larger than its alpha is capped at 255, and a fully
            // transparent pixel becomes black because it has no colour to recover.
            rgb[3 * i + c] =
                alpha == 255 ? p[c]
                : alpha == 0
                    ? 0
                    : static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + alpha / 2) / alpha));
        }
    }
    return rgb;
}

std::vector<std::uint8_t> resizedRGB(const BitmapImage &image, std::int64_t width,
                                     std::int64_t height, Resample filter) {
    const auto source = rgbOf(image);
    // An unchanged size returns the exact bytes and skips both passes.
    if (width == image.width && height == image.height) {
        return source;
    }
    const Taps across = tapsFor(image.width, width, filter);
    const Taps down = tapsFor(image.height, height, filter);
    // Rows first, kept in floats, then columns.
    std::vector<float> rows(static_cast<std::size_t>(image.height * width) * 3);
    for (std::int64_t y = 0; y < image.height; ++y) {
        const std::uint8_t *in = source.data() + y * image.width * 3;
        float *out = rows.data() + y * width * 3;
        for (std::int64_t x = 0; x < width; ++x) {
            const double *w = across.weights.data() + x * across.width;
            const std::int64_t first = across.first[static_cast<std::size_t>(x)];
            double sum[3] = {0, 0, 0};
            for (std::int64_t j = 0; j < across.count[static_cast<std::size_t>(x)]; ++j) {
                for (int c = 0; c < 3; ++c) {
                    sum[c] += w[j] * in[(first + j) * 3 + c];
                }
            }
            // Neither rounded nor clamped yet, so overshoot survives until the vertical pass and
            // rounding to bytes happens once.
            for (int c = 0; c < 3; ++c) {
                out[x * 3 + c] = static_cast<float>(sum[c]);
            }
        }
    }
    std::vector<std::uint8_t> result(static_cast<std::size_t>(width * height) * 3);
    for (std::int64_t y = 0; y < height; ++y) {
        const double *w = down.weights.data() + y * down.width;
        const std::int64_t first = down.first[static_cast<std::size_t>(y)];
        const std::int64_t n = down.count[static_cast<std::size_t>(y)];
        // Runs over components rather than pixels, as the vertical weights are the same for all
        // three colours.
        for (std::int64_t x = 0; x < width * 3; ++x) {
            double sum = 0;
            for (std::int64_t j = 0; j < n; ++j) {
                sum += w[j] * rows[static_cast<std::size_t>((first + j) * width * 3 + x)];
            }
            result[static_cast<std::size_t>(y * width * 3 + x)] = clampByte(sum);
        }
    }
    return result;
}

ImageTensor normalized(const std::vector<std::uint8_t> &rgb, std::int64_t width,
                       std::int64_t height, const PixelNormalization &normalization) {
    ImageTensor tensor{width, height, std::vector<float>(rgb.size())};
    const std::size_t size = tensor.planeSize();
    for (std::size_t c = 0; c < 3; ++c) {
        float *plane = tensor.plane(c);
        const double mean = normalization.mean[c];
        const double deviation = normalization.std[c];
        // Goes from interleaved to planar. With the default settings, 0 becomes -1 and 255 becomes
        // 1.
        for (std::size_t i = 0; i < size; ++i) {
            plane[i] =
                static_cast<float>((rgb[3 * i + c] * normalization.rescale - mean) / deviation);
        }
    }
    return tensor;
}

ImageTensor resizedBilinear(const ImageTensor &image, std::int64_t width, std::int64_t height) {
    if (width == image.width && height == image.height) {
        return image;
    }
    ImageTensor result{width, height,
                       std::vector<float>(static_cast<std::size_t>(width * height) * 3)};
    // Source coordinate of each target position, clamped to the edge pixels.
    const auto sample = [](std::int64_t target, std::int64_t source) {
        std::vector<std::pair<std::int64_t, float>> at(static_cast<std::size_t>(target));
        const double scale = static_cast<double>(source) / static_cast<double>(target);
        for (std::int64_t i = 0; i < target; ++i) {
            // Halving 4 pixels to 2 puts target 0 at 0.5, an even blend of pixels 0 and 1. Going
            // from 8 to 2 puts it at 1.5, so pixels 0 and 3 have no say. The lower clamp also lets
            // the cast below act as a floor.
            const double x = std::max(0.0, (static_cast<double>(i) + 0.5) * scale - 0.5);
            const auto low = std::min<std::int64_t>(static_cast<std::int64_t>(x), source - 1);
            at[static_cast<std::size_t>(i)] = {low,
                                               static_cast<float>(x - static_cast<double>(low))};
        }
        return at;
    };
    const auto xs = sample(width, image.width);
    const auto ys = sample(height, image.height);
    for (std::size_t c = 0; c < 3; ++c) {
        const float *in = image.plane(c);
        float *out = result.plane(c);
        for (std::int64_t y = 0; y < height; ++y) {
            const auto [y0, fy] = ys[static_cast<std::size_t>(y)];
            // At the last row both samples are the same row, so the fraction has no effect; x1
            // does the same for columns.
            const std::int64_t y1 = std::min(y0 + 1, image.height - 1);
            for (std::int64_t x = 0; x < width; ++x) {
                const auto [x0, fx] = xs[static_cast<std::size_t>(x)];
                const std::int64_t x1 = std::min(x0 + 1, image.width - 1);
                const float top =
                    in[y0 * image.width + x0] * (1 - fx) + in[y0 * image.width + x1] * fx;
                const float bottom =
                    in[y1 * image.width + x0] * (1 - fx) + in[y1 * image.width + x1] * fx;
                out[y * width + x] = top * (1 - fy) + bottom * fy;
            }
        }
    }
    return result;
}

// The rectangle must lie inside the image, since the offsets are used as given.
ImageTensor cropped(const ImageTensor &image, std::int64_t x, std::int64_t y, std::int64_t width,
                    std::int64_t height) {
    ImageTensor result{width, height,
                       std::vector<float>(static_cast<std::size_t>(width * height) * 3)};
    for (std::size_t c = 0; c < 3; ++c) {
        for (std::int64_t row = 0; row < height; ++row) {
            const float *in = image.plane(c) + (y + row) * image.width + x;
            std::copy(in, in + width, result.plane(c) + row * width);
        }
    }
    return result;
}

} // namespace zorva::local::imaging
