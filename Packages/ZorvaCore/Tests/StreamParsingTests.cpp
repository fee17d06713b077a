/*
 * Follows a response body from raw bytes to lines, from lines to server-sent events, and from a
 * stream of lines to one collected string. Small helpers drive each stage and gather what comes
 * out, so the tests are tables of input and expected output. Both the splitter and the event
 * parser hold unfinished input between calls, which is why their helpers end with finish, always
 * for the splitter and on request for the parser. The tables concentrate on the edges: where
 * pieces break, what is pending at the end, and when a limit stops the work.
 */
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Transport/CollectBody.hpp"
#include "ZorvaCore/Transport/LineSplitter.hpp"
#include "ZorvaCore/Transport/SSEParser.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zorva::core {
namespace {
namespace streamParsingTests {

// Holds the lines delivered so far even when status reports a failure, so a test can see what came
// out before it.
struct Split {
    std::vector<std::string> lines;
    LineSplitter::Status status = LineSplitter::Status::ok;
};

// The body fed in pieces of `piece` bytes, then finished.
Split split(std::string_view body, std::size_t piece) {
    LineSplitter splitter;
    Split out;
    for (std::size_t at = 0; at < body.size(); at += piece) {
        // substr shortens the last piece to what is left of the body. The callback may run several
        // times, or not at all, for one piece.
        out.status = splitter.append(body.substr(at, piece), [&](std::string line) {
            out.lines.push_back(std::move(line));
        });
        // Returning at once skips finish, so nothing of the refused line is added to the result.
        if (out.status != LineSplitter::Status::ok) {
            return out;
        }
    }
    // finish hands over a last line that had no line feed. After a body ending in "\n" it gives
    // nothing, which is why "\n\n" makes two lines and not three.
    if (auto last = splitter.finish()) {
        out.lines.push_back(std::move(*last));
    }
    return out;
}

TEST(LineSplitter, CutsLinesAtLineFeedsWhereverTheBytesBreak) {
    const std::string replacement = "\xEF\xBF\xBD";
    // A carriage return is dropped only directly before a line feed, so "x\r" and "a\rb" keep
    // theirs. Bytes that are not valid UTF-8 become the replacement character, one for a whole
    // cut-off sequence: "\xE2\x82" yields one, not two.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"a\r\nb\n\nc", {"a", "b", "", "c"}},
        {"x\r", {"x\r"}},
        {"a\rb\n", {"a\rb"}},
        {"", {}},
        {"\n\n", {"", ""}},
        {"\r\n", {""}},
        {"only", {"only"}},
        {"caf\xC3\xA9\n\xE2\x82\xAC", {"caf\xC3\xA9", "\xE2\x82\xAC"}},
        {"ok\xFF\n", {"ok" + replacement}},
        {"\xE2\x82\n", {replacement}},
        {"\xC3\r\n", {replacement}},
        {"a\xF0\x9F\x98\n", {"a" + replacement}},
    };
    for (const auto &[body, expected] : cases) {
        // The first size passes the whole body in one call. The small ones separate "\r" from "\n"
        // and cut through multi-byte characters, which must not change the result.
        for (const std::size_t piece :
             {body.size() + 1, std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
            SCOPED_TRACE(::testing::Message()
                         << ::testing::PrintToString(body) << " in pieces of " << piece);
            const auto result = split(body, piece);
            EXPECT_EQ(result.status, LineSplitter::Status::ok);
            EXPECT_EQ(result.lines, expected);
        }
    }
}

TEST(LineSplitter, RefusesALineLongerThanEightMillionBytes) {
    const std::size_t limit = LineSplitter::maxLineBytes;
    struct Case {
        std::string name;
        std::string body;
        std::size_t linesBefore;
        LineSplitter::Status status;
    };
    // The limit counts the carriage return but not the line feed. With limit - 1 letters, "\r"
    // brings the line to exactly the limit and it passes, coming out as limit - 1 bytes; with
    // limit letters, the same "\r" makes it one too many.
    const std::vector<Case> cases{
        {"exactly the limit", "first\n" + std::string(limit, 'x') + "\nlast\n", 3,
         LineSplitter::Status::ok},
        {"the limit with its carriage return", "first\n" + std::string(limit - 1, 'x') + "\r\n", 2,
         LineSplitter::Status::ok},
        {"one byte more", "first\n" + std::string(limit + 1, 'x') + "\nlast\n", 1,
         LineSplitter::Status::lineTooLong},
        {"a carriage return counts", "first\n" + std::string(limit, 'x') + "\r\n", 1,
         LineSplitter::Status::lineTooLong},
        {"an unterminated tail", "first\n" + std::string(limit + 1, 'x'), 1,
         LineSplitter::Status::lineTooLong},
    };
    for (const auto &c : cases) {
        // Smaller pieces make the long line build up over several appends, so the limit has to
        // hold across calls and not just within one.
        for (const std::size_t piece : {std::size_t{65'536}, c.body.size()}) {
            SCOPED_TRACE(c.name + " in pieces of " + std::to_string(piece));
            const auto result = split(c.body, piece);
            EXPECT_EQ(result.status, c.status);
            // The count has to be right before front() and lines[1] are read.
            ASSERT_EQ(result.lines.size(), c.linesBefore);
            EXPECT_EQ(result.lines.front(), "first");
            if (c.status == LineSplitter::Status::ok) {
                EXPECT_EQ(result.lines[1].size(),
                          c.name == "exactly the limit" ? limit : limit - 1);
            }
        }
    }
}

struct Fed {
    std::vector<SSEEvent> events;
    std::size_t comments = 0;
};

// Without finish, an event still waiting for its blank line is left out of the result.
Fed feed(const std::vector<std::string> &lines, bool finish) {
    SSEParser parser;
    Fed out;
    for (const auto &line : lines) {
        if (auto event = parser.feed(line)) {
            out.events.push_back(std::move(*event));
        }
    }
    if (finish) {
        if (auto event = parser.finish()) {
            out.events.push_back(std::move(*event));
        }
        // The first finish must clear the pending event, or it would be delivered twice.
        EXPECT_EQ(parser.finish(), std::nullopt) << "a second finish gives nothing";
    }
    out.comments = parser.comments();
    return out;
}

TEST(SSEParser, TurnsLinesIntoEvents) {
    using std::nullopt;
    struct Case {
        std::string name;
        std::vector<std::string> lines;
        bool finish;
        std::vector<SSEEvent> events;
        std::size_t comments = 0;
    };
    const std::string bom = "\xEF\xBB\xBF";
    // A blank line dispatches an event only if a data line came before it, and data lines are
    // joined with "\n", so two empty ones give "\n". A type without data is forgotten at the blank
    // line and does not leak into the next event. Field names must match exactly, including case
    // and spaces. A byte-order mark is removed from the very first line only; later it becomes
    // part of the field name, and that line is ignored.
    const std::vector<Case> cases{
        {"typed event of two data lines",
         {"event: delta", "data: one", "data: two", ""},
         false,
         {{"delta", "one\ntwo"}}},
        {"space after the colon is optional",
         {"data:x", "", "data: x", ""},
         false,
         {{nullopt, "x"}, {nullopt, "x"}}},
        {"only one space is removed", {"data:  x", ""}, false, {{nullopt, " x"}}},
        {"a bare field name adds an empty line", {"data", ""}, false, {{nullopt, ""}}},
        {"empty data lines count", {"data:", "data:", ""}, false, {{nullopt, "\n"}}},
        {"comments yield nothing",
         {": keep-alive", ":", "data: a", ""},
         false,
         {{nullopt, "a"}},
         2},
        {"a type without data is dropped",
         {"event: ping", "", "data: a", ""},
         false,
         {{nullopt, "a"}}},
        {"the last type wins", {"event: a", "event: b", "data: x", ""}, false, {{"b", "x"}}},
        {"other fields are ignored",
         {"id: 7", "retry: 10", "Event: x", "Data: y", " data: z", "data : w", "data: kept", ""},
         false,
         {{nullopt, "kept"}}},
        {"blank lines without data yield nothing", {"", "", ""}, false, {}},
        {"values keep later colons", {"data: {\"a\":1}", ""}, false, {{nullopt, "{\"a\":1}"}}},
        {"a first-line byte-order mark is dropped", {bom + "data: a", ""}, false, {{nullopt, "a"}}},
        {"a first-line mark before a comment",
         {bom + ": hi", "data: a", ""},
         false,
         {{nullopt, "a"}},
         1},
        {"a later mark stays",
         {"", bom + "data: a", "data: " + bom + "b", ""},
         false,
         {{nullopt, bom + "b"}}},
        {"finish gives the pending event", {"data: tail"}, true, {{nullopt, "tail"}}},
        {"finish after a dispatch gives nothing more", {"data: a", ""}, true, {{nullopt, "a"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = feed(c.lines, c.finish);
        EXPECT_EQ(result.events, c.events);
        EXPECT_EQ(result.comments, c.comments);
    }
}

// The producer owns its copy of the lines, so the stream does not depend on the caller's vector.
// With failAtEnd the error comes after the last line, like a connection lost midway.
AsyncStream<std::string> linesOf(std::vector<std::string> lines, bool failAtEnd) {
    return AsyncStream<std::string>(
        [lines = std::move(lines), failAtEnd](const auto &out, std::stop_token) {
            for (const auto &line : lines) {
                out.yield(line);
            }
            if (failAtEnd) {
                throw ZorvaError::network("The connection was lost while the answer was arriving.");
            }
        });
}

TEST(CollectBody, ReadsLinesUntilTheLimitIsPassed) {
    struct Case {
        std::vector<std::string> lines;
        std::size_t limit;
        bool failAtEnd;
        std::string body;
    };
    // The length is checked after a whole line is added, so the body can exceed the limit but
    // never ends mid-line. "ab\n" is 3 bytes: a limit of 3 is not passed and "cd" is read too,
    // while a limit of 2 stops there. A stream that fails still gives the lines that arrived, and
    // the error does not reach the caller.
    const std::vector<Case> cases{
        {{"ab", "cd"}, 3, false, "ab\ncd\n"},
        {{"ab", "cd"}, 2, false, "ab\n"},
        {{"ab", "cd", "ef"}, 64'000, false, "ab\ncd\nef\n"},
        {{}, 10, false, ""},
        {{""}, 10, false, "\n"},
        {{"ab", "cd"}, 100, true, "ab\ncd\n"},
        {{}, 100, true, ""},
        {{std::string(70'000, 'e'), "never read"}, 64'000, false, std::string(70'000, 'e') + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.lines) + " limit " + std::to_string(c.limit));
        EXPECT_EQ(collectBody(linesOf(c.lines, c.failAtEnd), c.limit), c.body);
    }
}

} // namespace streamParsingTests
} // namespace
} // namespace zorva::core
