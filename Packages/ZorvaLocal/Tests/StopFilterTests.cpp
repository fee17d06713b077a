/*
 * Checks how StopFilter passes streamed text on while cutting it at the first stop string. Each
 * case feeds pieces through consume and compares what may be shown at once; text that could still
 * become a stop string, or a character whose bytes are incomplete, is held back. Two ways to the
 * end are covered: reading rest, which shows what is still held, and calling finish, which settles
 * it. Throughout, the text handed out must remain a prefix of the filter's own text.
 */
#include "ZorvaLocal/MLXRuntime/StopFilter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorva::local {
namespace {
namespace stopFilterTests {

// The emitted text is what this piece newly releases, which can include characters held from
// earlier pieces.
struct FilterStep {
    std::string chunk;
    std::string emit;
    bool stopped;
};

struct FilterCase {
    const char *name;
    std::vector<std::string> stops;
    std::vector<FilterStep> steps;
    std::string text; // the filter's text at the end
    std::string rest; // what the end-of-stream flush would show
};

TEST(StopFilter, CutsAtStopStringsAndHoldsBackPossibleStarts) {
    // With the stop "STOP", the piece "abcST" releases "abc" and holds "ST"; "OPxyz" completes the
    // stop, so "ST" is never shown and "xyz" is dropped. With "END", the held "E" turns out
    // harmless once "xy" follows, and comes out as "Exy". A stop matches whole characters only:
    // "e" does not match an e that carries a combining accent.
    const FilterCase cases[] = {
        {"no stop strings pass everything at once",
         {},
         {{"Hello", "Hello", false}, {" wor", " wor", false}, {"ld", "ld", false}},
         "Hello world",
         ""},
        {"empty stop strings are ignored", {"", ""}, {{"ab", "ab", false}}, "ab", ""},
        {"a stop string split across pieces",
         {"STOP"},
         {{"abcST", "abc", false}, {"OPxyz", "", true}},
         "abc",
         ""},
        {"a held character comes out with the next piece",
         {"END"},
         {{"thE", "th", false}, {"xy", "Exy", false}},
         "thExy",
         ""},
        {"the first of two stop strings cuts", {"zz", "bb"}, {{"aabbcczz", "aa", true}}, "aa", ""},
        {"a one-character stop string is never held",
         {"."},
         {{"one", "one", false}, {" two. three", " two", true}},
         "one two",
         ""},
        {"a held prefix is flushed at the end",
         {"</s>"},
         {{"answer </", "answer ", false}},
         "answer </",
         "</"},
        {"a combining mark that starts a piece is handed out, not dropped",
         {"STOP"},
         {{"cafe", "cafe", false}, {"\u0301 ok", "\u0301 ok", false}},
         "cafe\u0301 ok",
         ""},
        {"a joiner and a modifier joining a handed-out emoji",
         {"##"},
         {{"\U0001F469", "\U0001F469", false},
          {"\u200D\U0001F4BB", "\u200D\U0001F4BB", false},
          {"\U0001F44D", "\U0001F44D", false},
          {"\U0001F3FD#", "\U0001F3FD", false},
          {"#", "", true}},
         "\U0001F469\u200D\U0001F4BB\U0001F44D\U0001F3FD",
         ""},
        {"a stop string inside a cluster does not match",
         {"e"},
         {{"cafe\u0301", "cafe\u0301", false}},
         "cafe\u0301",
         ""},
        {"a character cut between pieces waits for its other bytes",
         {"STOP"},
         {{"caf\xC3", "caf", false}, {"\xA9!", "\u00E9!", false}},
         "caf\u00E9!",
         ""},
        {"a stop string ending inside a character cut between pieces does not match",
         {" \xF4\x83\x9F"},
         {{"a \xF4\x83\x9F", "a", false}, {"\x9F!", " \U001037DF!", false}},
         "a \U001037DF!",
         ""},
        {"without stop strings too",
         {},
         {{"\xE2\x82", "", false}, {"\xAC", "\u20AC", false}},
         "\u20AC",
         ""},
        {"multi-byte stop strings held and cut whole",
         {"\u00E9\u00E9"},
         {{"x\u00E9", "x", false}, {"\u00E9y", "", true}},
         "x",
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // One filter lives through the whole case, as held text passes from one piece to the next.
        StopFilter filter(c.stops);
        std::string shown;
        for (const auto &step : c.steps) {
            const auto result = filter.consume(step.chunk);
            EXPECT_EQ(result.emit, step.emit) << step.chunk;
            EXPECT_EQ(result.stopped, step.stopped) << step.chunk;
            shown += result.emit;
        }
        // The text leaves out the stop string and what follows it, but includes a prefix still
        // held: "answer </" has "</" as its rest.
        EXPECT_EQ(filter.text(), c.text);
        EXPECT_EQ(filter.rest(), c.rest);
        // What was handed out is exactly the start of the answer text.
        EXPECT_EQ(shown + std::string(filter.rest()), filter.text());
        // The emitted count is in bytes, as it is compared with the size of the string.
        EXPECT_EQ(filter.emitted(), shown.size());
    }
}

// A stop string may end in the middle of a character. During the stream it cannot match yet,
// because the next byte might complete that character; only finish knows that no byte will follow.
TEST(StopFilter, FinishCutsAStopThatOnlyTheEndCompletes) {
    struct Case {
        const char *name;
        std::vector<std::string> stops;
        std::vector<std::string> chunks;
        std::string shown; // what the pieces and the end hand out together
        bool stopped;      // whether the end cut the text
    };
    // For the stop "ab\xC3", the text "xab\xC3" is cut to "x" if the stream ends there. If "\xA9"
    // follows, the two bytes form one accented letter, the stop no longer matches, and the text
    // stays whole.
    const Case cases[] = {
        {"a stop ending in a cut character, at the end", {"0\xC5"}, {"0\xC5"}, "", true},
        {"the same stop after text, in pieces", {"ab\xC3"}, {"xa", "b\xC3"}, "x", true},
        {"a stop that is only a cut character", {"\xE2\x82"}, {"ok\xE2", "\x82"}, "ok", true},
        {"a lone lead byte that ends the answer", {"\xCB"}, {"DDD@\n\xCB"}, "DDD@\n", true},
        {"the character completed: no stop", {"ab\xC3"}, {"xab\xC3", "\xA9"}, "xab\u00E9", false},
        {"a held prefix is flushed whole", {"</s>"}, {"answer </"}, "answer </", false},
        {"a cut character that is no stop is flushed", {"END"}, {"caf\xC3"}, "caf\xC3", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StopFilter filter(c.stops);
        std::string shown;
        bool stopped = false;
        for (const auto &chunk : c.chunks) {
            const auto result = filter.consume(chunk);
            shown += result.emit;
            // A stop reported this early would mean the filter matched half a character, and the
            // rest of the case would have no meaning.
            ASSERT_FALSE(result.stopped);
        }
        // finish releases the held text or cuts it, so afterwards nothing is left over and the
        // full text equals what was shown.
        const auto end = filter.finish();
        shown += end.emit;
        stopped = end.stopped;
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(stopped, c.stopped);
        EXPECT_EQ(filter.text(), c.shown);
        EXPECT_TRUE(filter.rest().empty());
    }
}

// Empty stop strings are removed, while order and repeats stay as given. A filter that has
// consumed nothing has no text and a count of 0.
TEST(StopFilter, KeepsStopOrderAndDuplicates) {
    const StopFilter filter({"b", "", "a", "b"});
    EXPECT_EQ(filter.stops(), (std::vector<std::string>{"b", "a", "b"}));
    EXPECT_EQ(filter.emitted(), 0U);
    EXPECT_TRUE(filter.text().empty());
}

} // namespace stopFilterTests
} // namespace
} // namespace zorva::local
