/*
 * Paints test images made of four flat colour quadrants and encodes them as GIF bytes in memory.
 * The encoder looks up a palette index for each pixel, packs the indices as nine-bit codes with
 * the lowest bits first, and cuts the packed bytes into length-prefixed blocks. quadrantGIF joins
 * the two steps and passes the same four colours as the palette, so each pixel finds an exact
 * match.
 */
#pragma once

#include "ZorvaLocal/VisionPreprocessor/BitmapImage.hpp"

#include <array>
#include <cstdint>
#include <vector>

// Small images with a known layout for the vision input tests, and a GIF writer (no library
// here writes GIF).
namespace zorva::local::testing {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

inline constexpr Rgb quadrantRed{230, 20, 20};
inline constexpr Rgb quadrantGreen{20, 200, 40};
inline constexpr Rgb quadrantBlue{30, 40, 220};
inline constexpr Rgb quadrantYellow{240, 230, 30};

// Top left red, top right green, bottom left blue, bottom right yellow; opaque.
inline BitmapImage quadrants(std::int64_t width, std::int64_t height) {
    BitmapImage image{width, height, {}};
    image.pixels.resize(static_cast<std::size_t>(width * height) * 4);
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            // Halving rounds down, so at an odd size the right and bottom parts get the extra
            // pixel: a width of 5 gives two columns on the left and three on the right.
            const bool right = x >= width / 2;
            const bool bottom = y >= height / 2;
            const Rgb c = bottom ? (right ? quadrantYellow : quadrantBlue)
                                 : (right ? quadrantGreen : quadrantRed);
            std::uint8_t *p = image.pixel(x, y);
            p[0] = c.red;
            p[1] = c.green;
            p[2] = c.blue;
            p[3] = 255;
        }
    }
    return image;
}

// A GIF of an image whose colours are all in `palette` (up to 256), each pixel a literal code:
// the code table is cleared before it would widen past 9 bits.
inline std::vector<std::uint8_t> gif(const BitmapImage &image, const std::vector<Rgb> &palette) {
    std::vector<std::uint8_t> out{'G', 'I', 'F', '8', '9', 'a'};
    const auto le16 = [&out](std::int64_t v) {
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    };
    le16(image.width);
    le16(image.height);
    out.insert(out.end(), {0xF7, 0, 0});
    for (std::size_t i = 0; i < 256; ++i) {
        // The 0xF7 byte above announces a table of 256 colours, so a shorter palette is filled up
        // with black; with fewer entries a reader would take image data for colours.
        const Rgb c = i < palette.size() ? palette[i] : Rgb{};
        out.insert(out.end(), {c.red, c.green, c.blue});
    }
    out.push_back(0x2C);
    le16(0);
    le16(0);
    le16(image.width);
    le16(image.height);
    out.push_back(0);
    out.push_back(8);

    std::vector<std::uint8_t> packed;
    std::uint32_t bits = 0;
    int count = 0;
    const auto emit = [&](std::uint32_t code) {
        // At most seven bits wait here between calls, so nine more fit easily in 32. With three
        // bits waiting the count becomes 12: one byte goes out and four bits stay.
        bits |= code << count;
        count += 9;
        while (count >= 8) {
            packed.push_back(static_cast<std::uint8_t>(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    };
    int sinceClear = 0;
    emit(256);
    for (std::int64_t y = 0; y < image.height; ++y) {
        for (std::int64_t x = 0; x < image.width; ++x) {
            const std::uint8_t *p = image.pixel(x, y);
            std::uint32_t index = 0;
            // A colour missing from the palette falls to index 0, and of equal entries the last
            // one wins, because the search does not stop at a match.
            for (std::size_t i = 0; i < palette.size(); ++i) {
                if (palette[i].red == p[0] && palette[i].green == p[1] && palette[i].blue == p[2]) {
                    index = static_cast<std::uint32_t>(i);
                }
            }
            // A reader adds one table entry for each code after the first since a clear, starting
            // at 258. After 250 codes the last entry is 506, still below 512, where codes would
            // grow to ten bits.
            if (sinceClear == 250) {
                emit(256);
                sinceClear = 0;
            }
            emit(index);
            ++sinceClear;
        }
    }
    emit(257);
    if (count > 0) {
        packed.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    }
    // Each block starts with its length in one byte, hence the limit of 255: 600 packed bytes
    // become blocks of 255, 255 and 90. The zero after the loop ends the sequence.
    for (std::size_t at = 0; at < packed.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, packed.size() - at);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), packed.begin() + static_cast<std::ptrdiff_t>(at),
                   packed.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    out.push_back(0);
    out.push_back(0x3B);
    return out;
}

inline std::vector<std::uint8_t> quadrantGIF(std::int64_t width, std::int64_t height) {
    return gif(quadrants(width, height),
               {quadrantRed, quadrantGreen, quadrantBlue, quadrantYellow});
}

} // namespace zorva::local::testing
