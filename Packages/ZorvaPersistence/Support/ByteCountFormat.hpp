#pragma once

#include <cstdint>
#include <string>

namespace zorva::persistence {

// A byte count as file sizes are shown: decimal units, no fraction for bytes and KB, one digit
// for MB, two from GB on, trailing zeros dropped ("1 byte", "999 bytes", "12 KB", "26.2 MB",
// "1.5 GB"); zero is "Zero KB".
[[nodiscard]] std::string formatFileByteCount(std::int64_t bytes);

} // namespace zorva::persistence
