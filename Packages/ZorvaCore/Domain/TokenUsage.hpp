#pragma once

#include "ZorvaCore/Domain/Coding.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>

namespace zorva::core {

// A provider's token figures for one answer. An absent field was not reported, which is not the
// same as zero. The constructor and merged() keep every count in 0...maxCount and a cost finite
// and not negative; direct assignment and decoding keep what they are given.
struct TokenUsage {
    // The largest count a usage record keeps.
    static constexpr std::int64_t maxCount = 1'000'000'000'000;

    std::optional<std::int64_t> inputTokens;
    std::optional<std::int64_t> outputTokens;
    // Input tokens served from the provider's prompt cache.
    std::optional<std::int64_t> cachedInputTokens;
    // Input tokens written to the provider's prompt cache.
    std::optional<std::int64_t> cacheWriteTokens;
    std::optional<std::int64_t> reasoningTokens;
    // The cost in US dollars as the provider reports it.
    std::optional<double> reportedCostUSD;

    TokenUsage() = default;
    // Each count passes through sane(); a cost that is not finite or is negative is dropped.
    explicit TokenUsage(std::optional<std::int64_t> inputTokens,
                        std::optional<std::int64_t> outputTokens = std::nullopt,
                        std::optional<std::int64_t> cachedInputTokens = std::nullopt,
                        std::optional<std::int64_t> cacheWriteTokens = std::nullopt,
                        std::optional<std::int64_t> reasoningTokens = std::nullopt,
                        std::optional<double> reportedCostUSD = std::nullopt);

    // Absent stays absent, a negative count becomes absent, a count above maxCount is limited.
    [[nodiscard]] static std::optional<std::int64_t> sane(std::optional<std::int64_t> count);
    // The present, non-negative counts added, each and the total limited to maxCount; absent
    // when nothing was added. For the separately reported parts of one figure.
    [[nodiscard]] static std::optional<std::int64_t>
    sum(std::initializer_list<std::optional<std::int64_t>> counts);
    // Two usages added field by field: absent on both sides stays absent, else the present values
    // added; bounded as the constructor bounds them. For the figures of successive answers.
    [[nodiscard]] static TokenUsage sum(const TokenUsage &a, const TokenUsage &b);

    // Input plus output (an absent or negative side counts as 0), saturating; absent only when
    // both are absent. Cache and reasoning tokens are not added.
    [[nodiscard]] std::optional<std::int64_t> totalTokens() const;

    // This report overridden field by field by a newer one. Not a sum: successive reports of one
    // answer each carry the provider's latest figures.
    [[nodiscard]] TokenUsage merged(const TokenUsage &newer) const;

    static constexpr auto fields() {
        return std::tuple{field("inputTokens", &TokenUsage::inputTokens),
                          field("outputTokens", &TokenUsage::outputTokens),
                          field("cachedInputTokens", &TokenUsage::cachedInputTokens),
                          field("cacheWriteTokens", &TokenUsage::cacheWriteTokens),
                          field("reasoningTokens", &TokenUsage::reasoningTokens),
                          field("reportedCostUSD", &TokenUsage::reportedCostUSD)};
    }
    friend bool operator==(const TokenUsage &, const TokenUsage &) = default;
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::TokenUsage> : zorva::core::FieldHash<zorva::core::TokenUsage> {};
