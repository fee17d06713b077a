/*
 * Holds the bounds on image size and count for a vision model, with defaults that serve when a
 * family sets none of its own.
 */
#pragma once

#include "ZorvaCore/Support/FieldList.hpp"

#include <cstdint>
#include <optional>
#include <tuple>

namespace zorva::local {

// The image limits of a vision model.
struct VisionLimits {
    std::int64_t maxLongSide = 1024;
    // Equals 1024 × 1024, a full square at the default long side.
    std::int64_t maxPixels = 1'048'576;
    std::int64_t maxImages = 1;
    // Empty when no separate processor limit is known, as in conservative().
    std::optional<std::int64_t> processorMaxPixels;

    [[nodiscard]] bool supportsMultipleImages() const noexcept { return maxImages > 1; }
    // For a model with an image tower whose family fixes no limits.
    [[nodiscard]] static VisionLimits conservative() noexcept { return {}; }

    // Equality and hashing both work from this list, so a new member has to be added here to count
    // in either.
    static constexpr auto fields() {
        using V = VisionLimits;
        return std::tuple{core::field("maxLongSide", &V::maxLongSide),
                          core::field("maxPixels", &V::maxPixels),
                          core::field("maxImages", &V::maxImages),
                          core::field("processorMaxPixels", &V::processorMaxPixels)};
    }
    friend bool operator==(const VisionLimits &a, const VisionLimits &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::local

template <>
struct std::hash<zorva::local::VisionLimits> : zorva::core::FieldHash<zorva::local::VisionLimits> {
};
