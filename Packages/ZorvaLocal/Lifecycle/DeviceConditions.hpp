#pragma once

#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"

#include <tuple>

namespace zorva::local {

// The device's heat and power state, which the adaptive profile looks at.
struct DeviceConditions {
    ThermalLevel thermal = ThermalLevel::nominal;
    bool lowPowerMode = false;

    // The present conditions, asked of the system.
    [[nodiscard]] static DeviceConditions current();

    static constexpr auto fields() {
        return std::tuple{core::field("thermal", &DeviceConditions::thermal),
                          core::field("lowPowerMode", &DeviceConditions::lowPowerMode)};
    }
    friend bool operator==(const DeviceConditions &a, const DeviceConditions &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::local

template <>
struct std::hash<zorva::local::DeviceConditions>
    : zorva::core::FieldHash<zorva::local::DeviceConditions> {};
