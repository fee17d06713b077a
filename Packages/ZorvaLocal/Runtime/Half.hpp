/*
 * Converts 16-bit floats to and from 32-bit ones by integer work on their bit patterns, and reads
 * values through unaligned pointers. Widening is exact; narrowing rounds by adding just under half
 * a step to the bits, so a carry out of the mantissa moves into the exponent by itself. The
 * functions keep no state and can be called in any order.
 */
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace zorva::local {

// IEEE half and bfloat16 conversions for weights read from files; round to nearest even.
[[nodiscard]] inline float halfToFloat(std::uint16_t h) noexcept {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    std::uint32_t exponent = (h >> 10) & 0x1Fu;
    std::uint32_t mantissa = h & 0x3FFu;
    std::uint32_t bits = 0;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        // 112 is the difference of the exponent biases, 127 - 15.
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa != 0) {
        // A half subnormal is normal as a float: shift until the implicit bit appears. Mantissa 1
        // takes ten shifts, giving exponent 103, which is 2^-24.
        exponent = 113;
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        bits = sign | (exponent << 23) | ((mantissa & 0x3FFu) << 13);
    } else {
        bits = sign;
    }
    return std::bit_cast<float>(bits);
}

[[nodiscard]] inline std::uint16_t floatToHalf(float value) noexcept {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const std::uint32_t absBits = bits & 0x7FFFFFFFu;
    if (absBits >= 0x7F800000u) {
        return static_cast<std::uint16_t>(sign | 0x7C00u | (absBits > 0x7F800000u ? 0x200u : 0));
    }
    // From 65520, halfway between 65504 and the next step, ties to even reach infinity; callers
    // wanting saturation must clamp first.
    if (absBits >= 0x477FF000u) {
        return static_cast<std::uint16_t>(sign | 0x7C00u);
    }
    if (absBits < 0x38800000u) {
        // Subnormal or zero: scale into the half subnormal range with one rounding.
        const float scaled = std::bit_cast<float>(absBits) * 16777216.0f; // 2^24
        const auto rounded = static_cast<std::uint32_t>(scaled);
        const float rest = scaled - static_cast<float>(rounded);
        std::uint32_t result = rounded;
        if (rest > 0.5f || (rest == 0.5f && (rounded & 1u))) {
            ++result;
        }
        // Rounding up to 1024 sets the lowest exponent bit, which is the smallest normal half.
        return static_cast<std::uint16_t>(sign | result);
    }
    // The kept low bit breaks ties: a remainder of exactly 0x1000 carries only when that bit is
    // odd.
    const std::uint32_t rounding = 0xFFFu + ((absBits >> 13) & 1u);
    return static_cast<std::uint16_t>(sign | ((absBits - 0x38000000u + rounding) >> 13));
}

[[nodiscard]] inline float bfloat16ToFloat(std::uint16_t b) noexcept {
    return std::bit_cast<float>(static_cast<std::uint32_t>(b) << 16);
}

[[nodiscard]] inline std::uint16_t floatToBfloat16(float value) noexcept {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    // A NaN whose payload sits in the low 16 bits would otherwise narrow to infinity.
    if ((bits & 0x7FFFFFFFu) > 0x7F800000u) {
        return static_cast<std::uint16_t>((bits >> 16) | 0x40u);
    }
    const std::uint32_t rounding = 0x7FFFu + ((bits >> 16) & 1u);
    return static_cast<std::uint16_t>((bits + rounding) >> 16);
}

// Reads a value of unknown alignment from a mapped file.
template <class T>
[[nodiscard]] inline T loadUnaligned(const void *at) noexcept {
    // Copying bytes avoids a misaligned access; T must be trivially copyable.
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

} // namespace zorva::local
