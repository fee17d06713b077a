#pragma once

#include "ZorvaPersistence/SQLite/DatabaseValue.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zorva::persistence {

// A list of 32-bit floats in a BLOB: the values back to back, 4 bytes each, in the machine's
// byte order (little-endian here), no header. Reading ignores trailing bytes, so fewer than
// 4 bytes give an empty list.
[[nodiscard]] std::vector<float> floatsFromBlob(std::span<const std::uint8_t> blob);
[[nodiscard]] Blob blobFromFloats(std::span<const float> values);

} // namespace zorva::persistence
