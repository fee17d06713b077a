/*
 * Takes one reading of the device's heat and its power mode together.
 */
#include "ZorvaLocal/Lifecycle/DeviceConditions.hpp"

#include "ZorvaLocal/Governors/LowPowerMode.hpp"

namespace zorva::local {

DeviceConditions DeviceConditions::current() {
    return {currentThermalLevel(), lowPowerModeEnabled()};
}

} // namespace zorva::local
