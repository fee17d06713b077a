#pragma once

#include <filesystem>

namespace zorva::local {

// Whether the system runs in its low-power profile: the platform profile under `sysRoot` reads
// "low-power". An absent or unreadable file counts as off.
[[nodiscard]] bool lowPowerModeEnabled(const std::filesystem::path &sysRoot = "/sys");

} // namespace zorva::local
