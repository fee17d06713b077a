/*
 * Turns raw counts and timings into a usage report and speeds, giving no value where the inputs
 * cannot support one.
 */
#include "ZorvaLocal/LocalRuntimeMonitor/LocalGenerationMetrics.hpp"

namespace zorva::local {

std::optional<core::TokenUsage> LocalGenerationMetrics::usage() const {
    if (!completionTokens) {
        return std::nullopt;
    }
    return core::TokenUsage(promptTokens, completionTokens,
                            cachedPromptTokens.value_or(0) >= 1 ? cachedPromptTokens : std::nullopt,
                            std::nullopt, reasoningTokens);
}

std::optional<double>
LocalGenerationMetrics::promptSpeed(std::optional<std::int64_t> promptTokens,
                                    std::optional<std::int64_t> cachedPromptTokens,
                                    std::optional<double> promptTime) {
    // Written as a negated comparison so that NaN is rejected along with zero and negative times.
    if (!promptTokens || !promptTime || !(*promptTime > 0)) {
        return std::nullopt;
    }
    // Cached tokens are left out: 1000 prompt tokens with 200 cached in 2 seconds give 400 per
    // second.
    const std::int64_t uncached = *promptTokens - cachedPromptTokens.value_or(0);
    if (uncached < 1) {
        return std::nullopt;
    }
    return static_cast<double>(uncached) / *promptTime;
}

std::optional<double>
LocalGenerationMetrics::decodeSpeed(std::optional<std::int64_t> completionTokens,
                                    std::optional<double> generationTime) {
    if (!completionTokens || *completionTokens < 1 || !generationTime || !(*generationTime > 0)) {
        return std::nullopt;
    }
    // For example, 120 tokens in 4 seconds give 30 per second.
    return static_cast<double>(*completionTokens) / *generationTime;
}

} // namespace zorva::local
