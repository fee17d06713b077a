/*
 * Measures, cuts, compares and converts UTF-8 text with the help of ICU. Many functions first test
 * for ASCII, where simple byte work gives the same result, and otherwise go through UTF-16 strings
 * or a grapheme iterator. Counting and cutting share forEachBoundary, which runs on one break
 * iterator per thread, so a walk must not start another on the same thread before it ends.
 * Equality and hashing both rest on nfc, which is what keeps them in agreement. Where ICU reports
 * a failure, several functions fall back on simpler results instead of throwing.
 */
#include "ZorvaCore/Support/Text.hpp"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace zorva::core::text {
namespace {

icu::BreakIterator &characterIterator() {
    // Creating a break iterator is costly; each thread keeps one.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        // The root locale keeps character boundaries independent of the user's settings.
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return made;
    }();
    return *iterator;
}

// Lets unique_ptr close the UText on the early returns of forEachBoundary too.
struct UTextCloser {
    void operator()(UText *text) const { utext_close(text); }
};

// Calls `visit(byteOffset)` for each character boundary after the start, in order, until it
// returns false.
template <class Visit>
void forEachBoundary(std::string_view text, Visit visit) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, UTextCloser> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    // After a failure `visit` is not called at all, so the caller sees a text without boundaries.
    if (U_FAILURE(status)) {
        return;
    }
    icu::BreakIterator &iterator = characterIterator();
    iterator.setText(utext.get(), status);
    if (U_FAILURE(status)) {
        return;
    }
    // setText leaves the iterator at the start, so the first next() gives the end of the first
    // character. Offsets count UTF-8 bytes because the UText is opened over UTF-8: "éa", with a
    // two-byte "é", gives 2 and then 3, the last being the length of the text.
    for (int32_t boundary = iterator.next(); boundary != icu::BreakIterator::DONE;
         boundary = iterator.next()) {
        if (!visit(static_cast<std::size_t>(boundary))) {
            break;
        }
    }
    // Drop the reference to our buffer.
    iterator.setText(icu::UnicodeString());
}

// ASCII text is one character per byte, except that CR LF is a single character.
std::size_t asciiCharacterCount(std::string_view text) {
    // For "a\r\nb" the count starts at 4 and drops to 3 at the line feed.
    std::size_t count = text.size();
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '\n' && text[i - 1] == '\r') {
            --count;
        }
    }
    return count;
}

icu::UnicodeString unicodeString(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

const icu::Normalizer2 &nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance, so it must not be deleted.
    static const icu::Normalizer2 *normalizer = icu::Normalizer2::getNFCInstance(status);
    return *normalizer;
}

bool isNFC(std::string_view text) {
    if (isASCII(text)) {
        return true;
    }
    UErrorCode status = U_ZERO_ERROR;
    const auto unicode = unicodeString(text);
    const bool normalized = nfcNormalizer().isNormalized(unicode, status);
    // A failed check counts as not normalized, which sends canonicalHash through nfc.
    return U_SUCCESS(status) && normalized;
}

// The user's collation at secondary strength: letter case is ignored, accents are not.
icu::Collator *caseInsensitiveCollator() {
    // Collators are not shared between threads; each thread keeps one.
    thread_local std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> made(
            icu::Collator::createInstance(icu::Locale::getDefault(), status));
        // The initializer runs once per thread, so a null result stays for that thread, as does
        // the default locale read here. Callers must test for null.
        if (U_FAILURE(status) || !made) {
            return std::unique_ptr<icu::Collator>();
        }
        made->setStrength(icu::Collator::SECONDARY);
        return made;
    }();
    return collator.get();
}

enum class LetterCase { lower, upper };

// Full case mapping in the root locale; ASCII text takes the short way.
std::string caseMapped(std::string_view text, LetterCase target) {
    if (isASCII(text)) {
        const char from = target == LetterCase::lower ? 'A' : 'a';
        const char to = target == LetterCase::lower ? 'a' : 'A';
        std::string out(text);
        for (char &c : out) {
            // Both alphabets span 25 steps from their first letter. For lower case, "Q" lies 16
            // after "A" and becomes the letter 16 after "a", "q".
            if (c >= from && c <= from + ('z' - 'a')) {
                c = static_cast<char>(c - from + to);
            }
        }
        return out;
    }
    // Mapping whole strings allows the length to change, as when "ß" becomes "SS" in upper case.
    // The root locale avoids rules of single languages, such as the Turkish dotless i.
    auto unicode = unicodeString(text);
    if (target == LetterCase::lower) {
        unicode.toLower(icu::Locale::getRoot());
    } else {
        unicode.toUpper(icu::Locale::getRoot());
    }
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

} // namespace

bool isASCII(std::string_view text) noexcept {
    for (const char c : text) {
        // char may be signed; without the cast, bytes from 0x80 up would be negative and pass as
        // ASCII.
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

bool isValidUTF8(std::string_view text) noexcept {
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        if (length - i >= 8) {
            std::uint64_t word = 0;
            // memcpy reads the word without needing an aligned address. The mask then tests the
            // top bit of all eight bytes, which is clear in ASCII.
            std::memcpy(&word, bytes + i, sizeof word);
            if ((word & 0x8080808080808080U) == 0) {
                i += 8; // eight ASCII bytes at once
                continue;
            }
        }
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

std::string repairedUTF8(std::string_view text) {
    if (isValidUTF8(text)) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() + 8);
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT has moved past at least one byte even on an error, so the loop always advances.
        // The bytes "a", 0xFF, "b" come out as "a", one replacement character and "b".
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(
                text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return out;
}

std::string fromLatin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            // Two bytes are enough for values up to 0xFF. For 0xE9 the high bits give 0xC3 and the
            // low six bits give 0xA9, which is "é" in UTF-8.
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

std::size_t characterCount(std::string_view text) {
    if (isASCII(text)) {
        return asciiCharacterCount(text);
    }
    std::size_t count = 0;
    forEachBoundary(text, [&](std::size_t) {
        ++count;
        return true;
    });
    return count;
}

void forEachCharacter(std::string_view text, const std::function<bool(std::string_view)> &visit) {
    if (isASCII(text)) {
        std::size_t start = 0;
        while (start < text.size()) {
            // CR LF is handed over as one two-byte character, matching asciiCharacterCount; a lone
            // CR or LF stands by itself.
            const bool pair =
                text[start] == '\r' && start + 1 < text.size() && text[start + 1] == '\n';
            const std::size_t length = pair ? 2 : 1;
            if (!visit(text.substr(start, length))) {
                return;
            }
            start += length;
        }
        return;
    }
    // Boundaries first: `visit` may itself use this thread's break iterator.
    std::vector<std::size_t> boundaries;
    forEachBoundary(text, [&](std::size_t boundary) {
        boundaries.push_back(boundary);
        return true;
    });
    std::size_t start = 0;
    // The last boundary is the end of the text, so no piece is left over after the loop.
    for (const std::size_t boundary : boundaries) {
        if (!visit(text.substr(start, boundary - start))) {
            return;
        }
        start = boundary;
    }
}

std::string_view prefix(std::string_view text, std::size_t count) {
    // The walk below raises `seen` before comparing, so it would never match zero and would return
    // the whole text.
    if (count == 0) {
        return text.substr(0, 0);
    }
    // Without CR there can be no CR LF pair, so each character is one byte and `count` is a byte
    // offset; substr cuts a count that is too large. ASCII with a CR takes the walk below.
    if (isASCII(text) && text.find('\r') == std::string_view::npos) {
        return text.substr(0, count);
    }
    std::size_t end = text.size();
    std::size_t seen = 0;
    forEachBoundary(text, [&](std::size_t boundary) {
        if (++seen == count) {
            end = boundary;
            return false;
        }
        return true;
    });
    return text.substr(0, end);
}

std::string_view suffix(std::string_view text, std::size_t count) {
    const std::size_t total = characterCount(text);
    // Also keeps the subtraction below from wrapping.
    if (count >= total) {
        return text;
    }
    const std::size_t skip = total - count;
    // For "abcde" and 2, total is 5 and skip is 3; the prefix of three characters is 3 bytes long,
    // which leaves "de".
    return text.substr(prefix(text, skip).size());
}

std::string nfc(std::string_view text) {
    if (isASCII(text)) {
        return std::string(text);
    }
    UErrorCode status = U_ZERO_ERROR;
    const auto unicode = unicodeString(text);
    // Text already in NFC is returned from its own bytes, without a second conversion.
    if (nfcNormalizer().isNormalized(unicode, status) && U_SUCCESS(status)) {
        return std::string(text);
    }
    status = U_ZERO_ERROR;
    const icu::UnicodeString normalized = nfcNormalizer().normalize(unicode, status);
    // If ICU cannot normalize, the caller gets the text unchanged.
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) {
        return true;
    }
    // NFC leaves ASCII alone, so two different ASCII texts cannot be equivalent. One ASCII side is
    // not enough to decide: the Kelvin sign U+212A normalizes to a plain "K".
    if (isASCII(a) && isASCII(b)) {
        return false;
    }
    return nfc(a) == nfc(b);
}

std::size_t canonicalHash(std::string_view text) {
    if (isNFC(text)) {
        // Skips building a normalized copy. The standard makes std::hash agree for a string and a
        // string_view with the same characters, so both branches give equivalent texts the same
        // value.
        return std::hash<std::string_view>{}(text);
    }
    return std::hash<std::string>{}(nfc(text));
}

bool isWhitespace(char32_t scalar) noexcept {
    return u_isUWhiteSpace(static_cast<UChar32>(scalar)) != 0;
}

std::string_view trimmed(std::string_view text, TrimSet set) {
    const auto removes = [set](UChar32 c) {
        if (set == TrimSet::blanks) {
            // Tab is a control character and not a space separator, so it has to be named.
            // No-break space is a separator and is removed.
            return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
        }
        return isWhitespace(static_cast<char32_t>(c));
    };
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        // An ill-formed sequence ends the trimming and is kept.
        if (c < 0 || !removes(c)) {
            break;
        }
        start = next;
    }
    int32_t end = length;
    // Stopping at `start` makes a text of nothing but removable characters come out empty. For " a
    // " start is 1 and end is 2, which leaves "a".
    while (end > start) {
        int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, 0, previous, c);
        if (c < 0 || !removes(c)) {
            break;
        }
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::string lowercased(std::string_view text) {
    return caseMapped(text, LetterCase::lower);
}

std::string uppercased(std::string_view text) {
    return caseMapped(text, LetterCase::upper);
}

void appendFolded(std::string &out, std::string_view text) {
    if (isASCII(text)) {
        for (const char c : text) {
            out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        return;
    }
    // "É" is folded to "é", decomposed into "e" and U+0301, and loses the mark, leaving "e".
    auto unicode = unicodeString(text);
    unicode.foldCase(U_FOLD_CASE_DEFAULT);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString decomposed;
    if (U_SUCCESS(status)) {
        decomposed = nfd->normalize(unicode, status);
    }
    // If decomposition fails, the folded text is used, so marks inside precomposed letters remain.
    const icu::UnicodeString &source = U_SUCCESS(status) ? decomposed : unicode;
    icu::UnicodeString kept;
    for (int32_t i = 0; i < source.length();) {
        const UChar32 scalar = source.char32At(i);
        if (u_charType(scalar) != U_NON_SPACING_MARK) {
            kept.append(scalar);
        }
        // A scalar above U+FFFF takes two UTF-16 units; stepping by one would land inside the
        // pair.
        i += U16_LENGTH(scalar);
    }
    // toUTF8String appends, so what `out` already held stays, as in the ASCII branch.
    kept.toUTF8String(out);
}

std::weak_ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    // Case is folded first: some locales' collations (POSIX among them) rank letter case above
    // everything else, so strength alone does not ignore it.
    auto foldedA = unicodeString(a);
    auto foldedB = unicodeString(b);
    foldedA.foldCase();
    foldedB.foldCase();
    if (icu::Collator *collator = caseInsensitiveCollator()) {
        UErrorCode status = U_ZERO_ERROR;
        // Secondary strength still tells accents apart: "Résumé" and "résumé" are equivalent,
        // while "resume" differs from both.
        const UCollationResult result = collator->compare(foldedA, foldedB, status);
        if (U_SUCCESS(status)) {
            return result == UCOL_LESS      ? std::weak_ordering::less
                   : result == UCOL_GREATER ? std::weak_ordering::greater
                                            : std::weak_ordering::equivalent;
        }
    }
    // Reached without a collator or after a failed comparison. Code point order of the folded
    // texts still ignores case but does not follow the locale.
    const int8_t order = foldedA.compareCodePointOrder(foldedB);
    return order < 0   ? std::weak_ordering::less
           : order > 0 ? std::weak_ordering::greater
                       : std::weak_ordering::equivalent;
}

} // namespace zorva::core::text
