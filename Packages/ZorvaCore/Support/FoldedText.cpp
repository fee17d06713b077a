/*
 * Matches text regardless of case and diacritics by searching a folded copy and mapping hits back
 * to whole characters of the original. The constructor folds the text once and records where each
 * character starts in both versions; find() accepts a hit only when both its ends fall on recorded
 * starts. folded() applies the same per-character fold, so its result can serve as the needle.
 */
#include "ZorvaCore/Support/FoldedText.hpp"

#include "ZorvaCore/Support/Text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <functional>

namespace zorva::core::text {

FoldedText::FoldedText(std::string_view text) {
    std::size_t offset = 0;
    forEachCharacter(text, [&](std::string_view character) {
        m_byteStarts.push_back(offset);
        m_foldedStarts.push_back(m_folded.size());
        appendFolded(m_folded, character);
        offset += character.size();
        return true;
    });
    // One entry past the last character, so an end maps like a start; empty text leaves a single 0
    // in each table.
    m_byteStarts.push_back(offset);
    m_foldedStarts.push_back(m_folded.size());
}

std::optional<CharacterRange> FoldedText::find(std::string_view needle, std::size_t from) const {
    if (needle.empty() || from >= characterCount()) {
        return std::nullopt;
    }
    const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
    auto at = m_folded.cbegin() + static_cast<std::ptrdiff_t>(m_foldedStarts[from]);
    while (true) {
        const auto found = std::search(at, m_folded.cend(), searcher);
        if (found == m_folded.cend()) {
            return std::nullopt;
        }
        const auto start = static_cast<std::size_t>(found - m_folded.cbegin());
        const std::size_t end = start + needle.size();
        // The last character starting at `start` (characters that fold to nothing come first),
        // and the first one starting at `end`.
        const auto afterStart =
            std::upper_bound(m_foldedStarts.begin(), m_foldedStarts.end(), start);
        const auto atEnd = std::lower_bound(m_foldedStarts.begin(), m_foldedStarts.end(), end);
        if (afterStart != m_foldedStarts.begin() && *(afterStart - 1) == start &&
            atEnd != m_foldedStarts.end() && *atEnd == end) {
            const auto first = static_cast<std::size_t>(afterStart - 1 - m_foldedStarts.begin());
            const auto last = static_cast<std::size_t>(atEnd - m_foldedStarts.begin());
            if (first >= from && last > first) {
                return CharacterRange{first, last, m_byteStarts[first], m_byteStarts[last]};
            }
        }
        // Steps one byte, not past the hit, because a rejected hit can overlap a valid one. With
        // characters folded to "s" and "ss" the starts are 0, 1, 3: needle "ss" at 0 ends at 2,
        // inside a character, but at 1 it ends at 3 and yields characters [1, 2).
        at = found + 1;
    }
}

bool isLetterOrNumber(std::string_view character) {
    if (character.empty()) {
        return false;
    }
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(character.data());
    // A UTF-8 scalar takes at most four bytes, so this window holds the whole first one;
    // ill-formed input leaves `scalar` negative.
    const auto window = static_cast<std::int32_t>(std::min<std::size_t>(4, character.size()));
    std::int32_t length = 0;
    UChar32 scalar = 0;
    U8_NEXT(bytes, length, window, scalar);
    if (scalar < 0) {
        return false;
    }
    if (scalar < 0x80) {
        return (scalar >= 'a' && scalar <= 'z') || (scalar >= 'A' && scalar <= 'Z') ||
               (scalar >= '0' && scalar <= '9');
    }
    return u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC) != 0 ||
           u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string folded(std::string_view text) {
    std::string out;
    forEachCharacter(text, [&](std::string_view character) {
        appendFolded(out, character);
        return true;
    });
    return out;
}

} // namespace zorva::core::text
