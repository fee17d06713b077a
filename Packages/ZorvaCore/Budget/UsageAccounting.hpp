#pragma once

#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaCore/Domain/Pricing.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Domain/TokenUsage.hpp"

#include <cstdint>
#include <optional>

namespace zorva::core {

// Prices answers in US dollars from token counts and a model's prices per million tokens.
namespace UsageAccounting {

// The price of a finished answer: on-device models cost nothing; a cost the provider reported
// wins over the prices; otherwise the reported counts at the model's prices. A stored usage may
// hold what no report makes: a negative count prices as 0, a negative or non-finite cost counts
// as not reported. A negative or non-finite price counts as 0.
[[nodiscard]] CostEstimate cost(const std::optional<TokenUsage> &usage,
                                const std::optional<Pricing> &pricing, ProviderKind provider);

// An upper estimate before sending: the whole output limit and the estimated input at the
// plain input price, a negative count or price as 0.
[[nodiscard]] CostEstimate preflight(std::int64_t inputTokens, std::int64_t maxOutputTokens,
                                     const std::optional<Pricing> &pricing, ProviderKind provider);

} // namespace UsageAccounting
} // namespace zorva::core
