#pragma once

#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Domain/TokenUsage.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Records/UsageOrigin.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

namespace zorva::persistence {

// One accounted model request (table "usage"); the lab's usage totals and exports are computed
// from these rows alone.
struct UsageRecord {
    std::string id;
    // When the request was made or finished, as the writer decides.
    core::Date date;
    core::ProviderKind provider = core::ProviderKind::openAI;
    std::string modelID;
    // The custom endpoint the model was reached through.
    std::optional<std::string> endpointID;
    std::int64_t inputTokens = 0;
    std::int64_t outputTokens = 0;
    std::int64_t cachedInputTokens = 0;
    std::int64_t reasoningTokens = 0;
    // Absent for a request without a cost amount (an unpriced request).
    std::optional<double> costUSD;
    core::CostEstimate::Basis costBasis = core::CostEstimate::Basis::unavailable;
    UsageOrigin origin = UsageOrigin::other;
    // What the request served, when the writer has it (a conversation's identifier).
    std::optional<std::string> originID;

    UsageRecord() = default;
    // The row of one answer: the model's provider, identifier and endpoint; the four counts of
    // the usage as they are (0 when absent); the cost's amount and basis (`unavailable` without
    // a cost). Cache writes, a reported cost and the price date are not kept.
    UsageRecord(std::string id, core::Date date, const core::ModelRef &model,
                const std::optional<core::TokenUsage> &usage,
                const std::optional<core::CostEstimate> &cost, UsageOrigin origin,
                std::optional<std::string> originID);

    static constexpr ZorvaTable databaseTable = ZorvaTable::usage;
    static constexpr std::string_view databaseTableName = core::rawValue(databaseTable);
    static constexpr auto fields() {
        using R = UsageRecord;
        return std::tuple{field("id", &R::id),
                          field("date", &R::date),
                          field("provider", &R::provider),
                          field("modelID", &R::modelID),
                          field("endpointID", &R::endpointID),
                          field("inputTokens", &R::inputTokens),
                          field("outputTokens", &R::outputTokens),
                          field("cachedInputTokens", &R::cachedInputTokens),
                          field("reasoningTokens", &R::reasoningTokens),
                          field("costUSD", &R::costUSD),
                          field("costBasis", &R::costBasis),
                          field("origin", &R::origin),
                          field("originID", &R::originID)};
    }

    friend bool operator==(const UsageRecord &a, const UsageRecord &b) {
        return core::equalFields(a, b);
    }
};

static_assert(ZorvaRecord<UsageRecord>);

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::UsageRecord>
    : zorva::core::FieldHash<zorva::persistence::UsageRecord> {};
