#pragma once

#include "ZorvaLocal/CompatibilityEngine/CompatibilityReport.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace zorva::local {

struct LocalModelCard;

// Whether and how well one catalogue card runs on a device: memory, heat, the runtime's
// architectures, the card's own floors and any measurements, folded into one report. Pure.
struct CompatibilityEngine {
    struct Policy {
        double excellentRatio = 0.45;
        double comfortableRatio = 0.75;
        std::int64_t comfortFloor = 2048;

        [[nodiscard]] static Policy standard() { return {}; }
        friend bool operator==(const Policy &, const Policy &) = default;
    };

    [[nodiscard]] static CompatibilityReport
    assess(const LocalModelCard &card, std::optional<std::int64_t> context,
           const DeviceFacts &device, const MemoryReading &memory, ThermalLevel thermal,
           const RuntimeSupport &runtimeSupport, std::span<const ModelMeasurement> measured,
           const Policy &policy = Policy::standard());
    // `assess` against this machine now, the installed runtime and the standard policy.
    [[nodiscard]] static CompatibilityReport assessNow(const LocalModelCard &card,
                                                       std::optional<std::int64_t> context,
                                                       std::span<const ModelMeasurement> measured);
    // Bytes in whole gigabytes (2^30), rounded up.
    [[nodiscard]] static std::int64_t nominalGigabytes(std::int64_t bytes);
};

} // namespace zorva::local
