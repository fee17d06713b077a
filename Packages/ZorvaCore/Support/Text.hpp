#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Text as people read it: user-perceived characters (extended grapheme clusters), canonical
// equivalence, Unicode white space. Every count or cut of characters in the system goes through
// here, never through byte lengths.
namespace zorva::core::text {

[[nodiscard]] bool isASCII(std::string_view text) noexcept;
[[nodiscard]] bool isValidUTF8(std::string_view text) noexcept;

// Ill-formed UTF-8 sequences replaced by U+FFFD.
[[nodiscard]] std::string repairedUTF8(std::string_view text);
// The bytes read as ISO Latin-1, one character per byte, in UTF-8.
[[nodiscard]] std::string fromLatin1(std::string_view bytes);

[[nodiscard]] std::size_t characterCount(std::string_view text);

// Calls `visit` with each character of the text in order, until it returns false.
void forEachCharacter(std::string_view text, const std::function<bool(std::string_view)> &visit);

// The first / last `count` characters of the text (all of it when it is shorter).
[[nodiscard]] std::string_view prefix(std::string_view text, std::size_t count);
[[nodiscard]] std::string_view suffix(std::string_view text, std::size_t count);

[[nodiscard]] std::string nfc(std::string_view text);
[[nodiscard]] bool canonicallyEqual(std::string_view a, std::string_view b);
// Agrees with canonicallyEqual: equivalent texts hash alike.
[[nodiscard]] std::size_t canonicalHash(std::string_view text);

[[nodiscard]] bool isWhitespace(char32_t scalar) noexcept;
// What trimming removes.
enum class TrimSet {
    whitespaceAndNewlines, // Unicode white space, line breaks included
    blanks,                // space separators and tab only; line breaks stay
};
// Without the characters of the set at both ends.
[[nodiscard]] std::string_view trimmed(std::string_view text,
                                       TrimSet set = TrimSet::whitespaceAndNewlines);

// Full Unicode case mapping, independent of the user's locale.
[[nodiscard]] std::string lowercased(std::string_view text);
[[nodiscard]] std::string uppercased(std::string_view text);

// Appends the text as matching that ignores case and diacritics compares it: case folded, then
// without the nonspacing marks of its canonical decomposition; independent of the locale.
void appendFolded(std::string &out, std::string_view text);

// Orders two texts as the user's locale sorts them, ignoring letter case (accents still count).
[[nodiscard]] std::weak_ordering localizedCaseInsensitiveCompare(std::string_view a,
                                                                 std::string_view b);

} // namespace zorva::core::text
