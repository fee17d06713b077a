#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaLocal/CompatibilityEngine/SystemRoots.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace zorva::local {

// What this machine is; the governors take it as an argument so that every decision can be
// computed for any facts.
struct DeviceFacts {
    // `linux` takes the desktop (`macOS`) branch wherever the kind of device matters.
    enum class Platform { iOS, macOS, simulator, linux };

    Platform platform = Platform::linux;
    // The processor's model name as one word ("AMD-EPYC-7763"), else "unknown".
    std::string modelIdentifier{};
    // The kernel's major, minor and patch numbers joined with ".".
    std::string osVersion{};
    std::int64_t physicalMemoryBytes = 0;

    [[nodiscard]] static DeviceFacts current(const SystemRoots &roots = {});

    // True for the platforms that take the desktop memory shares and limits.
    [[nodiscard]] static bool isDesktop(Platform platform) noexcept {
        return platform == Platform::macOS || platform == Platform::linux;
    }

    // The operating system's name as texts for people write it: the case name, and the system's
    // own name for `linux`.
    [[nodiscard]] static std::string_view systemName(Platform platform) noexcept;

    static constexpr auto fields() {
        return std::tuple{core::field("platform", &DeviceFacts::platform),
                          core::field("modelIdentifier", &DeviceFacts::modelIdentifier),
                          core::field("osVersion", &DeviceFacts::osVersion),
                          core::field("physicalMemoryBytes", &DeviceFacts::physicalMemoryBytes)};
    }
    friend bool operator==(const DeviceFacts &a, const DeviceFacts &b) {
        return core::equalFields(a, b);
    }
};

// The processor's model name as the kernel reports it, each run of blanks made one space
// ("Intel(R) Xeon(R) Processor @ 2.00GHz"), the name this machine is shown under. Empty
// when the kernel names none.
[[nodiscard]] std::string processorModelName(const SystemRoots &roots = {});

// A reading of memory: installed (or the control group's limit when lower), what the system
// would give now, and this process's resident anonymous and shared memory.
struct MemoryReading {
    std::int64_t physicalBytes = 0;
    std::optional<std::int64_t> availableBytes{};
    std::optional<std::int64_t> footprintBytes{};

    [[nodiscard]] static MemoryReading current(const SystemRoots &roots = {});

    static constexpr auto fields() {
        return std::tuple{core::field("physicalBytes", &MemoryReading::physicalBytes),
                          core::field("availableBytes", &MemoryReading::availableBytes),
                          core::field("footprintBytes", &MemoryReading::footprintBytes)};
    }
    friend bool operator==(const MemoryReading &a, const MemoryReading &b) {
        return core::equalFields(a, b);
    }
};

// How hot the machine is, in rising order.
enum class ThermalLevel { nominal, fair, serious, critical };

// The level of a raw thermal state 0-3; any other value is `fair`.
[[nodiscard]] ThermalLevel thermalLevel(int rawState) noexcept;
// The hottest thermal zone against its own trip points: a hot or critical trip reached is
// critical, a passive trip reached serious, within 10 degrees of a passive trip fair; no zones
// or trips read as nominal.
[[nodiscard]] ThermalLevel currentThermalLevel(const SystemRoots &roots = {});

} // namespace zorva::local

template <>
struct zorva::core::EnumTraits<zorva::local::DeviceFacts::Platform> {
    using P = zorva::local::DeviceFacts::Platform;
    static constexpr std::array<std::pair<P, std::string_view>, 4> cases{{
        {P::iOS, "iOS"},
        {P::macOS, "macOS"},
        {P::simulator, "simulator"},
        {P::linux, "linux"},
    }};
};

template <>
struct zorva::core::EnumTraits<zorva::local::ThermalLevel> {
    using L = zorva::local::ThermalLevel;
    static constexpr std::array<std::pair<L, std::string_view>, 4> cases{{
        {L::nominal, "nominal"},
        {L::fair, "fair"},
        {L::serious, "serious"},
        {L::critical, "critical"},
    }};
};

template <>
struct std::hash<zorva::local::DeviceFacts> : zorva::core::FieldHash<zorva::local::DeviceFacts> {};
template <>
struct std::hash<zorva::local::MemoryReading>
    : zorva::core::FieldHash<zorva::local::MemoryReading> {};
