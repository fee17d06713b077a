/*
 * Steps a 64-bit state by a fixed amount and mixes it into each result, so equal seeds give equal
 * sequences.
 */
#pragma once

#include <cstdint>

namespace zorva::design {

// The SplitMix64 generator with its standard constants; unit() is in [0, 1).
class SplitMix64 {
public:
    static constexpr std::uint64_t gamma = 0x9E3779B97F4A7C15ULL;

    explicit constexpr SplitMix64(std::uint64_t seed)
        : m_state(seed) {}

    constexpr std::uint64_t next() {
        m_state += gamma;
        std::uint64_t z = m_state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // The top 53 bits fit a double exactly, so the largest result is 1 - 2^-53.
    constexpr double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

private:
    std::uint64_t m_state;
};

} // namespace zorva::design
