#include "ZorvaLocal/DownloadCoordinator/DownloadConfiguration.hpp"

#include "ZorvaCore/Support/Cancellation.hpp"

#include <algorithm>
#include <cmath>

namespace zorva::local {

double DownloadConfiguration::defaultRetryDelay(int attempt) {
    // 2^4 = 16 is the last step below the cap, so larger exponents need not be computed.
    const int exponent = std::clamp(attempt - 1, 0, 5);
    return std::min(std::ldexp(1.0, exponent), 20.0);
}

void DownloadConfiguration::defaultSleep(double seconds, const std::stop_token &stop) {
    core::sleepFor(seconds, stop);
}

std::int64_t DownloadConfiguration::safetyMargin(std::int64_t totalBytes) const {
    const double share = safetyMarginFraction * static_cast<double>(totalBytes);
    // Truncated toward zero; a share beyond the Int64 range cannot come from a valid plan.
    const auto shareBytes = share >= 9.2e18 ? INT64_MAX : static_cast<std::int64_t>(share);
    return std::max(safetyMarginBytes, shareBytes);
}

} // namespace zorva::local
