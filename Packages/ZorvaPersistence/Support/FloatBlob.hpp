#pragma once

#include "ZorvaPersistence/SQLite/DatabaseValue.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zorva::persistence {

// A list of 32-bit floats in a BLOB (the chunk embedding column): IEEE-754 values back to
// back, 4 bytes each, little-endian, no header, count or padding. Reading takes the first
// floor(n / 4) floats of n bytes and ignores the rest, so fewer than 4 bytes give an empty
// list; every bit pattern (infinities and NaN included) is kept unchanged.
[[nodiscard]] std::vector<float> floatsFromBlob(std::span<const std::uint8_t> blob);
[[nodiscard]] Blob blobFromFloats(std::span<const float> values);

} // namespace zorva::persistence
