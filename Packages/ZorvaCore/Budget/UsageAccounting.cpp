#include "ZorvaCore/Budget/UsageAccounting.hpp"

#include <algorithm>
#include <cmath>

namespace zorva::core::UsageAccounting {
namespace {

constexpr double perMillion = 1'000'000.0;

// A count as priced: in double precision, since stored counts are not limited and a difference
// must not overflow; a negative count, which only a stored or decoded value can hold, as 0.
double nonNegative(std::int64_t count) {
    return static_cast<double>(std::max<std::int64_t>(count, 0));
}

// A price as charged: prices come from catalogues, vendors' lists and the user's own endpoints,
// and a negative or non-finite one would make a turn cost less than nothing, so it counts as 0.
double chargeable(double perMTok) {
    return std::isfinite(perMTok) && perMTok > 0 ? perMTok : 0;
}

} // namespace

CostEstimate cost(const std::optional<TokenUsage> &usage, const std::optional<Pricing> &pricing,
                  ProviderKind provider) {
    if (isLocal(provider)) {
        return CostEstimate::onDevice;
    }
    if (!usage) {
        return CostEstimate::unavailable;
    }
    // A decoded usage keeps what was stored: a negative or non-finite cost is no reported cost.
    if (usage->reportedCostUSD && std::isfinite(*usage->reportedCostUSD) &&
        *usage->reportedCostUSD >= 0) {
        return CostEstimate{*usage->reportedCostUSD, CostEstimate::Basis::reportedByProvider,
                            std::nullopt};
    }
    if (!pricing || (!usage->inputTokens && !usage->outputTokens)) {
        return CostEstimate::unavailable;
    }
    const auto count = [](const std::optional<std::int64_t> &value) {
        return nonNegative(value.value_or(0));
    };
    const double cached = count(usage->cachedInputTokens);
    const double written = count(usage->cacheWriteTokens);
    const double uncached = std::max(count(usage->inputTokens) - cached - written, 0.0);
    const double inputRate = chargeable(pricing->inputPerMTok);
    const double cachedRate = chargeable(pricing->cachedInputPerMTok.value_or(inputRate));
    const double writeRate = chargeable(pricing->cacheWritePerMTok.value_or(inputRate));
    const double amount = (inputRate * uncached + cachedRate * cached + writeRate * written +
                           chargeable(pricing->outputPerMTok) * count(usage->outputTokens)) /
                          perMillion;
    return CostEstimate{amount, CostEstimate::Basis::estimatedFromUsage, pricing->asOf};
}

CostEstimate preflight(std::int64_t inputTokens, std::int64_t maxOutputTokens,
                       const std::optional<Pricing> &pricing, ProviderKind provider) {
    if (isLocal(provider)) {
        return CostEstimate::onDevice;
    }
    if (!pricing) {
        return CostEstimate::unavailable;
    }
    const double amount = (chargeable(pricing->outputPerMTok) * nonNegative(maxOutputTokens) +
                           chargeable(pricing->inputPerMTok) * nonNegative(inputTokens)) /
                          perMillion;
    return CostEstimate{amount, CostEstimate::Basis::estimatedFromText, pricing->asOf};
}

} // namespace zorva::core::UsageAccounting
