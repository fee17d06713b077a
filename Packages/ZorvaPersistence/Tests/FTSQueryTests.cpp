/*
 * Checks, without a database, how user input becomes search patterns and how an excerpt of a found
 * text is cut. Input is split into terms, which pattern quotes and joins for MATCH, while
 * likePattern escapes the input as one piece for LIKE. A cap on characters and bytes bounds both
 * kinds of pattern. The expected strings are exact, so they also fix the quoting and escaping that
 * the engine depends on.
 */
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/Support/FTSQuery.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zorva::persistence {
namespace {
namespace fTSQueryTests {

using Terms = std::vector<std::string>;

std::string repeated(std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += unit;
    }
    return out;
}

TEST(FTSQueryTerms, AreRunsOfLettersAndNumbers) {
    struct Case {
        std::string text;
        std::size_t limit;
        Terms expected;
    };
    // A term ends at anything that is no letter or number, including the underscore, a NUL and an
    // ill-formed byte; combining marks stay with their letter, and the fraction ½ counts as a
    // number. The term limit stops collection early, and 0 gives none. String literals are split
    // where a following letter or digit would be read as part of a hex escape, and the text with a
    // NUL needs its explicit length of 8.
    const Case cases[] = {
        {"e-mail and node.js!", 24, {"e", "mail", "and", "node", "js"}},
        {"", 24, {}},
        {"one two three four five", 2, {"one", "two"}},
        {"one two", 0, {}},
        // The rest of an over-long run is dropped; it does not start a new term.
        {repeated("a", 100) + " b", 24, {repeated("a", 64), "b"}},
        // 64 characters, not bytes: a decomposed é is one character of three bytes.
        {repeated("e\xCC\x81", 70), 24, {repeated("e\xCC\x81", 64)}},
        {"Gr\xC3\xBC\xC3\x9F"
         "e, \xD0\xBC\xD0\xB8\xD1\x80! \xE6\x9D\xB1\xE4\xBA\xAC"
         "2024 \xC2\xBD",
         24,
         {"Gr\xC3\xBC\xC3\x9F"
          "e",
          "\xD0\xBC\xD0\xB8\xD1\x80",
          "\xE6\x9D\xB1\xE4\xBA\xAC"
          "2024",
          "\xC2\xBD"}},
        {"Cafe\xCC\x81 au", 24, {"Cafe\xCC\x81", "au"}},
        {"\"quoted\" (paren) col:val * ^x NEAR/2 a_b",
         24,
         {"quoted", "paren", "col", "val", "x", "NEAR", "2", "a", "b"}},
        {std::string("ab\xFF"
                     "cd\0ef",
                     8),
         24,
         {"ab", "cd", "ef"}},
        // A term still being collected when the limit is reached is dropped.
        {"one two three", 1, {"one"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FTSQuery::terms(c.text, c.limit), c.expected) << c.text;
    }
}

TEST(FTSQueryScripts, UnsegmentedRanges) {
    struct Case {
        const char *text;
        bool expected;
    };
    // These scripts are written without blanks between words, so a tokenizer that splits at
    // separators sees a whole run as one word. One such character among Latin text is enough. Rows
    // at and just past the end of a range guard its limits, for example U+2FA1F against U+2FA20,
    // and ill-formed bytes count as no script.
    const Case cases[] = {
        {"", false},
        {"abc \xEA\xB0\x80 def", true}, // one Hangul syllable among Latin
        {"plain latin", false},
        {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", false}, // Cyrillic
        {"\xCE\xB1\xCE\xB2\xCE\xB3", false},                         // Greek
        {"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", false},         // Arabic
        {"\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D", false}, // Devanagari
        {"\xE0\xB8\x81", true},                                      // Thai U+0E01
        {"\xE0\xBA\x81", false},                                     // Lao U+0E81, just past Thai
        {"\xE3\x81\x82", true},                                      // Hiragana U+3042
        {"\xE3\x83\xBF", true},      // Katakana U+30FF, last of the range
        {"\xE3\x84\x85", false},     // Bopomofo U+3105
        {"\xE3\x90\x80", true},      // Extension A U+3400
        {"\xE6\x9D\xB1", true},      // U+6771
        {"\xEF\xA4\x80", true},      // Compatibility U+F900
        {"\xF0\xA0\x80\x80", true},  // Extension B U+20000
        {"\xF0\xAF\xA8\x9F", true},  // U+2FA1F, last of the range
        {"\xF0\xAF\xA8\xA0", false}, // U+2FA20
        {"\xFF\xFE", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FTSQuery::containsUnsegmentedScript(c.text), c.expected) << c.text;
    }
}

TEST(FTSQueryPattern, QuotesDistinctTermsPerMode) {
    using FTSQuery::Mode;
    struct Case {
        std::string text;
        Mode mode;
        std::optional<std::string> expected;
    };
    // Quotes turn words such as OR and NEAR into plain terms. Terms side by side must all match in
    // FTS5, with the star outside the quotes for prefixes; OR asks for any one. Of repeated terms
    // the first spelling is kept, so "Foo foo" gives "Foo". In anyTerm mode a single Latin letter
    // is dropped if something better remains: "a bc" gives "bc", but "a b" keeps both. A single
    // ideograph stays, since it can be a whole word.
    const Case cases[] = {
        {"!!! ... ?? \"*\" ()", Mode::allPrefixes, std::nullopt},
        {"!!! ... ?? \"*\" ()", Mode::anyTerm, std::nullopt},
        {"", Mode::anyTerm, std::nullopt},
        {"Foo foo bar", Mode::allPrefixes, R"("Foo"* "bar"*)"},
        {"Foo foo bar", Mode::anyTerm, R"("Foo" OR "bar")"},
        // Repeats compare in full Unicode lower case.
        {"\xC3\x89"
         "COLE \xC3\xA9"
         "cole",
         Mode::allPrefixes,
         "\"\xC3\x89"
         "COLE\"*"},
        {"a b", Mode::anyTerm, R"("a" OR "b")"},
        {"a bc", Mode::anyTerm, R"("bc")"},
        {"a bc", Mode::allPrefixes, R"("a"* "bc"*)"},
        {"\xE6\x9D\xB1 a", Mode::anyTerm, "\"\xE6\x9D\xB1\""},
        {R"(title:"x" OR (y* NEAR)", Mode::allPrefixes, R"("title"* "x"* "OR"* "y"* "NEAR"*)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FTSQuery::pattern(c.text, c.mode), c.expected) << c.text;
    }
}

TEST(FTSQueryPattern, KeepsOnlyTheFirstTwentyFourTerms) {
    std::string text;
    std::string expected;
    for (int i = 0; i < 30; ++i) {
        const std::string word = "w" + std::to_string(i);
        text += word + " ";
        // Words w0 to w23 are kept and w24 to w29 are dropped, so the limit cuts from the end and
        // the order of the input is preserved.
        if (i < 24) {
            expected += (expected.empty() ? "" : " OR ") + ("\"" + word + "\"");
        }
    }
    EXPECT_EQ(FTSQuery::pattern(text, FTSQuery::Mode::anyTerm), expected);
}

TEST(FTSQueryLike, EscapesWildcardsAndTheEscapeCharacter) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // The input is trimmed, then each percent sign, underscore and backslash gets a backslash in
    // front, and unescaped percent signs are put around it to match anywhere. Blank input leaves
    // "%%", which matches any text, so a caller must decide beforehand whether that is wanted.
    const Case cases[] = {
        {" 50%_off ", R"(%50\%\_off%)"},
        {"", "%%"},
        {" \n\t ", "%%"},
        {R"(a\b)", R"(%a\\b%)"},
        // "%" with a combining mark is one character, but it is still escaped.
        {"%\xCC\x81", "%\\%\xCC\x81%"},
        // A NUL would end the pattern early inside SQLite.
        {std::string("al\0pha", 6), "%alpha%"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FTSQuery::likePattern(c.text), c.expected) << c.text;
    }
}

TEST(FTSQueryCap, LongPastesAreCutOnBoundaries) {
    using FTSQuery::maxQueryBytes;
    using FTSQuery::maxQueryCharacters;
    const std::string family =
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D"
        "\xF0\x9F\x91\xA6";                                      // one character of 25 bytes
    // The mark takes two bytes, so 1 + 2 x 20,000 = 40,001 bytes still count as a single
    // character. A limit on characters alone would let it through whole.
    const std::string zalgo = "a" + repeated("\xCC\x81", 20000); // one character of 40,001 bytes

    EXPECT_EQ(FTSQuery::capped("short query"), "short query");
    // ASCII text has one byte per character, so for this paste of 15,000 the character limit is
    // the one that decides.
    EXPECT_EQ(FTSQuery::capped(repeated("ab ", 5000)).size(), maxQueryCharacters);

    const std::string emojiPaste = repeated(family, maxQueryCharacters);
    const auto emoji = FTSQuery::capped(emojiPaste);
    EXPECT_LE(emoji.size(), maxQueryBytes);
    // Here the byte limit decides. Dividing by the 25 bytes of one emoji and rounding down gives
    // the number that fits, and no joined sequence is cut apart.
    EXPECT_EQ(emoji, repeated(family, maxQueryBytes / family.size())); // whole characters

    const auto marks = FTSQuery::capped(zalgo);
    EXPECT_LE(marks.size(), maxQueryBytes);
    // One character larger than the byte limit has to be cut inside, but still between code
    // points. A UTF-8 sequence has at most four bytes, so no more than three bytes are lost.
    EXPECT_GT(marks.size(), maxQueryBytes - 4);
    EXPECT_TRUE(core::text::isValidUTF8(marks));

    // Every pattern of a huge paste is bounded, however it is escaped.
    const std::string paste = repeated("%_\\ word ", 20000);
    // In the worst case each byte kept is a wildcard and gains a backslash, which doubles the
    // size; the two outer percent signs add 2.
    EXPECT_LE(FTSQuery::likePattern(paste).size(), 2 * maxQueryBytes + 2);
    EXPECT_LE(FTSQuery::likePattern(zalgo).size(), 2 * maxQueryBytes + 2);
    // The letter with its marks is one term, so the pattern adds just two quotes and a star.
    EXPECT_LE(FTSQuery::pattern(zalgo, FTSQuery::Mode::allPrefixes)->size(), maxQueryBytes + 3);
}

TEST(FTSQuerySnippet, CutsAWindowAroundTheFirstMatch) {
    const std::string filler = repeated("lorem ipsum ", 20); // 240 characters
    const std::string ellipsis = "\xE2\x80\xA6";
    struct Case {
        const char *name;
        std::string text;
        std::string query;
        // Characters kept on each side of the match; without a match, twice this many are taken
        // from the start of the text.
        std::size_t radius;
        std::string expected;
    };
    // In the middle case a radius of 10 keeps "um before" with the blank made from a line feed,
    // then the match, then a blank, "after" and "lore". An ellipsis marks a side where text was
    // cut off, so a match 10 characters from the start has none in front at radius 48. The
    // fallback without a match adds no ellipsis. Matching ignores case and accents, yet the
    // excerpt keeps the original spelling. A flag is one character made of two code points, so a
    // match must begin and end on whole flags.
    const Case cases[] = {
        {"no match: the first 2 x radius characters, line breaks kept",
         "line one\nline two\n" + filler, "absent", 48,
         std::string(core::text::prefix("line one\nline two\n" + filler, 96))},
        {"match near the start: no leading ellipsis", "0123456789needle" + filler, "needle", 48,
         "0123456789needle" + filler.substr(0, 48) + ellipsis},
        {"match in the middle: both ellipses, no line feed",
         filler + "before\nneedle\nafter" + filler, "needle", 10,
         ellipsis + "um before needle afterlore" + ellipsis},
        {"case and accents ignored", "Un caf\xC3\xA9 noir", "CAFE", 3,
         "Un caf\xC3\xA9 no" + ellipsis},
        {"decomposed text, composed query, trimmed", "Un cafe\xCC\x81 noir", "  Caf\xC3\xA9 \n",
         100, "Un cafe\xCC\x81 noir"},
        {"radius counts characters, not bytes",
         "ab\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"
         "cd\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"
         "ef",
         "cd", 2,
         ellipsis +
             "b\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"
             "cd\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"
             "e" +
             ellipsis},
        // The regional indicators E and F straddle two flags: no match inside a character
        // (radius 0: no match gives the empty text).
        {"no match across a character",
         "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7",
         "\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB", 0, ""},
        {"no match starting inside a character",
         "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7",
         "\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 0, ""},
        {"no match ending inside a character",
         "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7",
         "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB", 0, ""},
        {"empty query: no match", "abcdef", "   ", 1, "ab"},
        {"radius zero: just the match", "xx match yy", "MATCH", 0, ellipsis + "match" + ellipsis},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FTSQuery::snippet(c.text, c.query, c.radius), c.expected) << c.name;
    }
}

} // namespace fTSQueryTests
} // namespace
} // namespace zorva::persistence
