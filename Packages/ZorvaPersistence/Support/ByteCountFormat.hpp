#pragma once

#include <cstdint>
#include <string>

namespace zorva::persistence {

// A byte count as file sizes are shown: decimal units, no fraction for bytes and KB, one digit
// for MB, two from GB on, trailing zeros dropped ("1 byte", "999 bytes", "12 KB", "26.2 MB",
// "1.5 GB"); zero is "Zero KB".
[[nodiscard]] std::string formatFileByteCount(std::int64_t bytes);
// A byte count as memory is shown: the same forms in units of 1024 bytes ("512 bytes",
// "1 KB" for 1,024, "1.5 MB" for 1,572,864, "8 GB" for 8 GiB).
[[nodiscard]] std::string formatMemoryByteCount(std::int64_t bytes);

} // namespace zorva::persistence
