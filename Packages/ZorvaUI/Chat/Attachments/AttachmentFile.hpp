#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <variant>
#include <vector>

namespace zorva::ui {

// Reads a file the user named, bounded and without blocking: the path is opened non-blocking
// and the opened file is checked, so a FIFO, a device or a link to one is refused instead of
// waited on, and no later rename redirects the read.
namespace AttachmentFile {

enum class Refusal {
    // Not a regular file: a folder, FIFO, socket or device.
    notRegular,
    // Missing, not permitted, or a failed read.
    unreadable,
    // More than the limit, by its size or by the bytes read.
    tooLarge,
};

using Result = std::variant<std::vector<std::uint8_t>, Refusal>;

// The whole file when it holds at most `maxBytes` bytes; reads at most one byte past the limit.
// Throws core::CancellationError when stop is requested before the read.
[[nodiscard]] Result read(const std::filesystem::path &path, std::size_t maxBytes,
                          const std::stop_token &stop);

} // namespace AttachmentFile

} // namespace zorva::ui
