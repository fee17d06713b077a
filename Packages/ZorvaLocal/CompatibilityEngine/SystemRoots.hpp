#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::local {

// Where the kernel's files are read from: the real /proc and /sys by default, a fixture tree
// in tests.
struct SystemRoots {
    std::filesystem::path proc = "/proc";
    std::filesystem::path sys = "/sys";
};

// The whole of a small kernel file, or absent when it cannot be read.
[[nodiscard]] std::optional<std::string> readKernelFile(const std::filesystem::path &path);

// The first decimal integer of a kernel file ("max" and other words give absent).
[[nodiscard]] std::optional<std::int64_t> readKernelInteger(const std::filesystem::path &path);

// The lines of a kernel file's text, without their line breaks.
[[nodiscard]] std::vector<std::string_view> kernelLines(std::string_view text);

// The value in kB of one "Key:   1234 kB" line of a meminfo-style text, in bytes.
[[nodiscard]] std::optional<std::int64_t> kilobyteField(const std::string &text,
                                                        std::string_view key);

} // namespace zorva::local
