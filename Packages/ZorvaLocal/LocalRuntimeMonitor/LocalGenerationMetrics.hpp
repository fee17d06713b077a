#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/StopReason.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaLocal/Governors/ThermalLevel.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

namespace zorva::local {

// What one on-device generation took and gave: times in seconds, token counts, memory, heat,
// thinking and context.
struct LocalGenerationMetrics {
    core::UUID id;
    std::string modelID;
    core::Date startedAt{};
    std::optional<double> timeToFirstToken;
    double totalTime = 0;
    std::optional<std::int64_t> promptTokens;
    std::optional<std::int64_t> cachedPromptTokens;
    std::optional<std::int64_t> completionTokens;
    std::optional<std::int64_t> reasoningTokens;
    std::optional<double> promptTime;
    std::optional<double> generationTime;
    std::optional<double> promptTokensPerSecond;
    std::optional<double> decodeTokensPerSecond;
    std::optional<std::int64_t> peakMemoryBytes;
    std::optional<std::int64_t> activeMemoryBytes;
    core::StopReason stopReason = core::StopReason::unknown;
    bool isColdStart = false;
    bool reusedSession = false;
    std::optional<ThermalLevel> thermalBefore;
    std::optional<ThermalLevel> thermalAfter;
    std::optional<double> timeToFirstReasoningToken;
    std::optional<double> timeToFirstAnswerToken;
    std::optional<std::int64_t> answerTokens;
    std::optional<bool> thinkingRequested;
    std::optional<bool> thinkingApplied;
    std::optional<bool> reasoningUnterminated;
    std::optional<std::int64_t> imageCount;
    std::optional<std::int64_t> requestedContextLength;
    std::optional<std::int64_t> effectiveContextLength;
    std::optional<std::string> contextReduction;

    static constexpr auto fields() {
        using M = LocalGenerationMetrics;
        using core::field;
        return std::tuple{field("id", &M::id),
                          field("modelID", &M::modelID),
                          field("startedAt", &M::startedAt),
                          field("timeToFirstToken", &M::timeToFirstToken),
                          field("totalTime", &M::totalTime),
                          field("promptTokens", &M::promptTokens),
                          field("cachedPromptTokens", &M::cachedPromptTokens),
                          field("completionTokens", &M::completionTokens),
                          field("reasoningTokens", &M::reasoningTokens),
                          field("promptTime", &M::promptTime),
                          field("generationTime", &M::generationTime),
                          field("promptTokensPerSecond", &M::promptTokensPerSecond),
                          field("decodeTokensPerSecond", &M::decodeTokensPerSecond),
                          field("peakMemoryBytes", &M::peakMemoryBytes),
                          field("activeMemoryBytes", &M::activeMemoryBytes),
                          field("stopReason", &M::stopReason),
                          field("isColdStart", &M::isColdStart),
                          field("reusedSession", &M::reusedSession),
                          field("thermalBefore", &M::thermalBefore),
                          field("thermalAfter", &M::thermalAfter),
                          field("timeToFirstReasoningToken", &M::timeToFirstReasoningToken),
                          field("timeToFirstAnswerToken", &M::timeToFirstAnswerToken),
                          field("answerTokens", &M::answerTokens),
                          field("thinkingRequested", &M::thinkingRequested),
                          field("thinkingApplied", &M::thinkingApplied),
                          field("reasoningUnterminated", &M::reasoningUnterminated),
                          field("imageCount", &M::imageCount),
                          field("requestedContextLength", &M::requestedContextLength),
                          field("effectiveContextLength", &M::effectiveContextLength),
                          field("contextReduction", &M::contextReduction)};
    }
    friend bool operator==(const LocalGenerationMetrics &a, const LocalGenerationMetrics &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::local

template <>
struct std::hash<zorva::local::LocalGenerationMetrics>
    : zorva::core::FieldHash<zorva::local::LocalGenerationMetrics> {};
