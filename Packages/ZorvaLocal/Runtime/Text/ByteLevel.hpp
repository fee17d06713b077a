#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The byte-level alphabet of byte-level BPE: every byte stands for one printable character.
namespace zorva::local::bytelevel {

// The UTF-8 text of the character that stands for each byte.
[[nodiscard]] const std::array<std::string, 256> &byteCharacters();

// The bytes as their byte-level characters.
[[nodiscard]] std::string encode(std::string_view bytes);

// The bytes a byte-level text stands for; absent when a character is not of the alphabet.
[[nodiscard]] std::optional<std::string> decode(std::string_view text);

} // namespace zorva::local::bytelevel
