#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/ReasoningEffort.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorva::core {

// Sampling and limits of one request; an absent field leaves the choice to the model. No bounds
// are applied here: the parameter negotiator fits them to a model.
struct GenerationParameters {
    std::optional<double> temperature{};
    std::optional<double> topP{};
    std::optional<std::int64_t> maxOutputTokens{};
    std::optional<ReasoningEffort> reasoning{};
    std::optional<std::int64_t> seed{};
    // Stop sequences; empty means none.
    std::vector<std::string> stop{};
    // The context window asked for the answer; the on-device engine derives its window from it.
    std::optional<std::int64_t> contextLength{};
    // On-device models only.
    std::optional<std::int64_t> topK{};
    std::optional<double> repetitionPenalty{};

    // Nothing specified and no stop sequences: where settings, presets and profiles start.
    [[nodiscard]] static GenerationParameters defaultValue() { return {}; }

    [[nodiscard]] JSONValue toJSON(const CodingOptions &options = {}) const;
    [[nodiscard]] static GenerationParameters fromJSON(const JSONValue &json,
                                                       const CodingOptions &options = {});

    friend bool operator==(const GenerationParameters &a, const GenerationParameters &b);
    [[nodiscard]] std::size_t hash() const;
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::GenerationParameters> {
    std::size_t operator()(const zorva::core::GenerationParameters &parameters) const {
        return parameters.hash();
    }
};
