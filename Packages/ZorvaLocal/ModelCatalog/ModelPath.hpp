#pragma once

#include <cstdint>
#include <string_view>

// Checks for model identifiers, relative file paths and hexadecimal digests that come from
// outside (catalogue, Hub, imported cards) before they name a folder or join a path.
namespace zorva::local::ModelPath {

// The most files one card or download plan may list.
inline constexpr std::int64_t maxFiles = 256;
// The largest size of one file: 24 GiB.
inline constexpr std::int64_t maxFileBytes = 25'769'803'776;

// A model identifier usable as one folder name: 1-128 bytes of ASCII letters, digits, "-", "."
// and "_", not beginning with ".".
[[nodiscard]] bool isSafeID(std::string_view id);
// A relative path inside a model folder: no absolute or home path, backslash, control
// character, empty, "." or ".." part, and no part beginning with ".zorva".
[[nodiscard]] bool isSafe(std::string_view path);
// Exactly `count` lowercase hexadecimal digits.
[[nodiscard]] bool isHex(std::string_view text, std::int64_t count);

} // namespace zorva::local::ModelPath
