#pragma once

#include <string>
#include <string_view>
#include <vector>

// A text as a list of its characters (grapheme clusters), for the algorithms that count, scan
// and cut by character position. Each entry views the given text.
namespace zorva::persistence::characters {

[[nodiscard]] std::vector<std::string_view> split(std::string_view text);
// The first Unicode scalar of a character (U+FFFD for ill-formed UTF-8, 0 for empty).
[[nodiscard]] char32_t firstScalar(std::string_view character) noexcept;
// The character's first scalar is Unicode white space (line breaks included).
[[nodiscard]] bool isWhitespace(std::string_view character) noexcept;
// Some scalar of the character is a Unicode letter or number.
[[nodiscard]] bool hasLetterOrNumber(std::string_view text) noexcept;
// The characters [begin, end) joined back into text.
[[nodiscard]] std::string join(const std::vector<std::string_view> &chars, std::size_t begin,
                               std::size_t end);

} // namespace zorva::persistence::characters
