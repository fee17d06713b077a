#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace zorva::persistence {

// Writes the file whole or not at all: the bytes go to a private temporary file beside it
// (mode 0600, a dot name), which is flushed to disk and renamed over the destination. A
// symbolic link at the destination is replaced, never followed. Failures throw
// std::filesystem::filesystem_error and leave no temporary file.
void writeFileAtomically(const std::filesystem::path &destination,
                         std::span<const std::uint8_t> bytes);

} // namespace zorva::persistence
