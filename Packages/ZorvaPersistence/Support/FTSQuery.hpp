#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a full-text search needs from the text a user typed: its terms, an FTS5 MATCH pattern
// that no input can turn into an operator or a syntax error, a LIKE pattern with its wildcards
// escaped, and a plain-text snippet around the first match. Pure functions; every length and
// position counts characters (grapheme clusters).
namespace zorva::persistence::FTSQuery {

enum class Mode {
    allPrefixes, // every term must occur, each as a word prefix
    anyTerm,     // any one term may occur, each as a whole word
};

// A pasted query is cut to this many characters before any pattern is built from it...
inline constexpr std::size_t maxQueryCharacters = 2000;
// ...and to this many bytes, so that even a fully escaped LIKE pattern stays well below
// SQLite's pattern limit (50,000 bytes by default).
inline constexpr std::size_t maxQueryBytes = 16000;

// The most terms a MATCH pattern holds, and the most characters a term keeps.
inline constexpr std::size_t maxPatternTerms = 24;
inline constexpr std::size_t maxTermCharacters = 64;

// The query within both limits above: whole characters, or whole Unicode scalars when a single
// oversized character straddles the byte limit.
[[nodiscard]] std::string_view capped(std::string_view query);

// The maximal runs of letters and numbers (any script), each cut to its first 64 characters;
// at most `limit` of them.
[[nodiscard]] std::vector<std::string> terms(std::string_view text, std::size_t limit);

// Thai, kana, CJK ideographs or Hangul syllables: scripts the FTS tokenizer does not split
// into words.
[[nodiscard]] bool containsUnsegmentedScript(std::string_view text);

// Quoted terms only; absent when the text has no term.
[[nodiscard]] std::optional<std::string> pattern(std::string_view text, Mode mode);

// For "LIKE ? ESCAPE '\'": the trimmed text between two "%", with "%", "_" and "\" escaped.
[[nodiscard]] std::string likePattern(std::string_view text);

// The text around the first match of the trimmed query (ignoring case and diacritics), with
// `radius` characters either side, line feeds as blanks and "…" where it was cut; without a
// match, the first 2 × radius characters unchanged.
[[nodiscard]] std::string snippet(std::string_view text, std::string_view query,
                                  std::size_t radius);

} // namespace zorva::persistence::FTSQuery
