/*
 * Builds a measurement from its parts: the sample count is raised to at least 0 and the optional
 * speeds are stored as given, so -2 samples become 0 and isUsable() answers false.
 */
#include "ZorvaCore/Router/ObservedPerformance.hpp"

#include <algorithm>

namespace zorva::core {

ObservedPerformance::ObservedPerformance(std::int64_t samples,
                                         std::optional<double> timeToFirstToken,
                                         std::optional<double> tokensPerSecond,
                                         std::optional<double> successRate)
    : samples(std::max<std::int64_t>(samples, 0))
    , timeToFirstToken(timeToFirstToken)
    , tokensPerSecond(tokensPerSecond)
    , successRate(successRate) {}

} // namespace zorva::core
