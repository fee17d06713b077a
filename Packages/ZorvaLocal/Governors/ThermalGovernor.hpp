#pragma once

#include "ZorvaCore/Support/AsyncStream.hpp"
#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace zorva::local {

// The rules for generation at one thermal level.
struct ThermalDecision {
    ThermalLevel level = ThermalLevel::nominal;
    bool allowsNewGeneration = true;
    bool shouldUnload = false;
    double maxTokensFactor = 1.0;
    double contextFactor = 1.0;
    std::optional<std::string> warning{};

    // The output length and context shortened by the factors, with floors of 64 and 1024;
    // both unchanged when neither factor is below 1.
    [[nodiscard]] std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>
    limit(std::optional<std::int64_t> maxTokens, std::optional<std::int64_t> context) const;

    friend bool operator==(const ThermalDecision &, const ThermalDecision &) = default;
};

// Turns the machine's heat into rules for on-device generation.
struct ThermalGovernor {
    static constexpr std::int64_t defaultMaxTokens = 1024;
    // How often the thermal zones are read for the level stream.
    static constexpr double pollInterval = 2.0;

    double seriousMaxTokensFactor = 0.5;
    double seriousContextFactor = 0.5;

    [[nodiscard]] ThermalDecision decision(ThermalLevel level) const;

    // The present level at once, then each change, keeping only the newest undelivered level.
    // The zones are read every `interval` seconds until the stream ends.
    [[nodiscard]] static core::AsyncStream<ThermalLevel> levels(SystemRoots roots = {},
                                                                double interval = pollInterval);
};

} // namespace zorva::local
