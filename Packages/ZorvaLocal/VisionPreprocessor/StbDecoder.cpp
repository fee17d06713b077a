#include "ZorvaLocal/VisionPreprocessor/AreaResampler.hpp"
#include "ZorvaLocal/VisionPreprocessor/ImageDecoders.hpp"
#include "ZorvaLocal/VisionPreprocessor/ImageOrientation.hpp"
#include "ZorvaLocal/VisionPreprocessor/StbAllocation.hpp"

#include <stb/stb_image.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

namespace zorva::local::decoding {

namespace {

struct StbFree {
    void operator()(stbi_uc *pixels) const noexcept { stbi_image_free(pixels); }
};

[[nodiscard]] std::uint32_t littleEndian(std::span<const std::uint8_t> data, std::size_t at,
                                         std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = size; i > 0; --i) {
        value = (value << 8) | data[at + i - 1];
    }
    return value;
}

// The decoder fills missing pixels in silently; these checks refuse a file cut short instead.

// An uncompressed BMP holds all its rows after the pixel offset.
[[nodiscard]] bool completeBMP(std::span<const std::uint8_t> data) {
    if (data.size() < 26) {
        return false;
    }
    const std::uint32_t offset = littleEndian(data, 10, 4);
    const std::uint32_t headerSize = littleEndian(data, 14, 4);
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint32_t bits = 0;
    std::uint32_t compression = 0;
    if (headerSize == 12) {
        width = littleEndian(data, 18, 2);
        height = littleEndian(data, 20, 2);
        bits = littleEndian(data, 24, 2);
    } else if (headerSize >= 40 && data.size() >= 34) {
        width = static_cast<std::int32_t>(littleEndian(data, 18, 4));
        height = static_cast<std::int32_t>(littleEndian(data, 22, 4));
        bits = littleEndian(data, 28, 2);
        compression = littleEndian(data, 30, 4);
    } else {
        return false;
    }
    static constexpr std::uint32_t plain = 0;
    static constexpr std::uint32_t bitFields = 3;
    // The decoder reads no other compression, but takes a field past 2^31 (negative to it) for
    // plain rows and fills all the missing ones in.
    if (compression != plain && compression != bitFields) {
        return false;
    }
    if (width < 1 || height == 0 || bits == 0 || bits > 32) {
        return false;
    }
    const std::int64_t rowBytes = (width * bits + 31) / 32 * 4;
    const std::int64_t rows = height < 0 ? -height : height;
    return rows <= std::int64_t{1} << 16 &&
           std::int64_t{offset} + rowBytes * rows <= static_cast<std::int64_t>(data.size());
}

// A GIF's first image has its whole chain of data blocks.
[[nodiscard]] bool completeGIF(std::span<const std::uint8_t> data) {
    std::size_t at = 13;
    if (data.size() < at) {
        return false;
    }
    const auto colourTable = [](std::uint8_t flags) -> std::size_t {
        return (flags & 0x80) != 0 ? 3u << ((flags & 0x07) + 1) : 0;
    };
    at += colourTable(data[10]);
    // Skips a chain of sub-blocks; false when it runs off the end.
    const auto skipBlocks = [&]() {
        while (at < data.size()) {
            const std::size_t length = data[at];
            ++at;
            if (length == 0) {
                return true;
            }
            at += length;
        }
        return false;
    };
    while (at < data.size()) {
        const std::uint8_t introducer = data[at];
        if (introducer == 0x21) {
            at += 2;
            if (!skipBlocks()) {
                return false;
            }
        } else if (introducer == 0x2C) {
            if (at + 10 > data.size()) {
                return false;
            }
            at += 10 + colourTable(data[at + 9]) + 1; // descriptor, colours, code size
            return skipBlocks();
        } else {
            return false;
        }
    }
    return false;
}

[[nodiscard]] std::uint32_t bigEndian(std::span<const std::uint8_t> data, std::size_t at) {
    return std::uint32_t{data[at]} << 24 | std::uint32_t{data[at + 1]} << 16 |
           std::uint32_t{data[at + 2]} << 8 | std::uint32_t{data[at + 3]};
}

// The decoder copies an empty IDAT chunk that comes before any image data to a buffer it has
// not made yet (a null pointer, which memcpy may not take, even for no bytes). Such chunks add
// nothing to the image: a PNG that has them (whole or cut short) is read without them, from this
// copy; empty when the file has none.
[[nodiscard]] std::vector<std::uint8_t>
withoutLeadingEmptyIDAT(std::span<const std::uint8_t> data) {
    static constexpr std::size_t signature = 8;
    std::vector<std::uint8_t> copy;
    std::size_t copied = 0; // bytes of `data` accounted for in `copy`
    for (std::size_t at = signature; at + 8 <= data.size();) {
        const std::uint32_t length = bigEndian(data, at);
        const bool idat = data[at + 4] == 'I' && data[at + 5] == 'D' && data[at + 6] == 'A' &&
                          data[at + 7] == 'T';
        if (idat && length != 0) {
            break;
        }
        if (idat) {
            copy.insert(copy.end(), data.begin() + static_cast<std::ptrdiff_t>(copied),
                        data.begin() + static_cast<std::ptrdiff_t>(at));
            copied = std::min(at + 12, data.size()); // its checksum may be cut off
        }
        if (at + 12 > data.size() || length > data.size() - at - 12) {
            break;
        }
        at += std::size_t{length} + 12;
    }
    if (copied != 0) {
        copy.insert(copy.end(), data.begin() + static_cast<std::ptrdiff_t>(copied), data.end());
    }
    return copy;
}

} // namespace

std::optional<BitmapImage> decodeWithStb(std::span<const std::uint8_t> data, const SizePlan &plan) {
    if (data.size() > INT_MAX) {
        return std::nullopt;
    }
    const auto repaired =
        data[0] == 0x89 ? withoutLeadingEmptyIDAT(data) : std::vector<std::uint8_t>{};
    if (!repaired.empty()) {
        data = repaired;
    }
    const auto length = static_cast<int>(data.size());
    int width = 0;
    int height = 0;
    int components = 0;
    // The GIF decoder keeps four canvases of the screen's size.
    const bool isGIF = data[0] == 'G';
    const std::int64_t cap = isGIF ? maxWholeSourcePixels / 4 : maxWholeSourcePixels;
    if (stbi_info_from_memory(data.data(), length, &width, &height, &components) == 0 ||
        width < 1 || height < 1 || std::int64_t{width} * std::int64_t{height} > cap) {
        return std::nullopt;
    }
    if ((data[0] == 'B' && !completeBMP(data)) || (isGIF && !completeGIF(data))) {
        return std::nullopt;
    }
    const ImageHeader header{width, height, orientation::fromPNG(data).value_or(1)};
    const auto target = plannedSize(plan, header);
    if (!target) {
        return std::nullopt;
    }
    const bool alpha = components == 2 || components == 4;
    int decodedWidth = 0;
    int decodedHeight = 0;
    int decodedComponents = 0;
    // Sixteen-bit RGBA rows with their filter bytes are the largest block a real file needs.
    const auto pixelCount = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const StbBlockLimit limit(pixelCount * 8 + static_cast<std::size_t>(height) +
                              (std::size_t{1} << 20));
    const std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load_from_memory(
        data.data(), length, &decodedWidth, &decodedHeight, &decodedComponents, alpha ? 4 : 3));
    if (!pixels || decodedWidth != width || decodedHeight != height) {
        return std::nullopt;
    }
    AreaResampler resampler(width, height, target->width, target->height);
    const std::size_t stride = std::size_t(width) * (alpha ? 4 : 3);
    for (int y = 0; y < height; ++y) {
        resampler.push(pixels.get() + stride * std::size_t(y),
                       alpha ? AreaResampler::Layout::rgba : AreaResampler::Layout::rgb);
    }
    return resampler.take();
}

} // namespace zorva::local::decoding
