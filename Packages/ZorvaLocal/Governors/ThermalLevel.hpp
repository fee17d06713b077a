#pragma once

#include "ZorvaCore/Support/RawValue.hpp"
#include "ZorvaLocal/CompatibilityEngine/SystemRoots.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace zorva::local {

// How hot the device runs, in rising order.
enum class ThermalLevel { nominal, fair, serious, critical };

// The level of an operating-system thermal state 0 to 3; any other state counts as fair.
[[nodiscard]] constexpr ThermalLevel thermalLevel(std::int64_t rawState) noexcept {
    switch (rawState) {
    case 0:
        return ThermalLevel::nominal;
    case 2:
        return ThermalLevel::serious;
    case 3:
        return ThermalLevel::critical;
    default:
        return ThermalLevel::fair;
    }
}

// The hottest thermal zone under <sys>/class/thermal against its own trip points: a hot or
// critical trip reached is critical, a passive trip reached serious, within 10 degrees of a
// passive trip fair; no zones or trips read as nominal.
[[nodiscard]] ThermalLevel currentThermalLevel(const SystemRoots &roots = {});

} // namespace zorva::local

template <>
struct zorva::core::EnumTraits<zorva::local::ThermalLevel> {
    static constexpr std::array<std::pair<zorva::local::ThermalLevel, std::string_view>, 4> cases{{
        {zorva::local::ThermalLevel::nominal, "nominal"},
        {zorva::local::ThermalLevel::fair, "fair"},
        {zorva::local::ThermalLevel::serious, "serious"},
        {zorva::local::ThermalLevel::critical, "critical"},
    }};
};
