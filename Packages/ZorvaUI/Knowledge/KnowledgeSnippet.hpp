#pragma once

#include "ZorvaCore/Support/FoldedText.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::ui {

// How a search hit shows: the words of the query to highlight, and a short excerpt of a
// passage around the first of them. Pure, independent of the locale; lengths count characters.
namespace KnowledgeSnippet {

// The distinct lower-case words of at least two characters (runs of letters and numbers), in
// order of first appearance.
[[nodiscard]] std::vector<std::string> terms(std::string_view query);

// The text with its line breaks flattened into single spaces, cut to `radius` characters either
// side of the earliest first match of any term, with "…" where it was cut; without a match its
// first 2 × radius characters.
[[nodiscard]] std::string excerpt(std::string_view text, std::string_view query,
                                  std::size_t radius);

// Every occurrence of every term in the text, ignoring case and diacritics, in term order; the
// ranges may overlap.
[[nodiscard]] std::vector<core::text::CharacterRange> boldRanges(std::string_view text,
                                                                 std::string_view query);

} // namespace KnowledgeSnippet

} // namespace zorva::ui
