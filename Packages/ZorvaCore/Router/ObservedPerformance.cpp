#include "ZorvaCore/Router/ObservedPerformance.hpp"

#include "ZorvaCore/Support/Hashing.hpp"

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

JSONValue ObservedPerformance::toJSON(const CodingOptions &options) const {
    return CodingWriter(options)
        .set("samples", samples)
        .set("timeToFirstToken", timeToFirstToken)
        .set("tokensPerSecond", tokensPerSecond)
        .set("successRate", successRate)
        .finish();
}

ObservedPerformance ObservedPerformance::fromJSON(const JSONValue &json,
                                                  const CodingOptions &options) {
    const CodingReader in(json, options);
    ObservedPerformance out;
    out.samples = in.required<std::int64_t>("samples");
    out.timeToFirstToken = in.optional<double>("timeToFirstToken");
    out.tokensPerSecond = in.optional<double>("tokensPerSecond");
    out.successRate = in.optional<double>("successRate");
    return out;
}

} // namespace zorva::core

std::size_t std::hash<zorva::core::ObservedPerformance>::operator()(
    const zorva::core::ObservedPerformance &value) const noexcept {
    std::size_t seed = 0;
    zorva::core::hashField(seed, value.samples);
    zorva::core::hashField(seed, value.timeToFirstToken);
    zorva::core::hashField(seed, value.tokensPerSecond);
    zorva::core::hashField(seed, value.successRate);
    return seed;
}
