/*
 * Holds the record of one local generation, which its producer fills in field by field after
 * construction. Optional members separate a value that was not measured from a real zero. The
 * speed helpers are static and work on the values passed in, so the stored speeds change only when
 * someone assigns them. A single list of names and member pointers describes the record, and
 * equality is built on it.
 */
#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/StopReason.hpp"
#include "ZorvaCore/Domain/TokenUsage.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

namespace zorva::local {

// The measurements of one on-device generation: timings, token counts, speeds, memory, heat,
// thinking and context facts.
struct LocalGenerationMetrics {
    // Drawn at random for each new record and part of the comparison, so two records built
    // separately from the same measurements are still unequal. A copy keeps the id.
    core::UUID id = core::UUID::random();
    std::string modelID{};
    core::Date startedAt{};
    // Stays empty if no token time was recorded, which differs from a first token at 0 seconds.
    std::optional<double> timeToFirstToken{};
    double totalTime = 0;
    std::optional<std::int64_t> promptTokens{};
    // Subtracted from promptTokens when the prompt speed is worked out, so it has to count a part
    // of those tokens and not an addition to them.
    std::optional<std::int64_t> cachedPromptTokens{};
    // Decides whether usage() reports anything: while this is empty the other counts are not
    // reported either.
    std::optional<std::int64_t> completionTokens{};
    std::optional<std::int64_t> reasoningTokens{};
    std::optional<double> promptTime{};
    std::optional<double> generationTime{};
    // Stored apart from the counts and times it depends on. Changing promptTokens or promptTime
    // later does not update it; the same holds for the decode speed below.
    std::optional<double> promptTokensPerSecond{};
    std::optional<double> decodeTokensPerSecond{};
    std::optional<std::int64_t> peakMemoryBytes{};
    std::optional<std::int64_t> activeMemoryBytes{};
    // A record built with the default constructor already claims a normal end of turn, so other
    // endings must be set explicitly.
    core::StopReason stopReason = core::StopReason::endOfTurn;
    bool isColdStart = false;
    bool reusedSession = false;
    // Two readings, so that a change in heat over the generation can be seen; either may be
    // missing on its own.
    std::optional<ThermalLevel> thermalBefore{};
    std::optional<ThermalLevel> thermalAfter{};
    std::optional<double> timeToFirstReasoningToken{};
    std::optional<double> timeToFirstAnswerToken{};
    std::optional<std::int64_t> answerTokens{};
    // Three states: empty means not recorded, which is not the same as false. Request and
    // application are kept apart because they can differ.
    std::optional<bool> thinkingRequested{};
    std::optional<bool> thinkingApplied{};
    std::optional<bool> reasoningUnterminated{};
    std::optional<std::int64_t> imageCount{};
    // Kept beside the effective length so that a reduction stays visible: 32768 requested and 8192
    // effective shows that a limit stepped in.
    std::optional<std::int64_t> requestedContextLength{};
    std::optional<std::int64_t> effectiveContextLength{};
    // "model", "memory" or "thermal": the limit that last lowered the context.
    std::optional<std::string> contextReduction{};

    LocalGenerationMetrics() = default;
    // Sets only what is passed in. The id is still generated, the flags stay false and the
    // optional measurements stay empty until they are assigned.
    LocalGenerationMetrics(std::string modelID, core::Date startedAt, double totalTime,
                           core::StopReason stopReason)
        : modelID(std::move(modelID))
        , startedAt(startedAt)
        , totalTime(totalTime)
        , stopReason(stopReason) {}

    // Prompt speed over the uncached tokens; absent without at least one of them or any time.
    [[nodiscard]] static std::optional<double>
    promptSpeed(std::optional<std::int64_t> promptTokens,
                std::optional<std::int64_t> cachedPromptTokens, std::optional<double> promptTime);
    // The counts as a usage report: input = prompt tokens, output = completion tokens, cached
    // input when at least 1, and the reasoning tokens; absent without a completion count.
    [[nodiscard]] std::optional<core::TokenUsage> usage() const;

    // Decode speed; absent without a token or any time.
    [[nodiscard]] static std::optional<double>
    decodeSpeed(std::optional<std::int64_t> completionTokens, std::optional<double> generationTime);

    // Lists every data member with its name. A new member must be added here as well, or two
    // records that differ only in that member would compare equal.
    static constexpr auto fields() {
        using M = LocalGenerationMetrics;
        return std::tuple{core::field("id", &M::id),
                          core::field("modelID", &M::modelID),
                          core::field("startedAt", &M::startedAt),
                          core::field("timeToFirstToken", &M::timeToFirstToken),
                          core::field("totalTime", &M::totalTime),
                          core::field("promptTokens", &M::promptTokens),
                          core::field("cachedPromptTokens", &M::cachedPromptTokens),
                          core::field("completionTokens", &M::completionTokens),
                          core::field("reasoningTokens", &M::reasoningTokens),
                          core::field("promptTime", &M::promptTime),
                          core::field("generationTime", &M::generationTime),
                          core::field("promptTokensPerSecond", &M::promptTokensPerSecond),
                          core::field("decodeTokensPerSecond", &M::decodeTokensPerSecond),
                          core::field("peakMemoryBytes", &M::peakMemoryBytes),
                          core::field("activeMemoryBytes", &M::activeMemoryBytes),
                          core::field("stopReason", &M::stopReason),
                          core::field("isColdStart", &M::isColdStart),
                          core::field("reusedSession", &M::reusedSession),
                          core::field("thermalBefore", &M::thermalBefore),
                          core::field("thermalAfter", &M::thermalAfter),
                          core::field("timeToFirstReasoningToken", &M::timeToFirstReasoningToken),
                          core::field("timeToFirstAnswerToken", &M::timeToFirstAnswerToken),
                          core::field("answerTokens", &M::answerTokens),
                          core::field("thinkingRequested", &M::thinkingRequested),
                          core::field("thinkingApplied", &M::thinkingApplied),
                          core::field("reasoningUnterminated", &M::reasoningUnterminated),
                          core::field("imageCount", &M::imageCount),
                          core::field("requestedContextLength", &M::requestedContextLength),
                          core::field("effectiveContextLength", &M::effectiveContextLength),
                          core::field("contextReduction", &M::contextReduction)};
    }
    // Compares through the field list, so the id and the floating-point timings take part too.
    friend bool operator==(const LocalGenerationMetrics &a, const LocalGenerationMetrics &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::local

// Lets the record serve as a key in unordered containers. It stands outside zorva::local because a
// std template cannot be specialized from inside that namespace. Equal records must hash alike, so
// hashing and equality have to agree on the fields they use.
template <>
struct std::hash<zorva::local::LocalGenerationMetrics>
    : zorva::core::FieldHash<zorva::local::LocalGenerationMetrics> {};
