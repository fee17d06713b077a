#include "ZorvaLocal/Governors/ThermalLevel.hpp"

namespace zorva::local {

// Without thermal zones with trip points the device counts as cool.
ThermalLevel currentThermalLevel() {
    return ThermalLevel::nominal;
}

} // namespace zorva::local
