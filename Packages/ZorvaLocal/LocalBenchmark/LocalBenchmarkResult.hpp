/*
 * Keeps a benchmark run as plain values: facts about the run and its model at the top, one nested
 * sample per generation below. Optional members keep a figure that was not measured apart from a
 * measured zero. Summaries are computed from `samples` on request and never stored, so they cannot
 * drift from it. Each of the two types names its members in a fields() list and leaves equality
 * and hashing to shared core helpers instead of spelling them out.
 */
#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/StopReason.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"
#include "ZorvaLocal/LocalRuntimeMonitor/LocalGenerationMetrics.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::local {

// What one benchmark run measured: a sample per prompt, and the device and model facts needed
// to read the numbers.
struct LocalBenchmarkResult {
    // One prompt's generation, copied from its metrics record.
    struct Sample {
        // from() fills these members by position, so reordering them, or inserting one in the
        // middle, changes which value lands where unless from() changes with it.
        std::string promptID{};
        // Divides the samples in two: cold() looks for true, while warm() and the warm medians
        // take only false.
        bool cold = false;
        std::optional<double> timeToFirstToken{};
        std::optional<double> decodeTokensPerSecond{};
        std::optional<double> promptTokensPerSecond{};
        std::optional<std::int64_t> promptTokens{};
        // Called completionTokens in the metrics record that from() reads.
        std::optional<std::int64_t> outputTokens{};
        std::optional<std::int64_t> peakMemoryBytes{};
        double totalTime = 0;
        // This default shows only in a sample built without from(), which always sets the reason
        // from the metrics.
        core::StopReason stopReason = core::StopReason::endOfTurn;
        // Absent means no level was recorded. The run's own two levels cannot say that: they start
        // as nominal.
        std::optional<ThermalLevel> thermalBefore{};
        std::optional<ThermalLevel> thermalAfter{};
        // The first 240 characters of the answer text.
        std::string outputPreview{};
        std::optional<std::int64_t> reasoningTokens{};
        std::optional<double> timeToFirstAnswerToken{};
        std::optional<std::int64_t> effectiveContextLength{};
        std::optional<std::int64_t> imageCount{};

        // The ID is taken by value and moved into the sample. The answer is only viewed, and its
        // start is copied, so the text behind the view need not outlive the call.
        [[nodiscard]] static Sample from(const LocalGenerationMetrics &metrics,
                                         std::string promptID, std::string_view answer);

        // The entries hold pointers to members, not values, so the list needs no instance. The
        // compiler does not tie it to the declarations above: a new member has to be added here by
        // hand.
        static constexpr auto fields() {
            using S = Sample;
            using core::field;
            return std::tuple{field("promptID", &S::promptID),
                              field("cold", &S::cold),
                              field("timeToFirstToken", &S::timeToFirstToken),
                              field("decodeTokensPerSecond", &S::decodeTokensPerSecond),
                              field("promptTokensPerSecond", &S::promptTokensPerSecond),
                              field("promptTokens", &S::promptTokens),
                              field("outputTokens", &S::outputTokens),
                              field("peakMemoryBytes", &S::peakMemoryBytes),
                              field("totalTime", &S::totalTime),
                              field("stopReason", &S::stopReason),
                              field("thermalBefore", &S::thermalBefore),
                              field("thermalAfter", &S::thermalAfter),
                              field("outputPreview", &S::outputPreview),
                              field("reasoningTokens", &S::reasoningTokens),
                              field("timeToFirstAnswerToken", &S::timeToFirstAnswerToken),
                              field("effectiveContextLength", &S::effectiveContextLength),
                              field("imageCount", &S::imageCount)};
        }
        friend bool operator==(const Sample &a, const Sample &b) { return core::equalFields(a, b); }
    };

    std::string modelID{};
    std::optional<std::string> modelRevision{};
    DeviceFacts device{};
    // After the model was loaded.
    core::Date startedAt{};
    std::optional<double> loadTime{};
    std::optional<std::int64_t> weightsMemoryBytes{};
    ThermalLevel thermalBefore = ThermalLevel::nominal;
    ThermalLevel thermalAfter = ThermalLevel::nominal;
    // The source of all the derived figures below. Order matters to cold(), which takes the first
    // match, and to warm(), which keeps it; the medians and the peak do not depend on it.
    std::vector<Sample> samples{};
    // When set, it replaces device.modelIdentifier in provenanceLabel(). An empty string also
    // counts as set.
    std::optional<std::string> measuredOn{};
    // The prompt set's raw value; absent for a custom list.
    std::optional<std::string> promptSet{};
    std::optional<std::string> architecture{};
    std::optional<std::string> quantization{};
    std::optional<std::int64_t> contextLength{};
    // Can be absent, unlike a sample's totalTime, which is a plain number starting at 0.
    std::optional<double> totalTime{};
    std::optional<std::int64_t> tokensGenerated{};

    // The first cold sample.
    [[nodiscard]] std::optional<Sample> cold() const;
    // Copies in run order; empty when there are no samples or all of them are cold.
    [[nodiscard]] std::vector<Sample> warm() const;
    // Medians of the warm samples' present figures.
    [[nodiscard]] std::optional<double> warmTimeToFirstToken() const;
    // Absent when no warm sample carries the figure, even if a cold one does.
    [[nodiscard]] std::optional<double> warmDecodeTokensPerSecond() const;
    [[nodiscard]] std::optional<double> warmPromptTokensPerSecond() const;
    // The largest peak of any sample, the cold one included.
    [[nodiscard]] std::optional<std::int64_t> peakMemoryBytes() const;
    // "Measured on <machine>, <system> <version>".
    [[nodiscard]] std::string provenanceLabel() const;

    // The middle value, or the mean of the two middle ones; absent for no values.
    [[nodiscard]] static std::optional<double> median(std::vector<double> values);

    // `samples` is a single entry here; what each element contains is listed by Sample's own
    // fields().
    static constexpr auto fields() {
        using R = LocalBenchmarkResult;
        using core::field;
        return std::tuple{field("modelID", &R::modelID),
                          field("modelRevision", &R::modelRevision),
                          field("device", &R::device),
                          field("startedAt", &R::startedAt),
                          field("loadTime", &R::loadTime),
                          field("weightsMemoryBytes", &R::weightsMemoryBytes),
                          field("thermalBefore", &R::thermalBefore),
                          field("thermalAfter", &R::thermalAfter),
                          field("samples", &R::samples),
                          field("measuredOn", &R::measuredOn),
                          field("promptSet", &R::promptSet),
                          field("architecture", &R::architecture),
                          field("quantization", &R::quantization),
                          field("contextLength", &R::contextLength),
                          field("totalTime", &R::totalTime),
                          field("tokensGenerated", &R::tokensGenerated)};
    }
    friend bool operator==(const LocalBenchmarkResult &a, const LocalBenchmarkResult &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::local

// A specialisation must be declared before anything instantiates it, so both sit beside the types,
// where any user of the header sees them. Sample's comes first, ahead of the type that holds
// samples.
template <>
struct std::hash<zorva::local::LocalBenchmarkResult::Sample>
    : zorva::core::FieldHash<zorva::local::LocalBenchmarkResult::Sample> {};
template <>
struct std::hash<zorva::local::LocalBenchmarkResult>
    : zorva::core::FieldHash<zorva::local::LocalBenchmarkResult> {};
