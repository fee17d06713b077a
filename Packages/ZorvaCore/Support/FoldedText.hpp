#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::core::text {

// A run of characters of a text: [first, last) counted in characters, and the bytes they span.
struct CharacterRange {
    std::size_t first = 0;
    std::size_t last = 0;
    std::size_t startByte = 0;
    std::size_t endByte = 0;

    friend bool operator==(const CharacterRange &, const CharacterRange &) = default;
};

// The text as appendFolded() folds it, once, for repeated matching that ignores case and
// diacritics without a locale: a match found in the folded text maps back to whole characters
// of the original, so canonically equivalent forms match and a fold that changes the length
// still names exactly the original's own characters.
class FoldedText {
public:
    explicit FoldedText(std::string_view text);

    [[nodiscard]] std::size_t characterCount() const noexcept { return m_byteStarts.size() - 1; }
    // Where character `index` starts in the original (its size for the end).
    [[nodiscard]] std::size_t byteOffset(std::size_t index) const { return m_byteStarts[index]; }

    // The first match of `needle` (already folded) that starts at character `from` or later and
    // begins and ends on character boundaries; absent for an empty needle.
    [[nodiscard]] std::optional<CharacterRange> find(std::string_view needle,
                                                     std::size_t from = 0) const;

private:
    std::string m_folded;
    // Per character where it starts in the text and in the folded text, one more for the end.
    std::vector<std::size_t> m_byteStarts;
    std::vector<std::size_t> m_foldedStarts;
};

// A letter or number of any script: the character's first scalar is alphabetic or has a numeric
// type, so combining marks that follow stay with it.
[[nodiscard]] bool isLetterOrNumber(std::string_view character);

// The whole text folded as appendFolded() folds it, character by character.
[[nodiscard]] std::string folded(std::string_view text);

} // namespace zorva::core::text
