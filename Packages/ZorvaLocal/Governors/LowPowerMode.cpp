/*
 * Trims the profile text before comparing, because the kernel ends the value with a newline.
 */
#include "ZorvaLocal/Governors/LowPowerMode.hpp"

#include "ZorvaCore/Support/Text.hpp"

namespace zorva::local {

bool lowPowerModeEnabled(const SystemRoots &roots) {
    const auto profile = readKernelFile(roots.sys / "firmware" / "acpi" / "platform_profile");
    return profile && core::text::trimmed(*profile) == "low-power";
}

} // namespace zorva::local
