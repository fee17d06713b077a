/*
 * Turns token positions into the cosines and sines of rotary position embedding. The constructor
 * computes one inverse frequency per pair of dimensions, bends them by the configured scaling and
 * settles one magnitude factor. Both angle functions then only read that state, multiplying a
 * position by each frequency and the results by the factor.
 */
#include "ZorvaLocal/Runtime/Model/RotaryEmbedding.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zorva::local {

namespace {

// A scale of 4 with mscale 1 gives 0.1 * ln 4 + 1, about 1.139; scales up to 1 leave the magnitude
// alone.
double yarnMscale(double scale, double mscale) {
    return scale <= 1 ? 1.0 : 0.1 * mscale * std::log(scale) + 1.0;
}

double correctionDim(double rotations, double dim, double base, double maxPositions) {
    return dim * std::log(maxPositions / (rotations * 2 * std::numbers::pi)) / (2 * std::log(base));
}

} // namespace

RotaryEmbedding::RotaryEmbedding(std::int64_t rotaryDim, double theta, const RopeScaling &scaling,
                                 std::optional<std::int64_t> maxPositions) {
    const auto half = static_cast<std::size_t>(rotaryDim / 2);
    const auto dim = static_cast<double>(rotaryDim);
    m_inverse.resize(half);
    for (std::size_t i = 0; i < half; ++i) {
        // Frequencies fall from 1 at index 0: dimension 4 with theta 10000 gives 1 and 0.01.
        m_inverse[i] = 1.0 / std::pow(theta, static_cast<double>(2 * i) / dim);
    }
    switch (scaling.kind) {
    case RopeScaling::Kind::none:
        break;
    case RopeScaling::Kind::linear:
        for (auto &inverse : m_inverse) {
            inverse /= scaling.factor;
        }
        break;
    case RopeScaling::Kind::llama3: {
        // With 8192 original positions and factors 1 and 4, the bounds are 8192 and 2048: longer
        // wavelengths are fully scaled, shorter ones kept.
        const double lowWavelength = scaling.originalMaxPositions / scaling.lowFreqFactor;
        const double highWavelength = scaling.originalMaxPositions / scaling.highFreqFactor;
        for (auto &inverse : m_inverse) {
            const double wavelength = 2 * std::numbers::pi / inverse;
            if (wavelength > lowWavelength) {
                inverse /= scaling.factor;
            } else if (wavelength >= highWavelength) {
                // Runs from 0 at the long bound to 1 at the short one, so the frequencies join
                // without a jump; in the example above, wavelength 4096 gives 1/3.
                const double smooth =
                    (scaling.originalMaxPositions / wavelength - scaling.lowFreqFactor) /
                    (scaling.highFreqFactor - scaling.lowFreqFactor);
                inverse = (1 - smooth) * inverse / scaling.factor + smooth * inverse;
            }
        }
        break;
    }
    case RopeScaling::Kind::yarn: {
        // An explicit factor wins over the computed ones; equal mscale and mscaleAllDim cancel to
        // 1.
        if (scaling.attentionFactor) {
            m_factor = *scaling.attentionFactor;
        } else if (scaling.mscale && scaling.mscaleAllDim) {
            m_factor = yarnMscale(scaling.factor, *scaling.mscale) /
                       yarnMscale(scaling.factor, *scaling.mscaleAllDim);
        } else {
            m_factor = yarnMscale(scaling.factor, 1.0);
        }
        double low =
            std::floor(correctionDim(scaling.betaFast, dim, theta, scaling.originalMaxPositions));
        double high =
            std::ceil(correctionDim(scaling.betaSlow, dim, theta, scaling.originalMaxPositions));
        low = std::max(low, 0.0);
        high = std::min(high, dim - 1);
        // Keeps the ramp below from dividing by zero.
        if (low == high) {
            high += 0.001;
        }
        for (std::size_t i = 0; i < half; ++i) {
            // Indices up to low keep their frequency and those from high on are divided by the
            // factor. With low 20, high 46 and factor 4, index 33 has ramp 0.5 and keeps 0.625 of
            // its frequency.
            const double ramp = std::clamp((static_cast<double>(i) - low) / (high - low), 0.0, 1.0);
            const double extrapolation = 1 - ramp;
            const double interpolated = m_inverse[i] / scaling.factor;
            m_inverse[i] = interpolated * (1 - extrapolation) + m_inverse[i] * extrapolation;
        }
        break;
    }
    case RopeScaling::Kind::longrope: {
        for (std::size_t i = 0; i < half; ++i) {
            // Needs a longFactor entry for each of the rotaryDim / 2 frequencies.
            m_inverse[i] /= scaling.longFactor[i];
        }
        // 131072 positions over an original 4096 give 32, and so a magnitude of sqrt(1 + 5/12),
        // about 1.19.
        const double factor =
            maxPositions ? static_cast<double>(*maxPositions) / scaling.originalMaxPositions : 1.0;
        m_factor = scaling.attentionFactor.value_or(
            factor <= 1 ? 1.0
                        : std::sqrt(1 + std::log(factor) / std::log(scaling.originalMaxPositions)));
        break;
    }
    }
}

void RotaryEmbedding::angles(std::int64_t position, float *cos, float *sin) const {
    for (std::size_t i = 0; i < m_inverse.size(); ++i) {
        // The product stays in double until after cos and sin, since a float would lose the
        // angle's fraction at large positions.
        const double angle = static_cast<double>(position) * m_inverse[i];
        cos[i] = static_cast<float>(std::cos(angle) * m_factor);
        sin[i] = static_cast<float>(std::sin(angle) * m_factor);
    }
}

void RotaryEmbedding::angles(const std::array<std::int32_t, 3> &positions,
                             std::span<const std::int64_t> sections, float *cos, float *sin) const {
    std::size_t axis = 0;
    std::size_t axisEnd = static_cast<std::size_t>(sections[0]);
    for (std::size_t i = 0; i < m_inverse.size(); ++i) {
        // A loop, not a single step, so that an empty section is passed over. Sections 16, 24, 24
        // switch axis at indices 16 and 40; the last axis keeps whatever remains.
        while (i >= axisEnd && axis + 1 < 3) {
            axisEnd += static_cast<std::size_t>(sections[++axis]);
        }
        const double angle = static_cast<double>(positions[axis]) * m_inverse[i];
        cos[i] = static_cast<float>(std::cos(angle) * m_factor);
        sin[i] = static_cast<float>(std::sin(angle) * m_factor);
    }
}

} // namespace zorva::local
