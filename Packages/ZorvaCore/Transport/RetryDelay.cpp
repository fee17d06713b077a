/*
 * Bounds a requested retry delay, so that no wait is negative or longer than a day.
 */
#include "ZorvaCore/Transport/RetryDelay.hpp"

#include <algorithm>
#include <cmath>

namespace zorva::core {

std::optional<double> RetryDelay::sane(double seconds) noexcept {
    // NaN must go first: std::clamp would hand it back, since its comparisons with NaN are false.
    if (std::isnan(seconds)) {
        return std::nullopt;
    }
    return std::clamp(seconds, 0.0, longest);
}

} // namespace zorva::core
