#pragma once

#include <string_view>
#include <vector>

// Unicode properties of one user-perceived character, read from its first scalar.
namespace zorva::agents::CharacterProperties {

// The text's characters in order, as views into it.
[[nodiscard]] std::vector<std::string_view> characters(std::string_view text);

[[nodiscard]] char32_t firstScalar(std::string_view character);
// Line breaks included.
[[nodiscard]] bool isWhitespace(std::string_view character);
// LF, VT, FF, CR (and CR LF), NEL, U+2028 and U+2029.
[[nodiscard]] bool isLineBreak(std::string_view character);
[[nodiscard]] bool isLetter(std::string_view character);
[[nodiscard]] bool isLetterOrNumber(std::string_view character);

} // namespace zorva::agents::CharacterProperties
