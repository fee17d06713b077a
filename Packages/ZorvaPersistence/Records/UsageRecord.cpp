/*
 * Flattens a model reference and an optional usage and cost into the plain columns of one usage
 * row.
 */
#include "ZorvaPersistence/Records/UsageRecord.hpp"

namespace zorva::persistence {

UsageRecord::UsageRecord(std::string id, core::Date date, const core::ModelRef &model,
                         const std::optional<core::TokenUsage> &usage,
                         const std::optional<core::CostEstimate> &cost, UsageOrigin origin,
                         std::optional<std::string> originID)
    : id(std::move(id))
    , date(date)
    , provider(model.provider)
    , modelID(model.modelID)
    , endpointID(model.endpointID)
    , costUSD(cost ? cost->amountUSD : std::nullopt)
    , costBasis(cost ? cost->basis : core::CostEstimate::Basis::unavailable)
    , origin(origin)
    , originID(std::move(originID)) {
    // Without a usage the counts keep the zeros of their member initializers. One with 120 input
    // tokens and no reasoning count stores 120 and 0, so the row can't tell a missing count from a
    // true zero.
    if (usage) {
        inputTokens = usage->inputTokens.value_or(0);
        outputTokens = usage->outputTokens.value_or(0);
        cachedInputTokens = usage->cachedInputTokens.value_or(0);
        reasoningTokens = usage->reasoningTokens.value_or(0);
    }
}

} // namespace zorva::persistence
