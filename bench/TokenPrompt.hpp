#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorva::bench {

// `count` tokens of a vocabulary of `vocab`, the same ones in every run.
inline std::vector<std::int32_t> promptOf(std::size_t count, std::int32_t vocab) {
    std::vector<std::int32_t> tokens(count);
    std::uint32_t state = 12345;
    for (auto &token : tokens) {
        state = state * 1664525u + 1013904223u;
        token = static_cast<std::int32_t>(state % static_cast<std::uint32_t>(vocab));
    }
    return tokens;
}

} // namespace zorva::bench
