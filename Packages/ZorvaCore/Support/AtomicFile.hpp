#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace zorva::core {

// Writes the file whole or not at all: the bytes go to a temporary file beside it (a dot name,
// created private and given `mode` before any byte is written), which is flushed to disk and
// renamed over the destination. A symbolic link at the destination is replaced, never
// followed. Failures throw std::filesystem::filesystem_error and leave no temporary file.
void writeFileAtomically(const std::filesystem::path &destination,
                         std::span<const std::uint8_t> bytes, mode_t mode = 0600);
void writeFileAtomically(const std::filesystem::path &destination, std::string_view text,
                         mode_t mode = 0600);
// The same inside a folder held open as the directory descriptor `folder`, under `name` (one
// path component): the temporary file is made there with openat (O_EXCL | O_NOFOLLOW) and
// renamed with renameat, so nothing done to the folder's path after it was opened redirects
// the write.
void writeFileAtomically(int folder, const std::string &name, std::span<const std::uint8_t> bytes,
                         mode_t mode = 0600);
// The name of the file a temporary file of the writes above was to become, read from the
// temporary file's own name (a dot, the name, a dot and 8 upper-case hexadecimal digits); absent
// for any other name. What a writer that was killed half-way leaves behind.
[[nodiscard]] std::optional<std::string_view>
atomicWriteDestination(std::string_view temporaryName);

} // namespace zorva::core
