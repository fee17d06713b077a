#pragma once

#include "ZorvaLocal/Runtime/Model/ArchitectureConfig.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zorva::local {

// The rotation angles of each position: inverse frequencies after the configured scaling,
// and the factor some scalings apply to cos and sin.
class RotaryEmbedding {
public:
    RotaryEmbedding(std::int64_t rotaryDim, double theta, const RopeScaling &scaling,
                    std::optional<std::int64_t> maxPositions);

    // cos and sin of every angle at `position` (rotaryDim / 2 each), scaled by the factor.
    void angles(std::int64_t position, float *cos, float *sin) const;
    // The same for a token at three positions (time, height, width): the first sections[0]
    // angles turn with the first, the next sections[1] with the second, the rest with the third.
    void angles(const std::array<std::int32_t, 3> &positions,
                std::span<const std::int64_t> sections, float *cos, float *sin) const;

    [[nodiscard]] const std::vector<double> &inverseFrequencies() const noexcept {
        return m_inverse;
    }
    [[nodiscard]] double attentionFactor() const noexcept { return m_factor; }

private:
    std::vector<double> m_inverse;
    double m_factor = 1.0;
};

} // namespace zorva::local
