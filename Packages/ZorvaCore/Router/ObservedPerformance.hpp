#pragma once

#include "ZorvaCore/Domain/Coding.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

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

    [[nodiscard]] JSONValue toJSON(const CodingOptions &options = {}) const;
    // Reads "samples" as written, without clamping.
    [[nodiscard]] static ObservedPerformance fromJSON(const JSONValue &json,
                                                      const CodingOptions &options = {});

    friend bool operator==(const ObservedPerformance &, const ObservedPerformance &) = default;
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::ObservedPerformance> {
    std::size_t operator()(const zorva::core::ObservedPerformance &value) const noexcept;
};
