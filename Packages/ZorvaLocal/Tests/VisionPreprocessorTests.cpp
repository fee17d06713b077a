/*
 * Checks that encoded images come out of VisionPreprocessor upright, within the limits and with
 * the right colours, and that bad input ends in the expected VisionInputError. Small quadrant
 * pictures are encoded in several formats, run through prepare, and compared at points near the
 * four corners by expectCorners. For the refusals, helper functions patch sizes into the headers
 * of valid files or build a PNG by hand, and failureOf turns the thrown error into a value to
 * compare. The format table is shared and read by position, so the order of its entries matters.
 */
#include "ZorvaLocal/Tests/VisionImageSamples.hpp"
#include "ZorvaLocal/VisionPreprocessor/VisionInputError.hpp"
#include "ZorvaLocal/VisionPreprocessor/VisionPreprocessor.hpp"
#include "ZorvaLocal/VisionPreprocessor/VisionTestImages.hpp"
#include "TestPaths.hpp"

#include <gtest/gtest.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

// The deflate coder that stb's PNG writer uses, built into the module.
extern "C" unsigned char *stbi_zlib_compress(unsigned char *data, int data_len, int *out_len,
                                             int quality);

namespace zorva::local {
namespace {
namespace visionPreprocessorTests {

using testing::quadrantBlue;
using testing::quadrantGreen;
using testing::quadrantRed;
using testing::quadrantYellow;
using testing::Rgb;
using Bytes = std::vector<std::uint8_t>;

// Larger than the pictures most tests prepare, so their sizes pass through unchanged and a failure
// can't be blamed on shrinking.
constexpr VisionLimits roomy{4096, 4096 * 4096, 4, std::nullopt};

VisionLimits limits(std::int64_t longSide, std::int64_t pixels, std::int64_t images = 1) {
    return {longSide, pixels, images, std::nullopt};
}

// Throws when the encoder returns nothing, so a format that can't be written fails the test with
// its name instead of dereferencing an empty optional.
Bytes encoded(const BitmapImage &image, const char *type, std::optional<int> tag = std::nullopt) {
    VisionTestImages::Properties properties;
    properties.orientation = tag;
    auto bytes = VisionTestImages::encode(image, type, properties);
    if (!bytes) {
        throw std::runtime_error(std::string("could not encode ") + type);
    }
    return *bytes;
}

Bytes truncated(Bytes b, std::size_t keep) {
    // The min stops a keep larger than the data from growing it, since resize would append zero
    // bytes.
    b.resize(std::min(keep, b.size()));
    return b;
}

// The quadrant image in every format the preprocessor reads.
struct Format {
    const char *name;
    std::function<Bytes(std::int64_t, std::int64_t, std::optional<int>)> make;
    // Largest difference allowed per colour channel: 0 for the lossless formats, 40 for JPEG and
    // HEIC, whose compression shifts colours.
    int tolerance;
    bool tagged; // carries an orientation tag
};

// Built once on first use and shared. Tests pick entries by index (0 PNG, 1 JPEG, 2 HEIC, 3 BMP),
// so a new format belongs at the end.
const std::vector<Format> &formats() {
    static const std::vector<Format> all{
        {"png",
         [](auto w, auto h, auto tag) {
             return encoded(testing::quadrants(w, h), "public.png", tag);
         },
         0, true},
        {"jpeg",
         [](auto w, auto h, auto tag) {
             return encoded(testing::quadrants(w, h), "public.jpeg", tag);
         },
         40, true},
        {"heic",
         [](auto w, auto h, auto tag) {
             return encoded(testing::quadrants(w, h), "public.heic", tag);
         },
         40, true},
        {"bmp",
         [](auto w, auto h, auto) {
             return encoded(testing::quadrants(w, h), "com.microsoft.bmp");
         },
         0, false},
        {"gif", [](auto w, auto h, auto) { return testing::quadrantGIF(w, h); }, 0, false},
    };
    return all;
}

::testing::AssertionResult near(const BitmapImage &image, double fx, double fy, Rgb expected,
                                int tolerance) {
    // Fractions become pixel positions by cutting off the decimals: 0.8 of a width of 64 is 51.2,
    // so column 51. A fraction of 1 would land one past the last column, so callers must stay
    // below it.
    const auto x = static_cast<std::int64_t>(fx * static_cast<double>(image.width));
    const auto y = static_cast<std::int64_t>(fy * static_cast<double>(image.height));
    const std::uint8_t *p = image.pixel(x, y);
    const int got[3] = {p[0], p[1], p[2]};
    const int want[3] = {expected.red, expected.green, expected.blue};
    for (int c = 0; c < 3; ++c) {
        // The tolerance covers colour only. Alpha must be exactly 255, because the pictures
        // compared here are opaque and even lossy formats have to come back so.
        if (std::abs(got[c] - want[c]) > tolerance || p[3] != 255) {
            return ::testing::AssertionFailure()
                   << "pixel (" << x << ", " << y << ") is " << got[0] << "," << got[1] << ","
                   << got[2] << "," << int{p[3]} << ", expected " << want[0] << "," << want[1]
                   << "," << want[2];
        }
    }
    return ::testing::AssertionSuccess();
}

// The quadrants seen at the four corners (top left, top right, bottom left, bottom right).
void expectCorners(const BitmapImage &image, const std::array<Rgb, 4> &corners, int tolerance) {
    // Points at 0.2 and 0.8 lie well inside the quadrants, away from the seams in the middle where
    // lossy coding and shrinking blend neighbouring colours.
    EXPECT_TRUE(near(image, 0.2, 0.2, corners[0], tolerance));
    EXPECT_TRUE(near(image, 0.8, 0.2, corners[1], tolerance));
    EXPECT_TRUE(near(image, 0.2, 0.8, corners[2], tolerance));
    EXPECT_TRUE(near(image, 0.8, 0.8, corners[3], tolerance));
}

// The VisionInputError `run` throws; absent when it succeeds.
std::optional<VisionInputError> failureOf(const std::function<void()> &run) {
    // Only VisionInputError is caught. Another exception type passes through and fails the running
    // test, so a stray library error can't count as a proper refusal.
    try {
        run();
    } catch (const VisionInputError &error) {
        return error;
    }
    return std::nullopt;
}

TEST(VisionPreprocessor, TargetSizes) {
    struct Case {
        VisionLimits limits;
        std::int64_t width, height;
        VisionPreprocessor::Size expected;
    };
    // The first case scales by 1024/4000, and 3000 × 0.256 gives 768. In the third, 2048 x 2048
    // passes the side limit but has four times the allowed 1,048,576 pixels, so both sides halve
    // to 1024. A source side of zero or less gives 0 x 0, which differs from the 1 x 1 that
    // nonsense limits give.
    const Case cases[] = {
        {limits(1024, 1'048'576), 4000, 3000, {1024, 768}},
        {limits(1024, 1'048'576), 1000, 800, {1000, 800}},   // never enlarged
        {limits(2048, 1'048'576), 2048, 2048, {1024, 1024}}, // pixel limit after the side
        {limits(1024, 1'048'576), 3000, 1, {1024, 1}},       // no side below 1
        {limits(1024, 1'048'576), 1, 3000, {1, 1024}},
        {VisionLimits::conservative(), 3024, 4032, {768, 1024}},
        {limits(1024, 1'048'576), 0, 300, {0, 0}},
        {limits(1024, 1'048'576), 300, -2, {0, 0}},
        {limits(0, -5), 300, 200, {1, 1}}, // nonsense limits act as one pixel
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VisionPreprocessor(c.limits).targetSize(c.width, c.height), c.expected)
            << c.width << "x" << c.height;
    }
}

TEST(VisionPreprocessor, ChecksTheImageCount) {
    struct Case {
        std::int64_t count;
        std::optional<VisionLimits> limits;
        std::optional<VisionInputError> expected;
    };
    // Absent limits stand for a model without image support, yet zero images still pass there. The
    // limit itself is allowed: 4 of 4 passes and 5 of 4 throws.
    const Case cases[] = {
        {0, std::nullopt, std::nullopt},
        {0, limits(1024, 1 << 20, 1), std::nullopt},
        {1, limits(1024, 1 << 20, 1), std::nullopt},
        {4, limits(1024, 1 << 20, 4), std::nullopt},
        {1, std::nullopt, VisionInputError::modelCannotReadImages("org/text")},
        {3, limits(1024, 1 << 20, 1), VisionInputError::tooManyImages(3, 1, "org/text")},
        {5, limits(1024, 1 << 20, 4), VisionInputError::tooManyImages(5, 4, "org/text")},
    };
    for (const auto &c : cases) {
        const auto run = [&] { VisionPreprocessor::check(c.count, c.limits, "org/text"); };
        if (c.expected) {
            EXPECT_EQ(failureOf(run), *c.expected) << c.count;
        } else {
            EXPECT_NO_THROW(run()) << c.count;
        }
    }
}

TEST(VisionInputError, MessagesAndSystemErrors) {
    using core::ZorvaError;
    struct Case {
        VisionInputError error;
        std::string message;
        ZorvaError converted;
    };
    // The wording for too many images depends on the limit: a limit of 1 says "one image", a
    // higher one says "at most 4 images". For a text-only model the converted error has a shorter
    // sentence without the model name, while message keeps the name.
    const Case cases[] = {
        {VisionInputError::modelCannotReadImages("org/m"),
         "“org/m” is a text-only model and cannot read images. Choose a vision model or remove "
         "the image.",
         ZorvaError::unsupported("This model cannot read images.")},
        {VisionInputError::tooManyImages(3, 1, "org/m"),
         "“org/m” reads one image per conversation, and 3 were sent. Keep one image.",
         ZorvaError::unsupported(
             "“org/m” reads one image per conversation, and 3 were sent. Keep one image.")},
        {VisionInputError::tooManyImages(5, 4, "org/m"),
         "“org/m” reads at most 4 images per conversation, and 5 were sent.",
         ZorvaError::unsupported(
             "“org/m” reads at most 4 images per conversation, and 5 were sent.")},
        {VisionInputError::undecodable(2), "Image 2 could not be decoded.",
         ZorvaError::invalidRequest("Image 2 could not be decoded.")},
        {VisionInputError::emptyImage(1), "Image 1 is empty.",
         ZorvaError::invalidRequest("Image 1 is empty.")},
    };
    // Putting the errors in a hash set exercises their hash together with equality. If two
    // different errors compared equal, the set would end up smaller than the table.
    std::unordered_set<VisionInputError> distinct;
    for (const auto &c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.errorDescription(), c.message);
        EXPECT_STREQ(c.error.what(), c.message.c_str());
        EXPECT_EQ(c.error.zorvaError(), c.converted);
        // The on-device wrapper keeps the sentence.
        EXPECT_EQ(ZorvaError::wrapLocal(c.error).message(), c.message);
        distinct.insert(c.error);
    }
    EXPECT_EQ(distinct.size(), std::size(cases));
    EXPECT_EQ(VisionInputError::undecodable(2), VisionInputError::undecodable(2));
    // Both the kind of error and its number take part in equality, so these differ by kind alone
    // and the next pair by number alone. The other tests rely on this when they compare whole
    // errors.
    EXPECT_NE(VisionInputError::undecodable(2), VisionInputError::emptyImage(2));
    EXPECT_NE(VisionInputError::undecodable(2), VisionInputError::undecodable(3));
}

TEST(VisionPreprocessor, DecodesEveryFormatToItsTargetSize) {
    struct Case {
        VisionLimits limits;
        VisionPreprocessor::Size source, target;
    };
    // The first row must pass through untouched. The second has to shrink by 100/400, so 300
    // becomes 75 and wasDownscaled turns true.
    const Case cases[] = {
        {roomy, {64, 48}, {64, 48}},
        {limits(100, 1'000'000), {400, 300}, {100, 75}},
    };
    for (const auto &c : cases) {
        const VisionPreprocessor preprocessor(c.limits);
        for (const auto &format : formats()) {
            SCOPED_TRACE(std::string(format.name) + " " + std::to_string(c.source.width));
            const auto prepared =
                preprocessor.prepare(format.make(c.source.width, c.source.height, std::nullopt), 1);
            EXPECT_EQ(prepared.width(), c.target.width);
            EXPECT_EQ(prepared.height(), c.target.height);
            EXPECT_EQ(prepared.originalWidth, c.source.width);
            EXPECT_EQ(prepared.originalHeight, c.source.height);
            EXPECT_EQ(prepared.wasDownscaled(), c.target.width < c.source.width);
            expectCorners(prepared.image,
                          {quadrantRed, quadrantGreen, quadrantBlue, quadrantYellow},
                          format.tolerance);
        }
    }
}

TEST(VisionPreprocessor, ShrinkingAveragesTheArea) {
    // Alternate black and white columns become mid grey, not a picked column.
    BitmapImage stripes{64, 8, std::vector<std::uint8_t>(64 * 8 * 4, 255)};
    for (std::int64_t y = 0; y < 8; ++y) {
        for (std::int64_t x = 0; x < 64; x += 2) {
            // Writes three bytes, not four, so the black columns keep the alpha of 255 they were
            // filled with.
            std::memset(stripes.pixel(x, y), 0, 3);
        }
    }
    // 64 columns shrink to 16, so each result pixel covers four source columns, two black and two
    // white: (0 + 255 + 0 + 255) / 4 = 127.5, hence 128 give or take 1. Picking a single column
    // would give 0 or 255.
    const auto prepared =
        VisionPreprocessor(limits(16, 1 << 20)).prepare(encoded(stripes, "public.png"), 1);
    ASSERT_EQ(prepared.width(), 16);
    ASSERT_EQ(prepared.height(), 2);
    for (std::int64_t x = 0; x < 16; ++x) {
        EXPECT_NEAR(prepared.image.pixel(x, 1)[0], 128, 1) << x;
    }
}

// The quadrants as a JPEG in one of the library's own colour spaces: grey keeps the red
// channel; CMYK is stored inverted, as Adobe files are, so the red, green and blue values are
// the stored cyan, magenta and yellow under no black.
Bytes jpegIn(J_COLOR_SPACE stored, std::int64_t width, std::int64_t height,
             bool progressive = false) {
    const BitmapImage image = testing::quadrants(width, height);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The error handler must be in place before jpeg_create_compress, which already reports
    // problems through it. The errors struct has to live as long as info, which keeps a pointer to
    // it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 the library allocates the output itself and enlarges it as
    // needed. The caller owns the result and frees it below.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    const bool grey = stored == JCS_GRAYSCALE;
    const bool rgb = stored == JCS_YCbCr;
    // The input layout follows the stored space: one byte per pixel for grey, three for YCbCr,
    // which the library converts from RGB, and four for CMYK and YCCK, which both start from CMYK
    // input.
    info.input_components = grey ? 1 : rgb ? 3 : 4;
    info.in_color_space = grey ? JCS_GRAYSCALE : rgb ? JCS_RGB : JCS_CMYK;
    // The order counts: jpeg_set_defaults reads in_color_space and picks a stored space from it,
    // then jpeg_set_colorspace overrides that pick. Without the override, CMYK input would be
    // stored as CMYK even when YCCK is asked for.
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, stored);
    jpeg_set_quality(&info, 95, TRUE);
    if (progressive) {
        // The scan script depends on the stored colour space and its components, so it is made
        // after jpeg_set_colorspace and before compression starts.
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    // Four bytes per pixel fit the widest layout. The grey and RGB rows fill only the front part.
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 4);
    // jpeg_write_scanlines advances next_scanline, which therefore serves as both the loop counter
    // and the index of the source row.
    while (info.next_scanline < info.image_height) {
        for (std::int64_t x = 0; x < width; ++x) {
            const std::uint8_t *p = image.pixel(x, info.next_scanline);
            if (grey) {
                row[static_cast<std::size_t>(x)] = p[0];
            } else if (rgb) {
                std::copy_n(p, 3, row.begin() + x * 3);
            } else {
                std::copy_n(p, 3, row.begin() + x * 4);
                // In the inverted convention 255 means no ink, so this black channel leaves the
                // colour to the other three.
                row[static_cast<std::size_t>(x * 4 + 3)] = 255;
            }
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Finishing writes the remaining data and sets the final buffer and size, so the copy into
    // bytes must come after it. Destroying info doesn't release the output buffer, which is why it
    // can still be read and then freed.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

TEST(VisionPreprocessor, ReadsGreyCMYKAndProgressiveJPEGs) {
    const VisionPreprocessor preprocessor(limits(32, 32 * 32));
    // jpegIn keeps only the red channel for grey files, so each corner is expected near the red
    // value of its quadrant, repeated in all three channels.
    const Rgb grey[4] = {{230, 230, 230}, {20, 20, 20}, {30, 30, 30}, {240, 240, 240}};
    for (const auto space : {JCS_CMYK, JCS_YCCK}) {
        SCOPED_TRACE(space);
        const auto prepared = preprocessor.prepare(jpegIn(space, 64, 48), 1);
        EXPECT_EQ(prepared.width(), 32);
        expectCorners(prepared.image, {quadrantRed, quadrantGreen, quadrantBlue, quadrantYellow},
                      24);
    }
    const auto prepared = preprocessor.prepare(jpegIn(JCS_GRAYSCALE, 64, 48), 1);
    EXPECT_EQ(prepared.height(), 24);
    expectCorners(prepared.image, {grey[0], grey[1], grey[2], grey[3]}, 24);
    // Shrinks 640 x 480 by a factor of 20 to 32 x 24, so a progressive file is also read correctly
    // when the result is far smaller than the source.
    const auto progressive = preprocessor.prepare(jpegIn(JCS_YCbCr, 640, 480, true), 1);
    EXPECT_EQ(progressive.width(), 32);
    expectCorners(progressive.image, {quadrantRed, quadrantGreen, quadrantBlue, quadrantYellow},
                  24);
    // Cut in a later scan, it is refused like any cut file.
    const auto cut = jpegIn(JCS_YCbCr, 640, 480, true);
    // A progressive file holds several scans of the whole picture, so one cut at three quarters
    // could still give a coarse image. The test demands a refusal instead of that partial result.
    EXPECT_EQ(failureOf([&] { (void)preprocessor.prepare(truncated(cut, cut.size() * 3 / 4), 2); }),
              VisionInputError::undecodable(2));
}

TEST(VisionPreprocessor, TurnsTaggedImagesUpright) {
    const auto R = quadrantRed, G = quadrantGreen, B = quadrantBlue, Y = quadrantYellow;
    // What each tag shows at the corners of a stored red|green over blue|yellow image.
    const std::array<std::array<Rgb, 4>, 9> seen{{
        {},
        {R, G, B, Y},
        {G, R, Y, B},
        {Y, B, G, R},
        {B, Y, R, G},
        {R, B, G, Y},
        {B, R, Y, G},
        {Y, G, B, R},
        {G, Y, R, B},
    }};
    const VisionPreprocessor preprocessor(roomy);
    for (const auto &format : formats()) {
        if (!format.tagged) {
            continue;
        }
        for (int tag = 1; tag <= 8; ++tag) {
            SCOPED_TRACE(std::string(format.name) + " orientation " + std::to_string(tag));
            const auto prepared = preprocessor.prepare(format.make(64, 32, tag), 1);
            // Tags 5 to 8 exchange the axes, so the stored 64 x 32 is reported as 32 x 64. The
            // original size is thus the upright one, not the stored one.
            const bool swapped = tag >= 5;
            EXPECT_EQ(prepared.originalWidth, swapped ? 32 : 64);
            EXPECT_EQ(prepared.originalHeight, swapped ? 64 : 32);
            EXPECT_EQ(prepared.width(), prepared.originalWidth);
            EXPECT_EQ(prepared.height(), prepared.originalHeight);
            expectCorners(prepared.image, seen[static_cast<std::size_t>(tag)], format.tolerance);
        }
    }
}

TEST(VisionPreprocessor, ATaggedPhotoIsMeasuredAndShrunkUpright) {
    // Stored as 4032 x 3024 with a quarter turn, so upright it is 3024 x 4032. Fitting the long
    // side to 1024 gives 3024 × 1024 / 4032 = 768. Skipping the turn would give 1024 x 768
    // instead.
    const auto photo = encoded(testing::quadrants(4032, 3024), "public.jpeg", 6);
    const auto prepared = VisionPreprocessor(VisionLimits::conservative()).prepare(photo, 1);
    EXPECT_EQ(prepared.originalWidth, 3024);
    EXPECT_EQ(prepared.originalHeight, 4032);
    EXPECT_EQ(prepared.width(), 768);
    EXPECT_EQ(prepared.height(), 1024);
    EXPECT_TRUE(prepared.wasDownscaled());
    expectCorners(prepared.image, {quadrantBlue, quadrantRed, quadrantYellow, quadrantGreen}, 40);
}

TEST(VisionPreprocessor, PreparesInOrderAndStopsAtTheFirstFailure) {
    const VisionPreprocessor preprocessor(roomy);
    const auto png = formats()[0].make(8, 6, std::nullopt);
    const auto jpeg = formats()[1].make(12, 10, std::nullopt);
    const Bytes garbage{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    // The same PNG label goes on every input, the JPEG included, so the JPEG can only succeed if
    // decoding goes by the bytes and not by the declared type.
    const auto input = [](Bytes data) { return core::ImageInput{std::move(data), "image/png"}; };

    const auto both = preprocessor.prepare({input(png), input(jpeg)}, 1);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].width(), 8);
    EXPECT_EQ(both[1].width(), 12);
    // The type is spelled out to choose the overload for a list of images. An empty list gives an
    // empty result, whereas an image without bytes is an error.
    EXPECT_TRUE(preprocessor.prepare(std::vector<core::ImageInput>{}, 1).empty());

    struct Case {
        std::vector<core::ImageInput> images;
        std::int64_t start;
        VisionInputError expected;
    };
    // The second argument is the number of the first image, and later ones count up from it:
    // starting at 4, the failing second image is reported as 5. Where both images are bad, only
    // the first is reported.
    const Case cases[] = {
        {{input({}), input(garbage)}, 1, VisionInputError::emptyImage(1)},
        {{input(png), input(garbage)}, 1, VisionInputError::undecodable(2)},
        {{input(garbage), input({})}, 1, VisionInputError::undecodable(1)},
        {{input(jpeg), input({})}, 4, VisionInputError::emptyImage(5)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(failureOf([&] { (void)preprocessor.prepare(c.images, c.start); }), c.expected);
    }
}

// Big-endian and little-endian stores into a copy.
void put32be(Bytes &b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        // The shift runs 24, 16, 8, 0, so the highest byte comes first. These helpers overwrite
        // bytes in place and check no bounds, so the field must already lie inside the buffer.
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    }
}
void put16be(Bytes &b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}
void put16le(Bytes &b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32le(Bytes &b, std::size_t at, std::uint32_t v) {
    // Low half first, then high: 0x00010002 is written as 02 00 01 00.
    put16le(b, at, v & 0xFFFF);
    put16le(b, at + 2, v >> 16);
}

// Gives the offset of the first match. The cast makes bytes above 127 compare equal where char is
// signed, as for the 0xFF of a JPEG marker. Throwing on a missing marker keeps callers from
// patching at a wrong offset.
std::size_t find(const Bytes &b, std::string_view what) {
    const auto at = std::search(b.begin(), b.end(), what.begin(), what.end(),
                                [](std::uint8_t a, char c) { return a == std::uint8_t(c); });
    if (at == b.end()) {
        throw std::runtime_error("marker not found");
    }
    return static_cast<std::size_t>(at - b.begin());
}

// The CRC-32 that PNG chunks carry, computed bit by bit: it starts from all ones and is inverted
// at the end.
std::uint32_t crc(const std::uint8_t *data, std::size_t size) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        c ^= data[i];
        for (int k = 0; k < 8; ++k) {
            // The subtraction gives all ones when the lowest bit is set and zero otherwise, so the
            // polynomial is mixed in only when a 1 is shifted out, without a branch.
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
    }
    return ~c;
}

// A PNG whose header claims this size, with a correct checksum.
Bytes pngClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes b = formats()[0].make(16, 16, std::nullopt);
    // After the 8-byte signature come the chunk's length and type, 4 bytes each, so the width is
    // at 16 and the height at 20. The checksum at 29 covers the type and 13 data bytes, 17 bytes
    // from offset 12. It must be recomputed last, or the file could be refused for its checksum
    // and not its size.
    put32be(b, 16, width);
    put32be(b, 20, height);
    put32be(b, 29, crc(b.data() + 12, 17));
    return b;
}

// A PNG cut in an empty IDAT chunk before its data.
Bytes pngCutInAnEmptyIDAT() {
    Bytes b = formats()[0].make(16, 16, std::nullopt);
    // find points at the chunk type. Going back 4 also drops the length field, so the new chunk
    // starts where the old one did.
    b.resize(find(b, "IDAT") - 4);
    // A length of zero and the type, followed by just two bytes where a four-byte checksum
    // belongs, so the file ends inside the chunk.
    const Bytes cut{0, 0, 0, 0, 'I', 'D', 'A', 'T', 'x', 0};
    b.insert(b.end(), cut.begin(), cut.end());
    return b;
}

Bytes jpegClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes b = formats()[1].make(16, 16, std::nullopt);
    // FF C0 starts the baseline frame header. The marker, a 2-byte length and a precision byte
    // take 5 bytes, then come the height and the width, in that order.
    const std::size_t frame = find(b, "\xFF\xC0");
    put16be(b, frame + 5, height);
    put16be(b, frame + 7, width);
    return b;
}

Bytes bmpClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes b = formats()[3].make(16, 16, std::nullopt);
    // The 14-byte file header is followed by the info header, whose width and height are at 18 and
    // 22, little-endian.
    put32le(b, 18, width);
    put32le(b, 22, height);
    return b;
}

// A BMP of this size and compression field, cut after its header.
Bytes bmpHeaderOnly(std::uint32_t width, std::uint32_t height, std::uint32_t compression) {
    Bytes b = bmpClaiming(width, height);
    put32le(b, 30, compression);
    // 54 is the 14-byte file header plus a 40-byte info header, so no pixel data is left.
    b.resize(54);
    return b;
}

Bytes gifClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes b = testing::quadrantGIF(16, 16);
    put16le(b, 6, width);
    put16le(b, 8, height);
    // Skips the 6-byte signature, the 7-byte screen descriptor and a palette of 256 three-byte
    // colours, to offset 781. The size is stored both in the screen descriptor and in the image
    // descriptor, and both are patched so that they agree.
    const std::size_t descriptor = 6 + 7 + 256 * 3;
    put16le(b, descriptor + 5, width);
    put16le(b, descriptor + 7, height);
    return b;
}

Bytes heicClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes b = formats()[2].make(16, 16, std::nullopt);
    const std::size_t box = find(b, "ispe");
    // find lands on the box type. Four bytes of type and four of version and flags come before the
    // width, so it is at +8 and the height at +12. Only the first such box is changed.
    put32be(b, box + 8, width);
    put32be(b, box + 12, height);
    return b;
}

// A 16 x 16 RGBA PNG whose image data inflates to `rawBytes` (a real one needs 16 × 65).
Bytes pngInflatingTo(std::size_t rawBytes) {
    // Zeros compress extremely well, so a small file can unpack to megabytes. They are also valid
    // rows: filter type 0 and transparent black pixels.
    std::vector<unsigned char> raw(rawBytes, 0);
    int length = 0;
    unsigned char *compressed =
        stbi_zlib_compress(raw.data(), static_cast<int>(raw.size()), &length, 5);
    const Bytes idat(compressed, compressed + length);
    std::free(compressed);
    Bytes b{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto chunk = [&b](const char *type, const Bytes &body) {
        const std::size_t at = b.size();
        // Grows the buffer for the length, type, body and checksum in one step, before any pointer
        // into it is taken, because resize may move the data.
        b.resize(at + 8 + body.size() + 4);
        put32be(b, at, static_cast<std::uint32_t>(body.size()));
        std::memcpy(b.data() + at + 4, type, 4);
        std::copy(body.begin(), body.end(), b.begin() + static_cast<std::ptrdiff_t>(at + 8));
        // The checksum covers the type and the body but not the length, so it starts 4 bytes into
        // the chunk.
        put32be(b, at + 8 + body.size(), crc(b.data() + at + 4, 4 + body.size()));
    };
    // Width 16, height 16, 8 bits per channel, colour type 6 (RGBA), no interlacing. Each row
    // needs a filter byte and 16 × 4 colour bytes, 65 in all, so 16 rows take 1040 bytes.
    chunk("IHDR", {0, 0, 0, 16, 0, 0, 0, 16, 8, 6, 0, 0, 0});
    chunk("IDAT", idat);
    chunk("IEND", {});
    return b;
}

// An empty IDAT chunk before the image data adds nothing: the image reads as without it.
TEST(VisionPreprocessor, AnEmptyImageDataChunkBeforeTheDataChangesNothing) {
    const Bytes png = formats()[0].make(16, 12, std::nullopt);
    Bytes padded = png;
    const std::size_t at = find(padded, "IDAT") - 4;
    // A complete chunk without data is 12 bytes: a zero length, the type and a checksum over the
    // type alone. Unlike the cut variant above, it is valid.
    Bytes empty(12, 0);
    std::memcpy(empty.data() + 4, "IDAT", 4);
    put32be(empty, 8, crc(empty.data() + 4, 4));
    // Inserted twice, so a run of empty chunks is covered too. The offset stays right after the
    // first insertion, where an iterator could have become invalid.
    padded.insert(padded.begin() + static_cast<std::ptrdiff_t>(at), empty.begin(), empty.end());
    padded.insert(padded.begin() + static_cast<std::ptrdiff_t>(at), empty.begin(), empty.end());
    const VisionPreprocessor preprocessor(limits(16, 16 * 16));
    const auto plain = preprocessor.prepare(png, 1);
    const auto read = preprocessor.prepare(padded, 1);
    EXPECT_EQ(read.width(), 16);
    EXPECT_EQ(read.height(), 12);
    EXPECT_EQ(read.image.pixels, plain.image.pixels);
}

TEST(VisionPreprocessor, RefusesForeignTruncatedAndHugeImages) {
    const auto png = formats()[0].make(64, 64, std::nullopt);
    const auto jpeg = formats()[1].make(64, 64, std::nullopt);
    const auto heic = formats()[2].make(64, 64, std::nullopt);
    const auto bmp = formats()[3].make(64, 64, std::nullopt);
    const auto gif = testing::quadrantGIF(64, 64);
    const auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
    struct Case {
        const char *name;
        Bytes data;
    };
    // The entries cover foreign formats, files cut at different depths, headers that claim other
    // sizes than their data, and image data that unpacks to far more than its header needs. All
    // must end in the same error.
    const Case cases[] = {
        {"text", text("hello, this is plain text")},
        {"one byte", {0xFF}},
        {"a PDF", text("%PDF-1.7\n1 0 obj << >> endobj\n")},
        {"a TIFF", text("II*\0\x08\0\0\0\0\0")},
        {"a WebP", text("RIFF\x24\0\0\0WEBPVP8 ")},
        {"only the JPEG signature", {0xFF, 0xD8, 0xFF}},
        {"only the PNG signature", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}},
        {"png cut in the header", truncated(png, 20)},
        {"png cut in the data", truncated(png, png.size() / 2)},
        {"jpeg cut in the header", truncated(jpeg, 30)},
        {"jpeg cut in the scan", truncated(jpeg, jpeg.size() / 2)},
        {"jpeg cut before its end", truncated(jpeg, jpeg.size() - 40)},
        {"heic cut in the boxes", truncated(heic, 40)},
        {"heic cut in the data", truncated(heic, heic.size() / 2)},
        {"bmp cut in the header", truncated(bmp, 20)},
        {"bmp cut in the pixels", truncated(bmp, bmp.size() / 2)},
        {"gif cut in the palette", truncated(gif, 100)},
        {"gif cut in the data", truncated(gif, gif.size() / 2)},
        {"png cut in an empty IDAT chunk", pngCutInAnEmptyIDAT()},
        {"png of 60000 x 60000", pngClaiming(60000, 60000)},
        {"png of 2^31 x 1", pngClaiming(0x80000000u, 1)},
        {"png of 0 x 16", pngClaiming(0, 16)},
        {"jpeg of 65000 x 65000", jpegClaiming(65000, 65000)},
        {"jpeg of 16000 x 16000", jpegClaiming(16000, 16000)},
        {"jpeg of 0 x 16", jpegClaiming(0, 16)},
        {"bmp of 50000 x 50000", bmpClaiming(50000, 50000)},
        {"bmp of 2^31 x 16", bmpClaiming(0x80000000u, 16)},
        {"bmp header alone, compression 0xFF000000", bmpHeaderOnly(3163, 13824, 0xFF000000u)},
        {"bmp header alone, RLE", bmpHeaderOnly(64, 64, 1)},
        {"gif of 65535 x 65535", gifClaiming(65535, 65535)},
        {"heic of 60000 x 60000", heicClaiming(60000, 60000)},
        {"png of 16 x 16 inflating to 8 MB", pngInflatingTo(std::size_t{8} << 20)},
    };
    const VisionPreprocessor preprocessor(roomy);
    // The control for the last case: the same builder with exactly the 1040 bytes needed is
    // accepted, so the refusal of 8 MB comes from the surplus and not from how the file is built.
    EXPECT_EQ(preprocessor.prepare(pngInflatingTo(16 * 65), 1).width(), 16);
    for (const auto &c : cases) {
        // Number 3 is passed in to show that the error carries the caller's image number.
        EXPECT_EQ(failureOf([&] { (void)preprocessor.prepare(c.data, 3); }),
                  VisionInputError::undecodable(3))
            << c.name;
    }
}

// The highest memory use of the whole process so far, which Linux reports in kilobytes. It never
// goes down, so it also catches memory that was freed before the call returned.
long peakResidentKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A 596-byte HEIF file declaring 2060 x 8 whose grid asks for a 14441 x 27759 canvas: refused
// before that canvas (about 1.2 GB once converted) exists.
TEST(VisionPreprocessor, AGridLargerThanTheImageItBuildsIsRefusedBeforeItsCanvasExists) {
    std::ifstream in(testsupport::sourcePath(ZORVA_LOCAL_FIXTURES) / "vision" /
                         "grid-larger-than-its-size.heic",
                     std::ios::binary);
    const Bytes data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Stops here if the file is absent or altered: a stream that failed to open yields zero bytes,
    // and the memory check would then prove nothing.
    ASSERT_EQ(data.size(), 596U);
    const long before = peakResidentKilobytes();
    const VisionPreprocessor preprocessor(roomy);
    EXPECT_EQ(failureOf([&] { (void)preprocessor.prepare(data, 1); }),
              VisionInputError::undecodable(1));
    // 256 × 1024 kilobytes is 256 MB, well above ordinary decoding needs and well below the
    // canvas, so building the canvas would show.
    EXPECT_LT(peakResidentKilobytes() - before, 256L * 1024);
}

TEST(VisionPreprocessor, DamagedBytesNeverGetPastUndecodable) {
    // The fixed seed repeats the same sequence of damage on each run, so a failing round can be
    // reproduced.
    std::mt19937 random(15);
    const VisionPreprocessor preprocessor(limits(24, 24 * 24));
    for (const auto &format : formats()) {
        SCOPED_TRACE(format.name);
        const auto original = format.make(48, 32, std::nullopt);
        for (int round = 0; round < 160; ++round) {
            Bytes damaged = original;
            const int flips = 1 + static_cast<int>(random() % 8);
            // Every other round damages only the headers.
            const std::size_t span =
                round % 2 == 0 ? std::min<std::size_t>(damaged.size(), 120) : damaged.size();
            for (int i = 0; i < flips; ++i) {
                // Writes a random value over a random byte. One position can be hit twice, and the
                // new value may equal the old one, so some rounds change less than flips suggests.
                damaged[random() % span] = static_cast<std::uint8_t>(random());
            }
            if (random() % 4 == 0) {
                // About one round in four is also cut. The new length is at least 1, because no
                // bytes at all would be reported as an empty image, not an undecodable one.
                damaged.resize(1 + random() % damaged.size());
            }
            try {
                // Damage may leave a readable image, so success is allowed too, but the result
                // must then respect the limits and hold exactly four bytes per pixel.
                const auto prepared = preprocessor.prepare(damaged, 7);
                EXPECT_GE(prepared.width(), 1);
                EXPECT_LE(prepared.width(), 24);
                EXPECT_LE(prepared.height(), 24);
                EXPECT_EQ(prepared.image.pixels.size(),
                          static_cast<std::size_t>(prepared.width() * prepared.height()) * 4);
            } catch (const VisionInputError &error) {
                // The one error accepted here. Exceptions of other types aren't caught and fail
                // the test.
                EXPECT_EQ(error, VisionInputError::undecodable(7));
            }
        }
    }
}

} // namespace visionPreprocessorTests
} // namespace
} // namespace zorva::local
