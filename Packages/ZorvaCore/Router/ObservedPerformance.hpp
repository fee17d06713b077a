#pragma once

#include "ZorvaCore/Domain/Coding.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>

namespace zorva::core {

// The speed of one model as measured on this computer over its recent answers.
struct ObservedPerformance {
    // Fewer samples than this count as no measurement.
    static constexpr std::int64_t minimumSamples = 3;

    ObservedPerformance() = default;
    // A negative sample count becomes 0.
    ObservedPerformance(std::int64_t samples, std::optional<double> timeToFirstToken,
                        std::optional<double> tokensPerSecond,
                        std::optional<double> successRate = std::nullopt);

    std::int64_t samples = 0;
    std::optional<double> timeToFirstToken; // seconds from the request to the first token
    std::optional<double> tokensPerSecond;
    std::optional<double> successRate; // 0 to 1; carried, not ranked on

    // Enough samples to rank on, with a speed.
    [[nodiscard]] bool isUsable() const noexcept {
        return samples >= minimumSamples && tokensPerSecond.has_value();
    }

    // Read back as written: "samples" is not clamped.
    static constexpr auto fields() {
        using P = ObservedPerformance;
        return std::tuple{
            field("samples", &P::samples), field("timeToFirstToken", &P::timeToFirstToken),
            field("tokensPerSecond", &P::tokensPerSecond), field("successRate", &P::successRate)};
    }
    friend bool operator==(const ObservedPerformance &, const ObservedPerformance &) = default;
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::ObservedPerformance>
    : zorva::core::FieldHash<zorva::core::ObservedPerformance> {};
