/*
 * Finds the orientation tag by walking a container's segments or chunks to the TIFF block inside,
 * and applies a tag to a bitmap by copying pixels. fromJPEG and fromPNG only locate the block and
 * leave its reading to fromTIFF, where damaged input ends in an absent value. upright takes the
 * tag as a plain number, and tiffWithTag builds a block that fromTIFF can read back.
 */
#include "ZorvaLocal/VisionPreprocessor/ImageOrientation.hpp"

#include <array>
#include <cstring>

namespace zorva::local::orientation {

namespace {

constexpr std::uint16_t orientationTag = 0x0112;
constexpr std::uint16_t shortType = 3;

struct TIFFReader {
    std::span<const std::uint8_t> bytes;
    bool bigEndian = false;

    // Tests `at` before subtracting, so neither step can wrap for an offset taken from the file.
    // Bytes are gathered from the most significant down: little-endian 2A 00 takes index 1, then
    // index 0, and gives 42. The result holds at most four bytes.
    [[nodiscard]] std::optional<std::uint32_t> read(std::size_t at, std::size_t size) const {
        if (at > bytes.size() || bytes.size() - at < size) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            const std::size_t from = bigEndian ? i : size - 1 - i;
            value = (value << 8) | bytes[at + from];
        }
        return value;
    }
};

// Does no bounds check: the caller must know that four bytes exist at `at`.
[[nodiscard]] std::uint32_t bigEndian32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

} // namespace

std::optional<int> fromTIFF(std::span<const std::uint8_t> tiff) {
    if (tiff.size() < 8) {
        return std::nullopt;
    }
    TIFFReader reader{tiff};
    if (tiff[0] == 'M' && tiff[1] == 'M') {
        reader.bigEndian = true;
    } else if (!(tiff[0] == 'I' && tiff[1] == 'I')) {
        return std::nullopt;
    }
    if (reader.read(2, 2) != 42u) {
        return std::nullopt;
    }
    // The directory's offset comes from the file and may point anywhere; reading the count through
    // the reader refuses one beyond the end.
    const auto ifd = reader.read(4, 4);
    const auto count = ifd ? reader.read(*ifd, 2) : std::nullopt;
    if (!count) {
        return std::nullopt;
    }
    for (std::uint32_t i = 0; i < *count; ++i) {
        // Entries of 12 bytes follow the two-byte count: with the directory at 8, entry 0 starts
        // at 10 and entry 1 at 22.
        const std::size_t entry = std::size_t{*ifd} + 2 + std::size_t{i} * 12;
        const auto tag = reader.read(entry, 2);
        const auto type = reader.read(entry + 2, 2);
        const auto valueCount = reader.read(entry + 4, 4);
        if (!tag || !type || !valueCount) {
            return std::nullopt;
        }
        if (*tag != orientationTag) {
            continue;
        }
        if (*type != shortType || *valueCount < 1) {
            return std::nullopt;
        }
        // A single short is stored in the entry itself, in the first two of its four value bytes
        // in either byte order, so no offset is followed.
        const auto value = reader.read(entry + 8, 2);
        if (!value || *value < 1 || *value > 8) {
            return std::nullopt;
        }
        return static_cast<int>(*value);
    }
    return std::nullopt;
}

std::optional<int> fromJPEG(std::span<const std::uint8_t> jpeg) {
    static constexpr std::array<std::uint8_t, 6> exifHeader{'E', 'x', 'i', 'f', 0, 0};
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        return std::nullopt;
    }
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at] != 0xFF) {
            return std::nullopt;
        }
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xFF) {
            ++at; // fill byte
            continue;
        }
        // Start of scan or end of image: no tag follows; markers without a length never
        // appear before the scan.
        if (marker == 0xDA || marker == 0xD9) {
            return std::nullopt;
        }
        const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        // The length counts its own two bytes, so less than 2 would make `length - 2` below wrap.
        // A length of 16 means 14 bytes of content and a step of 18 to the next marker.
        if (length < 2 || at + 2 + length > jpeg.size()) {
            return std::nullopt;
        }
        const auto segment = jpeg.subspan(at + 4, length - 2);
        // Other data can use the same marker, so a segment without the Exif header is passed over
        // and the walk goes on.
        if (marker == 0xE1 && segment.size() >= exifHeader.size() &&
            std::memcmp(segment.data(), exifHeader.data(), exifHeader.size()) == 0) {
            return fromTIFF(segment.subspan(exifHeader.size()));
        }
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<int> fromPNG(std::span<const std::uint8_t> png) {
    static constexpr std::size_t signatureSize = 8;
    std::size_t at = signatureSize;
    while (at + 12 <= png.size()) {
        const std::size_t length = bigEndian32(png, at);
        const auto type = png.subspan(at + 4, 4);
        // A chunk is 12 bytes (length, type, checksum) plus its data. The loop condition keeps
        // this subtraction from wrapping, and the test keeps the next `at` within the data.
        if (length > png.size() - at - 12) {
            return std::nullopt;
        }
        if (std::memcmp(type.data(), "eXIf", 4) == 0) {
            return fromTIFF(png.subspan(at + 8, length));
        }
        if (std::memcmp(type.data(), "IDAT", 4) == 0 || std::memcmp(type.data(), "IEND", 4) == 0) {
            return std::nullopt;
        }
        at += 12 + length;
    }
    return std::nullopt;
}

BitmapImage upright(BitmapImage stored, int tag) {
    if (tag < 2 || tag > 8) {
        return stored;
    }
    const std::int64_t w = stored.width;
    const std::int64_t h = stored.height;
    BitmapImage result;
    // A quarter turn swaps the sides but keeps the pixel count, so the buffer size stays the same.
    result.width = swapsSides(tag) ? h : w;
    result.height = swapsSides(tag) ? w : h;
    result.pixels.resize(stored.pixels.size());
    for (std::int64_t y = 0; y < result.height; ++y) {
        for (std::int64_t x = 0; x < result.width; ++x) {
            // The mapping runs backwards, from each result pixel to its stored source, so every
            // result pixel is written once.
            std::int64_t sx = x;
            std::int64_t sy = y;
            switch (tag) {
            case 2:
                sx = w - 1 - x;
                break;
            case 3:
                sx = w - 1 - x;
                sy = h - 1 - y;
                break;
            case 4:
                sy = h - 1 - y;
                break;
            case 5:
                sx = y;
                sy = x;
                break;
            // A quarter turn clockwise: with 3 x 2 stored, the result is 2 x 3, and its top right
            // pixel (1, 0) comes from the stored (0, 0). Here x runs below h and y below w, which
            // keeps both source coordinates in range.
            case 6:
                sx = y;
                sy = h - 1 - x;
                break;
            case 7:
                sx = w - 1 - y;
                sy = h - 1 - x;
                break;
            case 8:
                sx = w - 1 - y;
                sy = x;
                break;
            default:
                break;
            }
            std::memcpy(result.pixel(x, y), stored.pixel(sx, sy), BitmapImage::bytesPerPixel);
        }
    }
    return result;
}

// The tag goes in the low byte of a big-endian short at bytes 18 and 19, which is where fromTIFF
// looks: the entry at 10 plus 8.
std::vector<std::uint8_t> tiffWithTag(int tag) {
    const auto value = static_cast<std::uint8_t>(tag);
    // Big-endian header, one directory at offset 8 with the one entry, no next directory.
    return {'M',       'M', 0, 42, 0, 0, 0,     8, 0, 1, 0x01, 0x12, 0,
            shortType, 0,   0, 0,  1, 0, value, 0, 0, 0, 0,    0,    0};
}

} // namespace zorva::local::orientation
