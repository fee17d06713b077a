/*
 * Turns a request's optional sampling values into numbers within fixed ranges.
 */
#include "ZorvaLocal/Lifecycle/LocalSampling.hpp"

#include <algorithm>
#include <cmath>

namespace zorva::local {

namespace {

// The finite test has to come first, because std::clamp would pass a NaN through. A NaN
// temperature becomes 0.7, while 3.5 becomes 2.0.
float clampedOr(const std::optional<double> &value, double fallback, double low, double high) {
    if (!value || !std::isfinite(*value)) {
        return static_cast<float>(fallback);
    }
    return static_cast<float>(std::clamp(*value, low, high));
}

} // namespace

LocalSampling::LocalSampling(const core::GenerationParameters &parameters)
    : temperature(clampedOr(parameters.temperature, 0.7, 0.0, 2.0))
    , topP(clampedOr(parameters.topP, 0.95, 0.01, 1.0))
    , topK(std::clamp<std::int64_t>(parameters.topK.value_or(0), 0, 200)) {
    // A penalty of 1.0 or less leaves the field absent.
    if (const auto &penalty = parameters.repetitionPenalty;
        penalty && std::isfinite(*penalty) && *penalty > 1.0) {
        repetitionPenalty = static_cast<float>(std::min(*penalty, 2.0));
    }
}

} // namespace zorva::local
