/*
 * Checks the text functions on UTF-8 strings: counting and cutting by the characters a reader
 * sees, canonical equivalence, trimming, case mapping, comparison, and validation with repair.
 * Inputs are mostly written as byte escapes, so that the exact encoding under test does not depend
 * on how an editor saves accented letters. The literals are split in places because a hex escape
 * takes in the hex digits that follow it, such as the c and d of "cd".
 */
#include "ZorvaCore/Support/Text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorva::core::text {
namespace {
namespace textTests {

TEST(Text, CountsUserPerceivedCharacters) {
    struct Case {
        const char *text;
        std::size_t count;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"a\r\nb", 3},                                       // CR LF is one character
        {"e\xCC\x81", 1},                                    // e + combining acute
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 1}, // woman technologist (ZWJ)
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 1},             // flag: two regional indicators
        {"caf\xC3\xA9", 4},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(characterCount(c.text), c.count) << c.text;
    }
}

TEST(Text, CutsAtCharacterBoundaries) {
    const std::string text = "ab\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"
                             "cd";
    // The flag is eight bytes but one character, so three characters make ten bytes: two letters
    // and the flag. A cut by bytes or code points would split it.
    EXPECT_EQ(prefix(text, 3), "ab\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA");
    EXPECT_EQ(prefix(text, 2), "ab");
    EXPECT_EQ(prefix(text, 0), "");
    // A length beyond the end gives the whole text.
    EXPECT_EQ(prefix(text, 99), text);
    EXPECT_EQ(suffix(text, 2), "cd");
    EXPECT_EQ(suffix(text, 3), "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"
                               "cd");
    // The line break CR LF counts as one and is kept whole: two characters, three bytes.
    EXPECT_EQ(prefix("a\r\nb", 2), "a\r\n");
}

TEST(Text, VisitsEachCharacterInOrder) {
    // Gathers the characters visited. The default limit of 99 is longer than these inputs, so it
    // lets the walk reach the end.
    const auto split = [](std::string_view text, std::size_t stopAfter = 99) {
        std::vector<std::string> out;
        forEachCharacter(text, [&](std::string_view character) {
            out.emplace_back(character);
            // A nested use of the character functions must not disturb the walk.
            EXPECT_EQ(characterCount(character), 1U);
            // Returning false ends the walk after the character just visited, which is already in
            // the list: a limit of 2 on "abc" gives a and b.
            return out.size() < stopAfter;
        });
        return out;
    };
    using List = std::vector<std::string>;
    EXPECT_EQ(split(""), List{});
    EXPECT_EQ(split("a\r\nb"), (List{"a", "\r\n", "b"}));
    EXPECT_EQ(split("e\xCC\x81x\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\r\n"),
              (List{"e\xCC\x81", "x", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", "\r\n"}));
    EXPECT_EQ(split("abc", 2), (List{"a", "b"}));
    EXPECT_EQ(split("\xC3\xA9\xC3\xA9\xC3\xA9", 1), List{"\xC3\xA9"});
}

TEST(Text, CanonicalEquivalence) {
    const std::string composed = "caf\xC3\xA9";
    const std::string decomposed = "cafe\xCC\x81";
    // The two spellings differ in bytes, five against six, yet must count as equal.
    EXPECT_TRUE(canonicallyEqual(composed, decomposed));
    // Equal texts need equal hashes, or a hash container would miss one spelling when it holds the
    // other.
    EXPECT_EQ(canonicalHash(composed), canonicalHash(decomposed));
    EXPECT_FALSE(canonicallyEqual("cafe", composed));
    EXPECT_EQ(nfc(decomposed), composed);
}

TEST(Text, TrimsUnicodeWhiteSpaceAndLineBreaks) {
    EXPECT_EQ(trimmed("  \t\nabc d\r\n "), "abc d");
    EXPECT_EQ(trimmed("\xC2\xA0\xE2\x80\x83x\xE3\x80\x80"), "x"); // NBSP, em space, ideographic
    EXPECT_EQ(trimmed("\xC2\x85x"), "x");                         // NEL
    EXPECT_EQ(trimmed("   "), "");
    EXPECT_EQ(trimmed(""), "");
    // Blanks only: line breaks stay.
    EXPECT_EQ(trimmed(" \t\xC2\xA0x-Key\t ", TrimSet::blanks), "x-Key");
    EXPECT_EQ(trimmed("\nx\r\n", TrimSet::blanks), "\nx\r\n");
}

TEST(Text, CaseMappingIsFullUnicode) {
    EXPECT_EQ(lowercased("ABC d"), "abc d");
    EXPECT_EQ(lowercased("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
    // One letter becomes two, so mapping case can change the number of characters: six become
    // seven.
    EXPECT_EQ(uppercased("stra\xC3\x9F"
                         "e"),
              "STRASSE");
    // The characters next to the ASCII letters stay as they are.
    EXPECT_EQ(lowercased("@[`{Az"), "@[`{az");
    EXPECT_EQ(uppercased("@[`{Az"), "@[`{AZ");
}

TEST(Text, LocalizedComparisonIgnoresCaseOnly) {
    EXPECT_EQ(localizedCaseInsensitiveCompare("gpt-4o", "GPT-4O"), std::weak_ordering::equivalent);
    EXPECT_EQ(localizedCaseInsensitiveCompare("École", "éCOLE"), std::weak_ordering::equivalent);
    EXPECT_EQ(localizedCaseInsensitiveCompare("alpha", "Beta"), std::weak_ordering::less);
    EXPECT_EQ(localizedCaseInsensitiveCompare("Zeta", "beta"), std::weak_ordering::greater);
    // Order goes by the first differing letter, not by length: b comes after the a of "AB".
    EXPECT_EQ(localizedCaseInsensitiveCompare("b", "AB"), std::weak_ordering::greater);
    // Accents still count.
    EXPECT_NE(localizedCaseInsensitiveCompare("cote", "côte"), std::weak_ordering::equivalent);
}

TEST(Text, ValidatesAndRepairsUTF8) {
    EXPECT_TRUE(isValidUTF8("caf\xC3\xA9"));
    EXPECT_FALSE(isValidUTF8("caf\xC3"));
    // The three bytes have the shape of a normal sequence but encode U+D800, which UTF-8 does not
    // allow.
    EXPECT_FALSE(isValidUTF8("\xED\xA0\x80")); // a surrogate
    // The bad byte becomes U+FFFD, three bytes in UTF-8, and the letters around it stay.
    EXPECT_EQ(repairedUTF8("a\xFF"
                           "b"),
              "a\xEF\xBF\xBD"
              "b");
    // A broken or a whole sequence at each place in and across eight-byte steps of ASCII.
    for (std::size_t at = 0; at <= 20; ++at) {
        // Twenty letters make two full steps of eight and a rest of four, so the insertions reach
        // step edges, the rest and both ends of the text.
        std::string text(20, 'a');
        // A lead byte followed by a letter or by the end of the text is broken.
        EXPECT_FALSE(isValidUTF8(std::string(text).insert(at, "\xC3"))) << at;
        // A continuation byte with no lead byte before it is broken too.
        EXPECT_FALSE(isValidUTF8(std::string(text).insert(at, "\x80"))) << at;
        EXPECT_TRUE(isValidUTF8(std::string(text).insert(at, "\xC3\xA9"))) << at;
    }
}

} // namespace textTests
} // namespace
} // namespace zorva::core::text
