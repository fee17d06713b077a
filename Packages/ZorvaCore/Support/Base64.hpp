#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Standard Base64 (RFC 4648 alphabet with "=" padding), the text form of bytes in coded records.
namespace zorva::core::base64 {

[[nodiscard]] std::string encode(std::span<const std::uint8_t> bytes);

// Strict: absent for any character outside the alphabet (white space included), a length that
// is not a multiple of four, or padding anywhere but at the end.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

} // namespace zorva::core::base64
