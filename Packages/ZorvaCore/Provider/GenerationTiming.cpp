/*
 * Works out an answer's decode speed from its recorded times and token counts.
 */
#include "ZorvaCore/Provider/GenerationTiming.hpp"

namespace zorva::core {
namespace {

constexpr std::int64_t minimumCountedTokens = 2;
constexpr double minimumDecodeWindow = 0.5;

} // namespace

std::optional<double>
GenerationTiming::tokensPerSecond(std::optional<std::int64_t> outputTokens,
                                  std::optional<std::int64_t> reasoningTokens) const {
    if (!outputTokens || !timeToFirstToken || !totalTime) {
        return std::nullopt;
    }
    std::int64_t counted = 0;
    if (__builtin_sub_overflow(*outputTokens, reasoningTokens.value_or(0), &counted)) {
        return std::nullopt; // counts outside any usage record's bounds
    }
    if (counted < minimumCountedTokens) {
        return std::nullopt;
    }
    const double window = *totalTime - *timeToFirstToken;
    // The negated comparison also rejects a NaN window, which `<` would let through.
    if (!(window >= minimumDecodeWindow)) {
        return std::nullopt;
    }
    // 120 output tokens, 20 of them reasoning, between 1.5 s and 6.5 s give 100 / 5 = 20.
    return static_cast<double>(counted) / window;
}

} // namespace zorva::core
