#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/ReasoningEffort.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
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

    static constexpr auto fields() {
        using P = GenerationParameters;
        return std::tuple{field("temperature", &P::temperature),
                          field("topP", &P::topP),
                          field("maxOutputTokens", &P::maxOutputTokens),
                          field("reasoning", &P::reasoning),
                          field("seed", &P::seed),
                          field("stop", &P::stop),
                          field("contextLength", &P::contextLength),
                          field("topK", &P::topK),
                          field("repetitionPenalty", &P::repetitionPenalty)};
    }
    friend bool operator==(const GenerationParameters &a, const GenerationParameters &b) {
        return equalFields(a, b);
    }
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::GenerationParameters>
    : zorva::core::FieldHash<zorva::core::GenerationParameters> {};
