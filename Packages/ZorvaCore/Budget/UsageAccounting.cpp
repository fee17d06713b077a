#include "ZorvaCore/Budget/UsageAccounting.hpp"

#include <algorithm>

namespace zorva::core::UsageAccounting {
namespace {

constexpr double perMillion = 1'000'000.0;

} // namespace

CostEstimate cost(const std::optional<TokenUsage> &usage, const std::optional<Pricing> &pricing,
                  ProviderKind provider) {
    if (isLocal(provider)) {
        return CostEstimate::onDevice;
    }
    if (!usage) {
        return CostEstimate::unavailable;
    }
    if (usage->reportedCostUSD) {
        return CostEstimate{*usage->reportedCostUSD, CostEstimate::Basis::reportedByProvider,
                            std::nullopt};
    }
    if (!pricing || (!usage->inputTokens && !usage->outputTokens)) {
        return CostEstimate::unavailable;
    }
    // In double precision: stored counts are not clamped, and a difference must not overflow.
    const auto count = [](const std::optional<std::int64_t> &value) {
        return static_cast<double>(value.value_or(0));
    };
    const double cached = count(usage->cachedInputTokens);
    const double written = count(usage->cacheWriteTokens);
    const double uncached = std::max(count(usage->inputTokens) - cached - written, 0.0);
    const double cachedRate = pricing->cachedInputPerMTok.value_or(pricing->inputPerMTok);
    const double writeRate = pricing->cacheWritePerMTok.value_or(pricing->inputPerMTok);
    const double amount =
        (pricing->inputPerMTok * uncached + cachedRate * cached + writeRate * written +
         pricing->outputPerMTok * count(usage->outputTokens)) /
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
    const double amount = (pricing->outputPerMTok * static_cast<double>(maxOutputTokens) +
                           pricing->inputPerMTok * static_cast<double>(inputTokens)) /
                          perMillion;
    return CostEstimate{amount, CostEstimate::Basis::estimatedFromText, pricing->asOf};
}

} // namespace zorva::core::UsageAccounting
