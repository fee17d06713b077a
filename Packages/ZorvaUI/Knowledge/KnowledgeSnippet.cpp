/*
 * Finds a query's words in a passage, cuts an excerpt around the earliest one and reports the
 * ranges to embolden. The excerpt and the ranges both take their words from terms() and search
 * through FoldedText, so they agree on what counts as a match. Positions are in characters and
 * become byte offsets only when the excerpt is cut.
 */
#include "ZorvaUI/Knowledge/KnowledgeSnippet.hpp"

#include "ZorvaCore/Support/Text.hpp"

#include <algorithm>
#include <optional>

namespace zorva::ui::KnowledgeSnippet {
namespace {

namespace text = core::text;

constexpr std::string_view ellipsis = "\xE2\x80\xA6";

// The length of the line break starting at `at`, or 0: LF, VT, FF, CR (CR LF as one), NEL,
// U+2028 and U+2029.
std::size_t lineBreakAt(std::string_view s, std::size_t at) {
    const auto byte = static_cast<unsigned char>(s[at]);
    if (byte == '\r') {
        return at + 1 < s.size() && s[at + 1] == '\n' ? 2 : 1;
    }
    if (byte == '\n' || byte == '\v' || byte == '\f') {
        return 1;
    }
    const std::string_view rest = s.substr(at);
    if (rest.starts_with("\xC2\x85")) {
        return 2;
    }
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
        return 3;
    }
    return 0;
}

// The pieces between line breaks, without empty ones, joined by single spaces.
std::string flattened(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t pieceStart = 0;
    const auto endPiece = [&](std::size_t end) {
        // Breaks in a row, or at either end, leave empty pieces that add no space: "a\r\n\nb"
        // becomes "a b".
        if (end > pieceStart) {
            if (!out.empty()) {
                out += ' ';
            }
            out.append(s, pieceStart, end - pieceStart);
        }
    };
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t length = lineBreakAt(s, at);
        if (length == 0) {
            // Stepping by single bytes is enough, since in valid UTF-8 no break sequence can begin
            // inside another character.
            ++at;
            continue;
        }
        endPiece(at);
        at += length;
        pieceStart = at;
    }
    endPiece(s.size());
    return out;
}

} // namespace

std::vector<std::string> terms(std::string_view query) {
    std::vector<std::string> words;
    std::string current;
    std::size_t currentCount = 0;
    const auto finish = [&] {
        // Characters are counted, not bytes, so a lone "é" is dropped despite its two bytes. "C is
        // fun, IS" gives "is" and "fun".
        if (currentCount >= 2 && std::find(words.begin(), words.end(), current) == words.end()) {
            words.push_back(current);
        }
        current.clear();
        currentCount = 0;
    };
    text::forEachCharacter(text::lowercased(query), [&](std::string_view character) {
        if (text::isLetterOrNumber(character)) {
            current += character;
            ++currentCount;
        } else {
            finish();
        }
        return true;
    });
    // A word that runs to the end of the query has no separator after it to finish it.
    finish();
    return words;
}

std::string excerpt(std::string_view passage, std::string_view query, std::size_t radius) {
    const std::string flat = flattened(passage);
    const text::FoldedText folded(flat);
    std::optional<std::size_t> first;
    for (const auto &term : terms(query)) {
        if (const auto match = folded.find(text::folded(term))) {
            // Keeps the earliest position in the passage, whichever term it belongs to.
            first = std::min(first.value_or(match->first), match->first);
        }
    }
    const std::size_t count = folded.characterCount();
    // Doubling happens only when radius is no larger than count, so a huge radius cannot overflow.
    const std::size_t wide = radius > count ? count : std::min(count, radius * 2);
    std::size_t start = 0;
    std::size_t end = std::min(count, wide);
    if (first) {
        // The comparison keeps the unsigned subtraction from wrapping. With 100 characters and
        // radius 20, a match at 50 gives 30 to 70, and a match at 5 gives 0 to 25 with an ellipsis
        // only at the end. No match gives 0 to 40.
        start = *first > radius ? *first - radius : 0;
        end = std::min(count, *first + std::min(radius, count));
    }
    if (!first && end == count) {
        return flat;
    }
    std::string out;
    if (start > 0) {
        out += ellipsis;
    }
    out.append(flat, folded.byteOffset(start), folded.byteOffset(end) - folded.byteOffset(start));
    if (end < count) {
        out += ellipsis;
    }
    return out;
}

std::vector<text::CharacterRange> boldRanges(std::string_view shown, std::string_view query) {
    std::vector<text::CharacterRange> ranges;
    const text::FoldedText folded(shown);
    for (const auto &term : terms(query)) {
        const std::string needle = text::folded(term);
        std::size_t from = 0;
        while (from < folded.characterCount()) {
            const auto match = folded.find(needle, from);
            if (!match) {
                break;
            }
            // Ranges are grouped by term, not sorted by position: for "art cart" over "cart", the
            // range of "art" comes first and lies inside that of "cart".
            ranges.push_back(*match);
            from = match->last;
        }
    }
    return ranges;
}

} // namespace zorva::ui::KnowledgeSnippet
