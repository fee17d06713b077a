#pragma once

#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"

#include <cstdint>

namespace zorva::local {

// The runtime's buffer-cache limit for a device: a sixteenth of physical memory, at most 2 GiB,
// on a desktop platform; 48 MiB elsewhere.
[[nodiscard]] std::int64_t mlxCacheLimit(const DeviceFacts &facts);
// Sets the limit for every loaded model and those loaded later.
void setMLXCacheLimit(std::int64_t bytes);
// Lets every loaded model drop the scratch it keeps for reuse.
void clearMLXCache();

} // namespace zorva::local
