/*
 * Cleans, adds and overlays the token figures that providers report. The public constructor is the
 * common gate: both the field-by-field sum and merged() build their result through it, so what
 * they return is bounded even when their inputs were not. Absent is kept apart from zero
 * throughout.
 */
#include "ZorvaCore/Domain/TokenUsage.hpp"

#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/Numbers.hpp"

#include <algorithm>
#include <cmath>

namespace zorva::core {
namespace {

std::optional<double> saneCost(std::optional<double> cost) {
    // The finite test rejects infinity and NaN; a cost of exactly 0 is kept as a reported figure.
    if (cost && std::isfinite(*cost) && *cost >= 0) {
        return cost;
    }
    return std::nullopt;
}

} // namespace

TokenUsage::TokenUsage(std::optional<std::int64_t> inputTokens,
                       std::optional<std::int64_t> outputTokens,
                       std::optional<std::int64_t> cachedInputTokens,
                       std::optional<std::int64_t> cacheWriteTokens,
                       std::optional<std::int64_t> reasoningTokens,
                       std::optional<double> reportedCostUSD)
    : inputTokens(sane(inputTokens))
    , outputTokens(sane(outputTokens))
    , cachedInputTokens(sane(cachedInputTokens))
    , cacheWriteTokens(sane(cacheWriteTokens))
    , reasoningTokens(sane(reasoningTokens))
    , reportedCostUSD(saneCost(reportedCostUSD)) {}

std::optional<std::int64_t> TokenUsage::sane(std::optional<std::int64_t> count) {
    if (!count || *count < 0) {
        return std::nullopt;
    }
    // For example, 2'000'000'000'000 becomes 1'000'000'000'000, while 0 stays 0.
    return std::min(*count, maxCount);
}

std::optional<std::int64_t>
TokenUsage::sum(std::initializer_list<std::optional<std::int64_t>> counts) {
    // Starts absent, not 0, so a list with nothing usable differs from one that adds up to zero:
    // {5, absent, -3, 7} gives 12, {0} gives 0 and {-3} gives absent.
    std::optional<std::int64_t> total;
    for (const auto &count : counts) {
        if (!count || *count < 0) {
            continue;
        }
        // Both terms are at most maxCount, so the addition cannot overflow.
        total = std::min(total.value_or(0) + std::min(*count, maxCount), maxCount);
    }
    return total;
}

TokenUsage TokenUsage::sum(const TokenUsage &a, const TokenUsage &b) {
    // A decoded usage can hold a negative count or cost: it counts as not reported, so it never
    // lowers a sum.
    const auto added = [](std::optional<std::int64_t> x, std::optional<std::int64_t> y) {
        // Cleaning first makes a negative side absent, so 10 and -4 give 10, not 6.
        x = sane(x);
        y = sane(y);
        // Saturating; the constructor then limits the result to maxCount.
        return x && y ? std::optional(numbers::saturatingAdd(*x, *y)) : x ? x : y;
    };
    std::optional<double> cost = saneCost(a.reportedCostUSD);
    if (const auto other = saneCost(b.reportedCostUSD)) {
        // Two huge costs can add up to infinity; the constructor then drops the cost.
        cost = cost.value_or(0) + *other;
    }
    return TokenUsage(added(a.inputTokens, b.inputTokens), added(a.outputTokens, b.outputTokens),
                      added(a.cachedInputTokens, b.cachedInputTokens),
                      added(a.cacheWriteTokens, b.cacheWriteTokens),
                      added(a.reasoningTokens, b.reasoningTokens), cost);
}

std::optional<std::int64_t> TokenUsage::totalTokens() const {
    // This tests presence alone: a lone input of -5 gives a total of 0, not an absent one.
    if (!inputTokens && !outputTokens) {
        return std::nullopt;
    }
    const std::int64_t input = std::max<std::int64_t>(inputTokens.value_or(0), 0);
    const std::int64_t output = std::max<std::int64_t>(outputTokens.value_or(0), 0);
    // The total is not limited to maxCount: two sides of 1'000'000'000'000 give 2'000'000'000'000.
    return numbers::saturatingAdd(input, output);
}

TokenUsage TokenUsage::merged(const TokenUsage &newer) const {
    // Presence decides, not size: a newer 0 replaces an earlier 50, while an absent newer field
    // leaves the 50 in place.
    const auto pick = [](const auto &later, const auto &earlier) {
        return later ? later : earlier;
    };
    return TokenUsage(pick(newer.inputTokens, inputTokens), pick(newer.outputTokens, outputTokens),
                      pick(newer.cachedInputTokens, cachedInputTokens),
                      pick(newer.cacheWriteTokens, cacheWriteTokens),
                      pick(newer.reasoningTokens, reasoningTokens),
                      pick(newer.reportedCostUSD, reportedCostUSD));
}

} // namespace zorva::core
