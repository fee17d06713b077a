/*
 * The tests compare two texts with lines, which returns one merged list of removed, added and same
 * lines, and then condense that list with summary. Small tables fix the order, numbering and
 * matching rules, and generated texts probe both sides of the 2000-line limit, past which no lines
 * are matched. The last tests cover the value types themselves: labels, equality, hashing and the
 * stored names of the kinds.
 */
#include "ZorvaCore/CodeDiff/CodeDiff.hpp"
#include "ZorvaCore/Domain/Coding.hpp"

#include <gtest/gtest.h>

namespace zorva::core::CodeDiff {
namespace {
namespace codeDiffTests {

constexpr auto none = std::nullopt;

// The id is the line's position in the merged list, while the two numbers count from 1 within each
// text. A removed line has no new number and an added line no old one.
Line same(std::int64_t id, std::string text, std::int64_t oldNumber, std::int64_t newNumber) {
    return Line{id, Kind::same, std::move(text), oldNumber, newNumber};
}
Line removed(std::int64_t id, std::string text, std::int64_t oldNumber) {
    return Line{id, Kind::removed, std::move(text), oldNumber, none};
}
Line added(std::int64_t id, std::string text, std::int64_t newNumber) {
    return Line{id, Kind::added, std::move(text), none, newNumber};
}

// A different ending, such as " new\n", makes each line differ from its plain twin while keeping
// the count.
std::string numberedLines(int count, const char *end = "\n") {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += "line " + std::to_string(i) + end;
    }
    return text;
}

TEST(CodeDiff, MergesLinesInDisplayOrder) {
    struct Case {
        const char *name;
        std::string oldText;
        std::string newText;
        std::vector<Line> expected;
    };
    const Case cases[] = {
        {"both empty", "", "", {}},
        {"old empty", "", "a\nb\nc", {added(0, "a", 1), added(1, "b", 2), added(2, "c", 3)}},
        {"new empty", "a\nb\n", "", {removed(0, "a", 1), removed(1, "b", 2)}},
        {"swap: removal first on a tie",
         "x\ny",
         "y\nx",
         {removed(0, "x", 1), same(1, "y", 2, 1), added(2, "x", 2)}},
        {"middle line removed",
         "a\nb\nc",
         "a\nc",
         {same(0, "a", 1, 1), removed(1, "b", 2), same(2, "c", 3, 2)}},
        {"edit between prefix and suffix",
         "p\nx\ny\nz\ns",
         "p\ny\nw\nz\ns",
         {same(0, "p", 1, 1), removed(1, "x", 2), same(2, "y", 3, 2), added(3, "w", 3),
          same(4, "z", 4, 4), same(5, "s", 5, 5)}},
        {"suffix never overlaps the prefix", "a\na", "a", {same(0, "a", 1, 1), removed(1, "a", 2)}},
        {"trailing line feed ends the last line",
         "a\nb\n",
         "a\nb",
         {same(0, "a", 1, 1), same(1, "b", 2, 2)}},
        {"two line feeds are two empty lines",
         "\n\n",
         "\n\n",
         {same(0, "", 1, 1), same(1, "", 2, 2)}},
        {"one line feed is one empty line", "\n", "", {removed(0, "", 1)}},
        {"CR LF matches LF", "a\r\nb\r\n", "a\nb\n", {same(0, "a", 1, 1), same(1, "b", 2, 2)}},
        {"a lone CR stays in its line",
         "a\rb",
         "a\nb",
         {removed(0, "a\rb", 1), added(1, "a", 1), added(2, "b", 2)}},
        {"trailing spaces and tabs: the new version shows",
         "f()\nreturn",
         "f() \t \nreturn",
         {same(0, "f() \t ", 1, 1), same(1, "return", 2, 2)}},
        {"leading spaces count", "  x", "x", {removed(0, "  x", 1), added(1, "x", 1)}},
        {"canonically equivalent lines match",
         "caf\xC3\xA9",
         "cafe\xCC\x81",
         {same(0, "cafe\xCC\x81", 1, 1)}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(lines(c.oldText, c.newText), c.expected) << c.name;
    }
}

TEST(CodeDiff, EqualTextsUpToTheLimitAreAllSame) {
    for (const int count : {1, 7, 2000}) {
        const std::string text = numberedLines(count);
        const auto result = lines(text, text);
        ASSERT_EQ(result.size(), static_cast<std::size_t>(count));
        // Ids start at 0 and line numbers at 1, hence the offset of one.
        for (std::size_t i = 0; i < result.size(); ++i) {
            const auto n = static_cast<std::int64_t>(i) + 1;
            EXPECT_EQ(result[i], same(n - 1, "line " + std::to_string(n), n, n));
        }
        EXPECT_EQ(summary(result).label(), "No differences");
    }
}

TEST(CodeDiff, FullComparisonAtTheLimit) {
    // Every line differs: the whole table is filled and walked.
    const auto result = lines(numberedLines(2000), numberedLines(2000, " new\n"));
    // The summary fields are added, removed and unchanged, in that order.
    EXPECT_EQ(summary(result), (Summary{2000, 2000, 0}));
    EXPECT_EQ(result.front(), removed(0, "line 1", 1));
    // All 2000 removals come first with ids 0 to 1999, so the last addition has id 3999.
    EXPECT_EQ(result.back(), added(3999, "line 2000 new", 2000));

    // One changed line in the middle of 2000.
    std::string edited = numberedLines(2000);
    edited.replace(edited.find("line 1000\n"), 9, "line one thousand");
    const auto one = lines(numberedLines(2000), edited);
    EXPECT_EQ(summary(one), (Summary{1, 1, 1999}));
    EXPECT_EQ(one[999], removed(999, "line 1000", 1000));
    EXPECT_EQ(one[1000], added(1000, "line one thousand", 1000));
    // The changed line takes two places in the list, so from here on the id equals the line number
    // instead of being one less.
    EXPECT_EQ(one[1001], same(1001, "line 1001", 1001, 1001));
}

TEST(CodeDiff, LongerTextsAreComparedCoarsely) {
    const std::string text = numberedLines(2001);
    // Even identical texts come out as 2001 removals followed by 2001 additions once they pass the
    // limit, so nonzero counts here do not prove that the texts differ.
    const auto result = lines(text, text);
    ASSERT_EQ(result.size(), 4002u);
    EXPECT_EQ(result[0], removed(0, "line 1", 1));
    EXPECT_EQ(result[2000], removed(2000, "line 2001", 2001));
    EXPECT_EQ(result[2001], added(2001, "line 1", 1));
    EXPECT_EQ(result[4001], added(4001, "line 2001", 2001));
    const Summary counts = summary(result);
    EXPECT_EQ(counts, (Summary{2001, 2001, 0}));
    EXPECT_EQ(counts.label(), "+2001 \u22122001 \u00B7 0 unchanged");

    // One side over the limit is enough.
    EXPECT_EQ(summary(lines("line 1\n", text)), (Summary{2001, 1, 0}));
}

TEST(CodeDiff, SummaryLabel) {
    const Summary changed{3, 1, 12};
    // Only additions and removals decide this; the unchanged count plays no part.
    EXPECT_FALSE(changed.isIdentical());
    EXPECT_EQ(changed.label(), "+3 \u22121 \u00B7 12 unchanged");
    const Summary unchanged{0, 0, 5};
    EXPECT_TRUE(unchanged.isIdentical());
    EXPECT_EQ(unchanged.label(), "No differences");
    EXPECT_FALSE((Summary{0, 2, 0}).isIdentical());
    EXPECT_EQ(std::hash<Summary>{}(Summary{3, 1, 12}), std::hash<Summary>{}(changed));
    EXPECT_NE((Summary{3, 1, 12}), (Summary{1, 3, 12}));
}

TEST(CodeDiff, LineEqualityAndKindNames) {
    const Line composed = same(0, "caf\xC3\xA9", 1, 1);
    const Line decomposed = same(0, "cafe\xCC\x81", 1, 1);
    EXPECT_EQ(composed, decomposed);
    // Canonically equivalent texts compare equal, so their hashes must agree too, or hashed
    // containers would treat equal lines as different.
    EXPECT_EQ(std::hash<Line>{}(composed), std::hash<Line>{}(decomposed));
    EXPECT_NE(composed, same(1, "caf\xC3\xA9", 1, 1));
    EXPECT_NE(composed, same(0, "caf\xC3\xA9", 1, 2));
    EXPECT_NE(removed(0, "a", 1), added(0, "a", 1));

    // Walking the enum's own table covers each listed kind and ties its JSON text to the exact
    // name, capitals included.
    for (const auto &[kind, name] : EnumTraits<Kind>::cases) {
        EXPECT_EQ(encode(kind).serialized(), "\"" + std::string(name) + "\"");
        EXPECT_EQ(decode<Kind>(JSONValue(std::string(name))), kind);
    }
    EXPECT_THROW((void)decode<Kind>(JSONValue("Same")), DecodingError);
}

} // namespace codeDiffTests
} // namespace
} // namespace zorva::core::CodeDiff
