/*
 * Copies one generation's metrics into a sample and reduces a run's samples to summary figures.
 * The three warm medians share one helper, which gathers the present figures of the samples not
 * marked cold and hands them to median(). The memory peak looks at cold samples as well. Nothing
 * is cached, so each call walks `samples` again and reflects its present contents.
 */
#include "ZorvaLocal/LocalBenchmark/LocalBenchmarkResult.hpp"

#include "ZorvaCore/Support/Text.hpp"

#include <algorithm>

namespace zorva::local {
namespace {

// A sample is left out only for the figure it lacks, so the medians of one run can rest on
// different numbers of samples. The test is for presence, not for value: a measured 0 counts.
template <class Figure>
std::optional<double> warmMedian(const LocalBenchmarkResult &result, Figure figure) {
    std::vector<double> values;
    for (const auto &sample : result.samples) {
        if (!sample.cold) {
            if (const std::optional<double> value = figure(sample)) {
                values.push_back(*value);
            }
        }
    }
    return LocalBenchmarkResult::median(std::move(values));
}

} // namespace

LocalBenchmarkResult::Sample LocalBenchmarkResult::Sample::from(const LocalGenerationMetrics &m,
                                                                std::string promptID,
                                                                std::string_view answer) {
    return Sample{std::move(promptID),
                  m.isColdStart,
                  m.timeToFirstToken,
                  m.decodeTokensPerSecond,
                  m.promptTokensPerSecond,
                  m.promptTokens,
                  m.completionTokens,
                  m.peakMemoryBytes,
                  m.totalTime,
                  m.stopReason,
                  m.thermalBefore,
                  m.thermalAfter,
                  std::string(core::text::prefix(answer, 240)),
                  m.reasoningTokens,
                  m.timeToFirstAnswerToken,
                  m.effectiveContextLength,
                  m.imageCount};
}

std::optional<LocalBenchmarkResult::Sample> LocalBenchmarkResult::cold() const {
    const auto found =
        std::find_if(samples.begin(), samples.end(), [](const Sample &s) { return s.cold; });
    return found == samples.end() ? std::nullopt : std::optional<Sample>(*found);
}

std::vector<LocalBenchmarkResult::Sample> LocalBenchmarkResult::warm() const {
    std::vector<Sample> out;
    std::copy_if(samples.begin(), samples.end(), std::back_inserter(out),
                 [](const Sample &s) { return !s.cold; });
    return out;
}

std::optional<double> LocalBenchmarkResult::warmTimeToFirstToken() const {
    return warmMedian(*this, [](const Sample &s) { return s.timeToFirstToken; });
}

std::optional<double> LocalBenchmarkResult::warmDecodeTokensPerSecond() const {
    return warmMedian(*this, [](const Sample &s) { return s.decodeTokensPerSecond; });
}

std::optional<double> LocalBenchmarkResult::warmPromptTokensPerSecond() const {
    return warmMedian(*this, [](const Sample &s) { return s.promptTokensPerSecond; });
}

std::optional<std::int64_t> LocalBenchmarkResult::peakMemoryBytes() const {
    std::optional<std::int64_t> peak;
    for (const auto &sample : samples) {
        // A missing reading is skipped, not taken as 0, so the result is absent only when no
        // sample has one.
        if (sample.peakMemoryBytes && (!peak || *sample.peakMemoryBytes > *peak)) {
            peak = sample.peakMemoryBytes;
        }
    }
    return peak;
}

std::string LocalBenchmarkResult::provenanceLabel() const {
    return "Measured on " + measuredOn.value_or(device.modelIdentifier) + ", " +
           std::string(DeviceFacts::systemName(device.platform)) + " " + device.osVersion;
}

std::optional<double> LocalBenchmarkResult::median(std::vector<double> values) {
    if (values.empty()) {
        return std::nullopt;
    }
    // The vector is this function's own copy, so sorting leaves the caller's order alone.
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    if (n % 2 == 1) {
        // Integer division finds the middle: for 4, 1, 3, sorted to 1, 3, 4, n / 2 is 1 and the
        // result is 3.
        return values[n / 2];
    }
    // At least two values are left here, so n / 2 - 1 cannot wrap below zero. For 1, 2, 3, 10 the
    // result is (2 + 3) * 0.5 = 2.5.
    return (values[n / 2 - 1] + values[n / 2]) * 0.5;
}

} // namespace zorva::local
