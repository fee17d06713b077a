#pragma once

#include "ZorvaLocal/CompatibilityEngine/SystemRoots.hpp"

namespace zorva::local {

// Whether the system runs in its low-power profile: the ACPI platform profile reads
// "low-power". An absent or unreadable file counts as off.
[[nodiscard]] bool lowPowerModeEnabled(const SystemRoots &roots = {});

} // namespace zorva::local
