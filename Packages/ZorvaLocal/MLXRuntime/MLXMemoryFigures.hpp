#pragma once

#include "ZorvaCore/Support/FieldList.hpp"

#include <cstdint>
#include <optional>
#include <tuple>

namespace zorva::local {

// The runtime's memory: bytes in live buffers, bytes kept for reuse, and the highest live
// figure since the peak was last reset.
struct MLXMemoryFigures {
    std::int64_t activeBytes = 0;
    std::int64_t cacheBytes = 0;
    std::int64_t peakBytes = 0;

    // The process-wide figures of every loaded model; always a value.
    [[nodiscard]] static std::optional<MLXMemoryFigures> read();

    static constexpr auto fields() {
        return std::tuple{core::field("activeBytes", &MLXMemoryFigures::activeBytes),
                          core::field("cacheBytes", &MLXMemoryFigures::cacheBytes),
                          core::field("peakBytes", &MLXMemoryFigures::peakBytes)};
    }
    friend bool operator==(const MLXMemoryFigures &a, const MLXMemoryFigures &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::local

template <>
struct std::hash<zorva::local::MLXMemoryFigures>
    : zorva::core::FieldHash<zorva::local::MLXMemoryFigures> {};
