/*
 * Prepares typed search text for SQLite and cuts result snippets. The pattern builders and the
 * snippet trim the query and cap its length first, so a huge paste costs bounded work. MATCH
 * patterns are then built from the extracted terms, while LIKE patterns keep the text and escape
 * it. A snippet folds the query, finds it in the text by a byte-wise path for plain ASCII or a
 * character-wise path otherwise, and copies the window from the original text, so case and accents
 * stay as written.
 */
#include "ZorvaPersistence/Support/FTSQuery.hpp"

#include "ZorvaCore/Support/FoldedText.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <set>

namespace zorva::persistence::FTSQuery {
namespace {

namespace text = core::text;

constexpr std::string_view ellipsis = "\xE2\x80\xA6";

// Calls `visit(scalar, length)` for each Unicode scalar (negative for an ill-formed byte
// sequence) until it returns false.
template <class Visit>
void forEachScalar(std::string_view s, Visit visit) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(s.data());
    std::size_t offset = 0;
    while (offset < s.size()) {
        // A scalar is at most four bytes, so the window keeps ICU's 32-bit offsets small.
        const auto window = static_cast<int32_t>(std::min<std::size_t>(4, s.size() - offset));
        int32_t length = 0;
        UChar32 scalar = 0;
        // U8_NEXT moves `length` past the scalar or the ill-formed bytes, by at least one byte, so
        // the loop always advances.
        U8_NEXT(bytes + offset, length, window, scalar);
        if (!visit(scalar, static_cast<std::size_t>(length))) {
            return;
        }
        offset += static_cast<std::size_t>(length);
    }
}

bool isUnsegmented(UChar32 scalar) {
    // Inclusive ranges, in order: Thai, hiragana and katakana, CJK Extension A, the main CJK
    // ideographs, Hangul syllables, CJK compatibility ideographs, and the ideographs of plane 2.
    return (scalar >= 0x0E00 && scalar <= 0x0E7F) || (scalar >= 0x3040 && scalar <= 0x30FF) ||
           (scalar >= 0x3400 && scalar <= 0x4DBF) || (scalar >= 0x4E00 && scalar <= 0x9FFF) ||
           (scalar >= 0xAC00 && scalar <= 0xD7AF) || (scalar >= 0xF900 && scalar <= 0xFAFF) ||
           (scalar >= 0x20000 && scalar <= 0x2FA1F);
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The part of the text a snippet shows, and whether it was cut at either end.
struct Window {
    // Byte offsets into the original text, with the end exclusive.
    std::size_t startByte = 0;
    std::size_t endByte = 0;
    bool cutAtStart = false;
    bool cutAtEnd = false;
};

// Compares against max - b so that the test itself cannot wrap. A very large radius then means "up
// to the end of the text" instead of wrapping to a small position.
std::size_t saturatingAdd(std::size_t a, std::size_t b) {
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max()
                                                           : a + b;
}

// ASCII text without carriage returns: one byte is one character, folding is lower-casing.
std::optional<Window> asciiWindow(std::string_view haystack, std::string_view needle,
                                  std::size_t radius) {
    // Only the haystack byte is lowered, as the needle arrives already folded. The needle must not
    // be empty, since an empty one would match at position 0; `snippet` checks this.
    const auto found = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                                   [](char a, char b) { return asciiLower(a) == b; });
    if (found == haystack.end()) {
        return std::nullopt;
    }
    const auto start = static_cast<std::size_t>(found - haystack.begin());
    const std::size_t end = start + needle.size();
    Window window;
    // With "The Quick fox", needle "quick" and radius 2, the match is [4, 9) and the window [2,
    // 11), shown as "…e Quick f…".
    window.startByte = start > radius ? start - radius : 0;
    window.endByte = std::min(haystack.size(), saturatingAdd(end, radius));
    window.cutAtStart = window.startByte > 0;
    window.cutAtEnd = window.endByte < haystack.size();
    return window;
}

std::optional<Window> unicodeWindow(std::string_view haystack, std::string_view needle,
                                    std::size_t radius) {
    const text::FoldedText folded(haystack);
    const auto match = folded.find(needle);
    if (!match) {
        return std::nullopt;
    }
    // The window is worked out in characters and turned into bytes only at the end, so a cut never
    // lands inside a character.
    const std::size_t count = folded.characterCount();
    const std::size_t windowStart = match->first > radius ? match->first - radius : 0;
    const std::size_t windowEnd = std::min(count, saturatingAdd(match->last, radius));
    return Window{folded.byteOffset(windowStart), folded.byteOffset(windowEnd), windowStart > 0,
                  windowEnd < count};
}

} // namespace

std::string_view capped(std::string_view query) {
    // A character takes at least one byte, so a query of at most 2000 bytes meets both limits and
    // needs no splitting into characters.
    if (query.size() <= maxQueryCharacters) {
        return query;
    }
    std::string_view head = query;
    if (head.size() > maxQueryBytes) {
        // query[cut] is the first byte left out; if it is a continuation byte, the cut lies inside
        // a scalar. For a three-byte scalar starting at 15999, the cut moves from 16000 to 15999
        // and the scalar is dropped whole.
        std::size_t cut = maxQueryBytes;
        // Back to the start of a scalar (at most three continuation bytes).
        for (int step = 0;
             step < 3 && cut > 0 && (static_cast<unsigned char>(query[cut]) & 0xC0) == 0x80;
             ++step) {
            --cut;
        }
        head = query.substr(0, cut);
    }
    return text::prefix(head, maxQueryCharacters);
}

std::vector<std::string> terms(std::string_view text, std::size_t limit) {
    std::vector<std::string> result;
    std::string current;
    std::size_t currentCount = 0;
    const auto finishTerm = [&] {
        if (currentCount > 0) {
            result.push_back(std::move(current));
            // A moved-from string has no specified content, so it is cleared before the next term
            // is collected.
            current.clear();
            currentCount = 0;
        }
    };
    // Tells a walk ended by the limit from one that reached the end of the text, where the last
    // term has no separator behind it and still has to be finished.
    bool stopped = false;
    text::forEachCharacter(text, [&](std::string_view character) {
        if (text::isLetterOrNumber(character)) {
            if (currentCount < maxTermCharacters) {
                current += character;
            }
            // Counting goes on past the 64 kept characters, so the rest of a long run is skipped
            // and does not start a second term.
            ++currentCount;
        } else {
            finishTerm();
        }
        // The term still being collected is dropped when the limit is reached.
        stopped = result.size() >= limit;
        return !stopped;
    });
    if (!stopped) {
        finishTerm();
    }
    if (result.size() > limit) {
        result.resize(limit);
    }
    return result;
}

bool containsUnsegmentedScript(std::string_view text) {
    bool found = false;
    forEachScalar(text, [&](UChar32 scalar, std::size_t) {
        found = scalar >= 0 && isUnsegmented(scalar);
        return !found;
    });
    return found;
}

std::optional<std::string> pattern(std::string_view text, Mode mode) {
    std::vector<std::string> unique;
    std::set<std::string, std::less<>> seen;
    // The limit applies before duplicates are removed, so repeated words use up places among the
    // 24. Terms equal after lower-casing are kept once, in the first spelling: "Foo foo bar"
    // leaves Foo and bar.
    for (auto &term : terms(capped(text::trimmed(text)), maxPatternTerms)) {
        if (seen.insert(text::lowercased(term)).second) {
            unique.push_back(std::move(term));
        }
    }
    if (unique.empty()) {
        return std::nullopt;
    }
    // A term holds only letters and digits, never a quotation mark, so quoting it is enough to
    // keep every FTS5 operator out of the pattern.
    std::string out;
    // FTS5 reads a blank between phrases as AND. Foo and bar become "Foo"* "bar"*, which requires
    // both.
    if (mode == Mode::allPrefixes) {
        for (const auto &term : unique) {
            if (!out.empty()) {
                out += ' ';
            }
            out += '"';
            out += term;
            out += "\"*";
        }
        return out;
    }
    // With OR, a lone letter or digit would match far too much, so it is left out: "a cat"
    // searches for "cat" only. A single character of an unsegmented script stays, because it can
    // be a whole word.
    std::vector<std::string> kept;
    for (const auto &term : unique) {
        if (text::characterCount(term) != 1 || containsUnsegmentedScript(term)) {
            kept.push_back(term);
        }
    }
    // If only single characters were typed, as in "a b", they are all used after all; an empty
    // MATCH pattern would be a syntax error.
    if (kept.empty()) {
        kept = std::move(unique);
    }
    for (const auto &term : kept) {
        if (!out.empty()) {
            out += " OR ";
        }
        out += '"';
        out += term;
        out += '"';
    }
    return out;
}

std::string likePattern(std::string_view text) {
    // Blank input leaves an empty body and gives "%%", which matches any text.
    const std::string_view body = capped(text::trimmed(text));
    std::string out;
    out.reserve(body.size() + 8);
    out += '%';
    // Byte by byte: a combining mark after "%" must not leave a wildcard unescaped.
    for (const char c : body) {
        if (c == '\0') {
            // SQLite reads a LIKE pattern only up to a NUL, which would drop the closing "%".
            continue;
        }
        // The backslash is the escape character, so it needs escaping too: 50%_a becomes
        // %50\%\_a%.
        if (c == '%' || c == '_' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '%';
    return out;
}

std::string snippet(std::string_view text, std::string_view query, std::size_t radius) {
    const std::string needle = text::folded(capped(text::trimmed(query)));
    std::optional<Window> window;
    if (!needle.empty()) {
        // A carriage return and line feed together form one character, so with a "\r" in the text
        // bytes and characters no longer count alike and the ASCII path would misplace the window.
        const bool simple = text::isASCII(text) && text.find('\r') == std::string_view::npos;
        window = simple ? asciiWindow(text, needle, radius) : unicodeWindow(text, needle, radius);
    }
    if (!window) {
        return std::string(text::prefix(text, saturatingAdd(radius, radius)));
    }
    std::string out;
    if (window->cutAtStart) {
        out += ellipsis;
    }
    const std::string_view body =
        text.substr(window->startByte, window->endByte - window->startByte);
    std::replace_copy(body.begin(), body.end(), std::back_inserter(out), '\n', ' ');
    if (window->cutAtEnd) {
        out += ellipsis;
    }
    return out;
}

} // namespace zorva::persistence::FTSQuery
