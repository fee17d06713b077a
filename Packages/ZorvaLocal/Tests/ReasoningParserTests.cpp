/*
 * Checks how ReasoningParser splits streamed model output into reasoning and answer segments.
 * Table cases feed chunks through consume, compare what each chunk releases, then call finish for
 * the text still held back. Further tests cover the state flags, the count of reasoning
 * characters, reasoning handed over by the runtime instead of by markers, and marker pairs with an
 * empty half. A parser keeps state between calls, so each case builds its own and the order of its
 * chunks matters.
 */
#include "ZorvaLocal/ReasoningParser/ReasoningParser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorva::local {
namespace {
namespace reasoningParserTests {

using Segment = ReasoningParser::Segment;
using Segments = std::vector<Segment>;

const std::vector<ReasoningMarker> think{{"<think>", "</think>"}};

Segment r(const char *text) {
    return Segment::reasoning(text);
}
Segment a(const char *text) {
    return Segment::answer(text);
}

// The expected segments are those this one chunk releases, not the total so far; an empty list
// means its text was held back or dropped.
struct ParseStep {
    std::string chunk;
    Segments expected;
};

// The finished segments are what finish must still release after the last step, and unterminated
// is true when the stream ends inside a reasoning block.
struct ParseCase {
    const char *name;
    bool startsInside;
    std::vector<ParseStep> steps;
    Segments finished;
    bool unterminated;
};

TEST(ReasoningParser, SplitsOutputOverMarkers) {
    // In the first case "<thi" may begin a marker, so it releases nothing; "nk>Hello" completes
    // the marker. From " world </th" only " world" comes out: the space and "</th" wait for what
    // follows. "ink>" then closes the block, so that space and the two line breaks are dropped and
    // only "Answer" is left.
    const ParseCase cases[] = {
        {"a block split across chunks",
         false,
         {{"<thi", {}},
          {"nk>Hello", {r("Hello")}},
          {" world </th", {r(" world")}},
          {"ink>\n\nAnswer", {a("Answer")}}},
         {},
         false},
        {"white space before an answer stays",
         false,
         {{"  ", {}}, {"Hello", {a("  Hello")}}},
         {},
         false},
        {"text before a marker makes all of it answer",
         false,
         {{"Hi <think>x</think>", {a("Hi <think>x</think>")}}},
         {},
         false},
        {"a close marker at the start is answer",
         false,
         {{"</think>Hello", {a("</think>Hello")}}},
         {},
         false},
        {"inside: a repeated open marker is dropped",
         true,
         {{"<think>\nLet me", {r("Let me")}}},
         {},
         true},
        {"inside: plain reasoning", true, {{"Okay", {r("Okay")}}}, {}, true},
        {"inside: a close marker split over chunks",
         true,
         {{"<", {}}, {"/think>Hi", {a("Hi")}}},
         {},
         false},
        {"one chunk holding a whole block",
         false,
         {{"<think>a</think>b", {r("a"), a("b")}}},
         {},
         false},
        {"ending inside with a held partial close",
         false,
         {{"<think>plan</th", {r("plan")}}},
         {r("</th")},
         true},
        {"only the start of an open marker", false, {{"<th", {}}}, {a("<th")}, false},
        {"a second block is answer",
         false,
         {{"<think>x</think>y<think>z</think>", {r("x"), a("y<think>z</think>")}}},
         {},
         false},
        {"white space at a chunk end waits for more reasoning",
         false,
         {{"<think>a  ", {r("a")}}, {"b", {r("  b")}}, {"</think>", {}}},
         {},
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ReasoningParser parser(think, c.startsInside);
        for (const auto &step : c.steps) {
            EXPECT_EQ(parser.consume(step.chunk), step.expected) << step.chunk;
        }
        // Only the end of the stream settles a partial marker as plain text: a held "</th" comes
        // out as reasoning, a held "<th" as answer.
        const auto finished = parser.finish();
        EXPECT_EQ(finished.segments, c.finished);
        EXPECT_EQ(finished.unterminated, c.unterminated);
    }
}

TEST(ReasoningParser, FlagsAndCounts) {
    ReasoningParser split(think, false);
    (void)split.consume("<think>h\u00E9llo</think>ok");
    EXPECT_TRUE(split.separatedByParser());
    EXPECT_TRUE(split.closedReasoning());
    EXPECT_TRUE(split.producedReasoning());
    EXPECT_TRUE(split.producedAnswer());
    // The count is in characters, not bytes: the accented letter takes two bytes in UTF-8 but
    // counts once.
    EXPECT_EQ(split.reasoningCharacters(), 5);

    ReasoningParser inside(think, true);
    EXPECT_TRUE(inside.isInsideReasoning());
    (void)inside.consume("<");
    (void)inside.consume("/think>Hi");
    // The block closed without any text, so it counts as closed but not as produced.
    EXPECT_FALSE(inside.producedReasoning());
    EXPECT_TRUE(inside.closedReasoning());
    EXPECT_FALSE(inside.separatedByParser());

    ReasoningParser runtime(think, false);
    // Even an empty call returns no segment yet switches marker parsing off: the "<think>x" after
    // it is answer, where a fresh parser would open a block.
    EXPECT_EQ(runtime.runtimeReasoning(""), Segments{});
    EXPECT_EQ(runtime.consume("<think>x"), Segments{a("<think>x")});
    EXPECT_EQ(runtime.runtimeReasoning(" plan "), Segments{r(" plan ")});
    // White space at both ends of runtime reasoning is kept and counted: 4 letters and 2 spaces
    // make 6.
    EXPECT_EQ(runtime.reasoningCharacters(), 6);
    EXPECT_FALSE(runtime.separatedByParser());
}

// A character cut between chunks counts once: a combining mark in the next token, or the
// bytes of one character apart.
TEST(ReasoningParser, CountsACharacterCutBetweenChunksOnce) {
    // The first case counts c, a, f, the accented e, a space, o and k: 7, although the accent
    // arrives one chunk after its letter. The flag is one character made of two code points, so
    // with "!" it gives 2.
    const struct {
        const char *name;
        std::vector<std::string> chunks;
        std::int64_t characters;
    } cases[] = {
        {"a combining mark in the next chunk", {"cafe", "\u0301 ok", "</think>"}, 7},
        {"the bytes of one character apart", {"caf\xC3", "\xA9 ok</think>"}, 7},
        {"a flag cut between its two letters", {"\U0001F1EB", "\U0001F1F7!</think>"}, 2},
        {"plain text in many chunks", {"a", "b", "c</think>"}, 3},
    };
    for (const auto &c : cases) {
        // Starting inside makes the text before the close marker reasoning, so no open marker is
        // needed.
        ReasoningParser parser(think, true);
        for (const auto &chunk : c.chunks) {
            (void)parser.consume(chunk);
        }
        (void)parser.finish();
        EXPECT_EQ(parser.reasoningCharacters(), c.characters) << c.name;
    }
}

TEST(ReasoningParser, MarkersWithEmptyTextsAreIgnored) {
    // A pair lacking either half is dropped. With no pair left the parser is in the answer phase
    // even when told to start inside, since nothing could ever close the block.
    for (const bool inside : {false, true}) {
        ReasoningParser parser({{"", "</think>"}, {"<think>", ""}}, inside);
        EXPECT_TRUE(parser.markers().empty());
        EXPECT_EQ(parser.phase(), ReasoningParser::Phase::answer);
        EXPECT_EQ(parser.consume("<think>x"), Segments{a("<think>x")});
    }
    // One bad pair does not disable the others: the complete pair after it still splits the text.
    ReasoningParser kept({{"", "x"}, {"[T]", "[/T]"}}, false);
    EXPECT_EQ(kept.markers(), (std::vector<ReasoningMarker>{{"[T]", "[/T]"}}));
    EXPECT_EQ(kept.consume("[T]a[/T]b"), (Segments{r("a"), a("b")}));
}

} // namespace reasoningParserTests
} // namespace
} // namespace zorva::local
