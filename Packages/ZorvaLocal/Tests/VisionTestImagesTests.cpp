/*
 * Checks the pictures that VisionTestImages draws and which images its encoder accepts. The drawn
 * pictures are PNG data that decoded reads back through VisionPreprocessor, so a fault in either
 * side can show up here. Solid colours are compared exactly, while charts and text pages are
 * judged by counting dark pixels in regions where ink must or must not appear. Layout positions
 * measured from the bottom edge are converted to rows counted from the top.
 */
#include "ZorvaLocal/VisionPreprocessor/VisionPreprocessor.hpp"
#include "ZorvaLocal/VisionPreprocessor/VisionTestImages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace zorva::local {
namespace {
namespace visionTestImagesTests {

using Bytes = std::vector<std::uint8_t>;

// The encoded image read back at its own size.
BitmapImage decoded(const std::optional<Bytes> &png) {
    if (!png) {
        throw std::runtime_error("no image data");
    }
    // The length is tested first, so the signature letters at 1 to 3 are read only when they
    // exist.
    EXPECT_TRUE(png->size() > 8 && (*png)[1] == 'P' && (*png)[2] == 'N' && (*png)[3] == 'G');
    // The limits exceed the pictures decoded here, so nothing is shrunk and pixel positions can be
    // compared directly.
    return VisionPreprocessor(VisionLimits{8192, 8192 * 8192, 1, std::nullopt})
        .prepare(*png, 1)
        .image;
}

bool isDark(const std::uint8_t *p) {
    // All three channels must be low, so the blue of the chart bars (38, 102, 204) doesn't count
    // as ink.
    return p[0] < 100 && p[1] < 100 && p[2] < 100;
}

// Dark pixels in the rows [top, bottom) and columns [left, right), counted from the top left.
int darkPixels(const BitmapImage &image, std::int64_t left, std::int64_t top, std::int64_t right,
               std::int64_t bottom) {
    int count = 0;
    for (std::int64_t y = top; y < bottom; ++y) {
        for (std::int64_t x = left; x < right; ++x) {
            count += isDark(image.pixel(x, y)) ? 1 : 0;
        }
    }
    return count;
}

TEST(VisionTestImages, SolidSquare) {
    const auto image = decoded(VisionTestImages::solid(VisionTestImages::red, 384));
    ASSERT_EQ(image.width, 384);
    ASSERT_EQ(image.height, 384);
    // Steps through four bytes per pixel. ASSERT stops at the first wrong pixel instead of
    // reporting up to 147,456 of them.
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        ASSERT_EQ(image.pixels[i], 219);
        ASSERT_EQ(image.pixels[i + 1], 20);
        ASSERT_EQ(image.pixels[i + 2], 20);
        ASSERT_EQ(image.pixels[i + 3], 255);
    }
    const auto blue = decoded(VisionTestImages::solid(VisionTestImages::blue, 3));
    EXPECT_EQ(blue.pixel(1, 1)[2], 217);
    // A side of zero gives an empty optional, not an empty image file.
    EXPECT_FALSE(VisionTestImages::solid(VisionTestImages::red, 0));
}

TEST(VisionTestImages, ChartBarsTitleAndLabels) {
    const auto image = decoded(VisionTestImages::chart(768, 512));
    ASSERT_EQ(image.width, 768);
    ASSERT_EQ(image.height, 512);
    // Each bar gets a slot of 162 columns, and a value of 100 would be 332 rows high.
    const double slot = (768 - 120) * 0.25;
    const double fullHeight = 512 - 110 - 70;
    ASSERT_EQ(fullHeight, 332);
    for (std::size_t i = 0; i < VisionTestImages::chartBars.size(); ++i) {
        const auto &bar = VisionTestImages::chartBars[i];
        SCOPED_TRACE(bar.label);
        const double x = slot * static_cast<double>(i) + 70;
        const double barHeight = fullHeight * static_cast<double>(bar.value) / 100;
        // Rows wholly inside the bar have its colour.
        int barRows = 0;
        for (std::int64_t y = 0; y < 512; ++y) {
            // Samples one column 0.3 of a slot into the bar: for the first bar 70 + 48.6, so
            // column 118.
            const auto *p = image.pixel(static_cast<std::int64_t>(x + slot * 0.3), y);
            barRows += p[0] == 38 && p[1] == 102 && p[2] == 204 ? 1 : 0;
        }
        // The exact colour match leaves out a top row that is only partly covered, hence the
        // floor: a height of 132.8 counts as 132 rows.
        EXPECT_EQ(barRows, static_cast<int>(std::floor(barHeight)));
        // The value above the bar and the label under the axis.
        const auto left = static_cast<std::int64_t>(x);
        const auto right = static_cast<std::int64_t>(x + slot * 0.8);
        // The bars stand 70 above the bottom edge, so the value's baseline is 10 above the bar's
        // top. A bar 166 high puts it at row 512 - 246 = 266.
        const auto valueBaseline = static_cast<std::int64_t>(512 - (barHeight + 80));
        EXPECT_GT(darkPixels(image, left, valueBaseline - 24, right, valueBaseline + 1), 40);
        // The band above the digits must be blank, which catches a value drawn too high or too
        // large.
        EXPECT_EQ(darkPixels(image, left, valueBaseline - 60, right, valueBaseline - 26), 0);
        EXPECT_GT(darkPixels(image, left, 512 - 30 - 24, right, 512 - 30 + 1), 40);
    }
    // The title at the top left, the axis across.
    EXPECT_GT(darkPixels(image, 40, 512 - 50 - 24, 220, 512 - 50 + 1), 200);
    EXPECT_EQ(darkPixels(image, 0, 0, 768, 50 - 25), 0);
    // A single row, since the end is exclusive: all 640 columns from 60 to 699 must be dark, so
    // the axis has no gaps. Row 442 is 70 above the bottom, where the bars begin.
    EXPECT_EQ(darkPixels(image, 60, 442, 700, 443), 640);
}

TEST(VisionTestImages, TextPageLines) {
    const auto image = decoded(VisionTestImages::textPage(768, 512));
    ASSERT_EQ(image.width, 768);
    // Each line has ink between its cap height and its descenders, and the gaps stay white.
    const std::int64_t baselines[] = {120, 230, 340};
    const std::int64_t capHeights[] = {40, 30, 30};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(darkPixels(image, 50, baselines[i] - capHeights[i], 768, baselines[i] + 1), 500);
        // The 48 columns at the left must stay blank, also 10 rows below the baseline where
        // descenders reach.
        EXPECT_EQ(darkPixels(image, 0, baselines[i] - capHeights[i], 48, baselines[i] + 10), 0);
    }
    EXPECT_EQ(darkPixels(image, 0, 0, 768, 75), 0);
    EXPECT_EQ(darkPixels(image, 0, 125, 768, 195), 0);
    EXPECT_EQ(darkPixels(image, 0, 360, 768, 512), 0);
    // The bold first line carries more ink per row than the regular ones.
    EXPECT_GT(darkPixels(image, 50, 80, 768, 121), darkPixels(image, 50, 200, 768, 231));
}

TEST(VisionTestImages, EncodeRefusesWhatItCannotWrite) {
    const BitmapImage pixel{1, 1, {10, 20, 30, 255}};
    EXPECT_TRUE(VisionTestImages::encode(pixel, "public.png"));
    EXPECT_TRUE(VisionTestImages::encode(pixel, "public.jpeg"));
    EXPECT_TRUE(VisionTestImages::encode(pixel, "com.microsoft.bmp"));
    EXPECT_FALSE(VisionTestImages::encode(pixel, "public.tiff"));
    EXPECT_FALSE(VisionTestImages::encode(BitmapImage{}, "public.png"));
    // A 2 x 2 image needs 16 bytes but has 4, so the encoder must compare the size with the buffer
    // before it reads pixels.
    EXPECT_FALSE(VisionTestImages::encode(BitmapImage{2, 2, {1, 2, 3, 4}}, "public.png"));
    VisionTestImages::Properties badTag;
    // Orientation tags run from 1 to 8, so 9 is the first value above the range.
    badTag.orientation = 9;
    EXPECT_FALSE(VisionTestImages::encode(pixel, "public.png", badTag));
    // Translucent pixels are stored unpremultiplied and read back premultiplied.
    const BitmapImage translucent{1, 1, {50, 25, 0, 128}};
    const auto back = decoded(VisionTestImages::encode(translucent, "public.png"));
    // With alpha 128, 50 is stored as 50 × 255 / 128, about 100, and read back as 100 × 128 / 255,
    // about 50. Rounding both ways can cost a step, so the colours get a tolerance of 1, while
    // alpha isn't converted and must match exactly.
    EXPECT_NEAR(back.pixels[0], 50, 1);
    EXPECT_NEAR(back.pixels[1], 25, 1);
    EXPECT_EQ(back.pixels[3], 128);
}

} // namespace visionTestImagesTests
} // namespace
} // namespace zorva::local
