/*
 * Converts between float lists and their BLOB form by copying bit patterns, never by converting
 * the numbers.
 */
#include "ZorvaPersistence/Support/FloatBlob.hpp"

#include <bit>

namespace zorva::persistence {

// Byte by byte, so the stored order is little-endian on every machine.
std::vector<float> floatsFromBlob(std::span<const std::uint8_t> blob) {
    // Integer division drops an incomplete tail: 10 bytes give 2 floats, and the last 2 bytes are
    // never read.
    const std::size_t count = blob.size() / 4;
    std::vector<float> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t bits = 0;
        for (std::size_t byte = 0; byte < 4; ++byte) {
            // The first byte is the lowest: 00 00 80 3F gives 0x3F800000, which is 1.0.
            bits |= static_cast<std::uint32_t>(blob[4 * i + byte]) << (8 * byte);
        }
        out.push_back(std::bit_cast<float>(bits));
    }
    return out;
}

Blob blobFromFloats(std::span<const float> values) {
    Blob out;
    out.reserve(values.size() * 4);
    for (const float value : values) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8) {
            out.push_back(static_cast<std::uint8_t>(bits >> shift));
        }
    }
    return out;
}

} // namespace zorva::persistence
