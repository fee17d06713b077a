/*
 * Picks a decoder from the leading bytes of the data and hands the caller's plan on to it. The
 * decoders pass the header they read back through plannedSize, so the plan's answer is checked in
 * one place before it sizes a target.
 */
#include "ZorvaLocal/VisionPreprocessor/ImageDecoders.hpp"

#include <libheif/heif.h>

#include <array>
#include <climits>
#include <cstring>

namespace zorva::local::decoding {

namespace {

[[nodiscard]] bool startsWith(std::span<const std::uint8_t> data,
                              std::span<const std::uint8_t> prefix) {
    return data.size() >= prefix.size() &&
           std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

} // namespace

std::optional<PixelSize> plannedSize(const SizePlan &plan, const ImageHeader &header) {
    const auto size = plan(header);
    // The plan may only keep or shrink: for a 100 x 50 header, 100 x 50 passes and 101 x 50 is
    // refused.
    if (!size || size->width < 1 || size->height < 1 || size->width > header.width ||
        size->height > header.height) {
        return std::nullopt;
    }
    return size;
}

std::optional<BitmapImage> decode(std::span<const std::uint8_t> data, const SizePlan &plan) {
    static constexpr std::array<std::uint8_t, 3> jpeg{0xFF, 0xD8, 0xFF};
    static constexpr std::array<std::uint8_t, 8> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    static constexpr std::array<std::uint8_t, 4> gif{'G', 'I', 'F', '8'};
    static constexpr std::array<std::uint8_t, 2> bmp{'B', 'M'};
    if (startsWith(data, jpeg)) {
        return decodeJPEG(data, plan);
    }
    // A matched prefix also proves the data is not empty, which decodeWithStb needs when it reads
    // data[0].
    if (startsWith(data, png) || startsWith(data, gif) || startsWith(data, bmp)) {
        return decodeWithStb(data, plan);
    }
    // The check takes an int length, so a larger size would be narrowed to a wrong value.
    if (data.size() <= INT_MAX) {
        const auto kind = heif_check_filetype(data.data(), static_cast<int>(data.size()));
        if (kind == heif_filetype_yes_supported) {
            return decodeHEIF(data, plan);
        }
    }
    return std::nullopt;
}

} // namespace zorva::local::decoding
