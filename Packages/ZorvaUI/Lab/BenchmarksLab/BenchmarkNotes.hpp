#pragma once

// What an on-device benchmark record measured beyond the record's own columns, stored as a
// small JSON document in its notes. Records written otherwise (a latency probe's sentence)
// decode to nothing and are read from their columns alone.

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Support/FieldList.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace zorva::ui {

struct BenchmarkNotes {
    // The writer puts 1; a reader accepts any version.
    std::int64_t version = 1;
    std::string summary;
    // "general", "reasoning", "coding" or "vision".
    std::optional<std::string> promptSet{};
    // The single prompt a cold record measured.
    std::optional<std::string> promptID{};
    // The samples a warm record's medians are taken over.
    std::optional<std::int64_t> warmSamples{};
    std::optional<double> loadTime{};
    std::optional<double> prefillTokensPerSecond{};
    std::optional<double> totalTime{};
    std::optional<std::int64_t> tokensGenerated{};
    std::optional<std::int64_t> reasoningTokens{};
    std::optional<double> timeToFirstAnswerToken{};
    std::optional<std::int64_t> contextLength{};
    std::optional<std::int64_t> effectiveContextLength{};
    std::optional<std::string> thermalBefore{};
    std::optional<std::string> thermalAfter{};
    std::optional<std::int64_t> weightsMemoryBytes{};
    std::optional<std::string> architecture{};
    std::optional<std::string> quantization{};
    // The hardware model identifier of the machine measured.
    std::optional<std::string> measuredOn{};
    std::optional<std::string> platform{};

    // Compact JSON with its keys ascending and absent fields left out; the summary alone when
    // a figure is not finite (JSON cannot carry it) or a text is not UTF-8.
    [[nodiscard]] std::string encoded() const;
    // Notes from a record's notes column: only a text whose very first character is "{" and
    // that holds an integer version and a text summary, every other known key of its own type
    // or null. Unknown keys are ignored.
    [[nodiscard]] static std::optional<BenchmarkNotes> decode(std::string_view text);

    [[nodiscard]] core::JSONValue toJSON() const;
    // Throws core::DecodingError.
    [[nodiscard]] static BenchmarkNotes fromJSON(const core::JSONValue &json);

    static constexpr auto fields() {
        using N = BenchmarkNotes;
        using core::field;
        return std::tuple{field("version", &N::version),
                          field("summary", &N::summary),
                          field("promptSet", &N::promptSet),
                          field("promptID", &N::promptID),
                          field("warmSamples", &N::warmSamples),
                          field("loadTime", &N::loadTime),
                          field("prefillTokensPerSecond", &N::prefillTokensPerSecond),
                          field("totalTime", &N::totalTime),
                          field("tokensGenerated", &N::tokensGenerated),
                          field("reasoningTokens", &N::reasoningTokens),
                          field("timeToFirstAnswerToken", &N::timeToFirstAnswerToken),
                          field("contextLength", &N::contextLength),
                          field("effectiveContextLength", &N::effectiveContextLength),
                          field("thermalBefore", &N::thermalBefore),
                          field("thermalAfter", &N::thermalAfter),
                          field("weightsMemoryBytes", &N::weightsMemoryBytes),
                          field("architecture", &N::architecture),
                          field("quantization", &N::quantization),
                          field("measuredOn", &N::measuredOn),
                          field("platform", &N::platform)};
    }
    friend bool operator==(const BenchmarkNotes &a, const BenchmarkNotes &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::ui

template <>
struct std::hash<zorva::ui::BenchmarkNotes> : zorva::core::FieldHash<zorva::ui::BenchmarkNotes> {};
