#pragma once

#include "ZorvaCore/Domain/Coding.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>

namespace zorva::core {

// When an answer started, when its first token came and when it ended; stored records rebuild
// one from their stored times to ask for the decode speed.
struct GenerationTiming {
    Date startedAt{};
    // Seconds from `startedAt` to the first text or reasoning delta.
    std::optional<double> timeToFirstToken{};
    // Seconds from `startedAt` to the event that ended the answer.
    std::optional<double> totalTime{};

    // Tokens per second between the first token and the end, reasoning tokens left out of the
    // count (their time stays in the window). Absent without the measurements, for fewer than
    // 2 counted tokens, or for a window shorter than half a second.
    [[nodiscard]] std::optional<double>
    tokensPerSecond(std::optional<std::int64_t> outputTokens,
                    std::optional<std::int64_t> reasoningTokens) const;

    static constexpr auto fields() {
        return std::tuple{field("startedAt", &GenerationTiming::startedAt),
                          field("timeToFirstToken", &GenerationTiming::timeToFirstToken),
                          field("totalTime", &GenerationTiming::totalTime)};
    }
    friend bool operator==(const GenerationTiming &, const GenerationTiming &) = default;
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::GenerationTiming>
    : zorva::core::FieldHash<zorva::core::GenerationTiming> {};
