/*
 * Pins down how Markdown text becomes blocks: it is cut into chunk sources at blank lines,
 * formulas are taken out behind placeholders, and the rest is parsed to MDBlock values. The
 * MarkdownChunks tests exercise the caching parser, whose Tail carries a Resume point from which a
 * longer text can be cut. They hold cached, resumed and threaded results against a plain run of
 * the same parser instead of a written list. The remaining tests feed deep nesting, huge tables,
 * broken UTF-8 and link addresses.
 */
#include "ZorvaUI/Markdown/MarkdownParser.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zorva::ui {
namespace {
namespace markdownParserTests {

using Sources = std::vector<std::string>;

MDInline text(std::string value) {
    return {MDInline::Text{std::move(value)}};
}
MDBlock paragraph(std::string value) {
    return {MDBlock::Paragraph{{text(std::move(value))}}};
}
std::string repeated(std::string_view piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}
// Ends each block with a newline and joins them all, so a test can search for a word wherever the
// nesting put it.
std::string plainOf(const std::vector<MDBlock> &blocks) {
    std::string out;
    for (const MDBlock &block : blocks) {
        out += block.plainText();
        out += '\n';
    }
    return out;
}

// A fence closes on a bare run at least as long as the one that opened it: within four backticks a
// line of three is content, and three backticks followed by a word close nothing. Two backticks,
// or three behind four spaces, open no fence. A fence may open right under a line of text, and one
// left open keeps the blank lines at its end.
TEST(MarkdownSplit, CutsAtBlankLinesOutsideFencesAndDisplayMath) {
    struct Case {
        std::string text;
        Sources expected;
    };
    // A formula left open ends where a fence opens. In "$$\nx\n\n```\ny\n```" the blank line stays
    // with the first source, "$$\nx\n", and the fence starts the second.
    const std::vector<Case> cases = {
        {"a\n\nb\n\nc", {"a", "b", "c"}},
        {"a\n\n\n \t\n\nb\n", {"a", "b"}},
        {"  lead\n\nnext", {"  lead", "next"}},
        {"```\nx\n\ny\n```\n\nz", {"```\nx\n\ny\n```", "z"}},
        {"````\n```\n\n````  \n\nz", {"````\n```\n\n````  ", "z"}},
        {"```\n``` word\n\nstill\n```", {"```\n``` word\n\nstill\n```"}},
        {"    ```\n\nb", {"    ```", "b"}},
        {"``\n\nb", {"``", "b"}},
        {"text\n```\n\ncode", {"text\n```\n\ncode"}},
        {"a\n\n```py\nx\n\n", {"a", "```py\nx\n\n"}},
        {"$$\n\nx\n\n$$\n\nb", {"$$\n\nx\n\n$$", "b"}},
        {"$$x$$\n\nb", {"$$x$$", "b"}},
        {"\\[\n\nx\n\\]\n\nb", {"\\[\n\nx\n\\]", "b"}},
        {"$$\nx\n\n```\ny\n```", {"$$\nx\n", "```\ny\n```"}},
        {"", {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(MarkdownParser::split(c.text), c.expected) << c.text;
    }
}

// A single dollar opens math when no space follows it and closes when no space or line break comes
// before it; a digit just outside either dollar refuses the span, as in "1$x$" and "$x$2". A
// number followed by a word, "$5 a$", stays text, while "$5 + a$" is a formula. Escaped dollars
// neither open nor close, and code is skipped.
TEST(MarkdownProtectMath, AcceptsAndRefusesSpans) {
    struct Case {
        std::string text;
        std::vector<MathSpan> expected;
    };
    // Each span holds the trimmed formula, whether it is display math, and the exact source with
    // its delimiters: "$$ x $$" gives "x", true and the whole text. An opener without a partner
    // does not stop the scan, so "$$a $x$" still yields the inner x.
    const std::vector<Case> cases = {
        {"$x$", {{"x", false, "$x$"}}},
        {"\\(x\\)", {{"x", false, "\\(x\\)"}}},
        {"$$ x $$", {{"x", true, "$$ x $$"}}},
        {"\\[x\\]", {{"x", true, "\\[x\\]"}}},
        {"$$a\nb$$", {{"a\nb", true, "$$a\nb$$"}}},
        {"costs $5 and $10 today", {}},
        {"$ x$", {}},
        {"$x $", {}},
        {"1$x$", {}},
        {"$x$2", {}},
        {"$5 a$", {}},
        {"$5 + a$", {{"5 + a", false, "$5 + a$"}}},
        {"$2x+1$ and $5$", {{"2x+1", false, "$2x+1$"}, {"5", false, "$5$"}}},
        {"\\$x$", {}},
        {"$a\\$b$", {{"a\\$b", false, "$a\\$b$"}}},
        {"$a\nb$", {}},
        {"`$x$`", {}},
        {"```\n$x$\n```\n$y$", {{"y", false, "$y$"}}},
        {"$$a $x$", {{"x", false, "$x$"}}},
        {"\\(open", {}},
        // Unclosed openers by the thousand stay text, in linear time, beside a closed formula.
        {repeated("\\( \\[ ", 20'000) + "$y$", {{"y", false, "$y$"}}},
        {repeated("\\[ ", 20'000) + "\\(x\\)", {{"x", false, "\\(x\\)"}}},
    };
    for (const Case &c : cases) {
        const auto result = MarkdownParser::protectMath(c.text);
        EXPECT_EQ(result.math, c.expected) << c.text;
    }
    const auto first = MarkdownParser::protectMath("a $x$ b");
    // The formula is replaced by its index, 0, between U+E000 and U+E001. The literal is split
    // because a hex escape takes in every hex digit after it, so \x80 would swallow the 0.
    EXPECT_EQ(first.text, "a \xEE\x80\x80"
                          "0\xEE\x80\x81 b");
}

// Display math inside a paragraph splits it into separate blocks and leaves the spaces beside it
// in place, but in a heading it stays an inline with display set. Formulas found in indented code
// or a code span come out as their source. Inline HTML becomes plain text pieces, straight quotes
// and double hyphens are left as typed, and a bare www address makes no link.
TEST(MarkdownParse, BlocksFromMarkdown) {
    struct Case {
        std::string text;
        std::vector<MDBlock> expected;
    };
    // A fence's language is the first word after the backticks, so "python title=x" gives
    // "python". Image text is flattened, which turns "alt *t*" into "alt t". The parser keeps a
    // javascript: destination as written; LinkPolicy is a separate step.
    const std::vector<Case> cases = {
        {"text $$x$$ more", {paragraph("text "), {MDBlock::Math{"x"}}, paragraph(" more")}},
        {"$$x$$", {{MDBlock::Math{"x"}}}},
        {"# $$x$$", {{MDBlock::Heading{1, {{MDInline::Math{"x", true}}}}}}},
        {"```python title=x\nprint()\n```", {{MDBlock::Code{"python", "print()"}}}},
        {"```\nplain\n```", {{MDBlock::Code{std::nullopt, "plain"}}}},
        {"    a $x$ b", {{MDBlock::Code{std::nullopt, "a $x$ b"}}}},
        {"`$x$`", {{MDBlock::Paragraph{{{MDInline::Code{"$x$"}}}}}}},
        {"<div>\nhi\n</div>\n", {{MDBlock::HTML{"<div>\nhi\n</div>"}}}},
        {"a <b>c</b>", {{MDBlock::Paragraph{{text("a "), text("<b>"), text("c"), text("</b>")}}}}},
        {"\"quotes\" -- here", {paragraph("\"quotes\" -- here")}},
        {"see www.example.com", {paragraph("see www.example.com")}},
        {"---", {{MDBlock::Rule{}}}},
        {"~~x~~", {{MDBlock::Paragraph{{{MDInline::Strikethrough{{text("x")}}}}}}}},
        {"[here](javascript:alert(1))",
         {{MDBlock::Paragraph{{{MDInline::Link{"javascript:alert(1)", {text("here")}}}}}}}},
        {"![alt *t*](a.png)", {{MDBlock::Paragraph{{{MDInline::Image{"a.png", "alt t"}}}}}}},
        {"> q", {{MDBlock::Quote{{paragraph("q")}}}}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(MarkdownParser::parse(c.text), c.expected) << c.text;
    }
}

TEST(MarkdownParse, ListsTasksAndTables) {
    // The change from numbers to bullets ends the first list, so the text gives two blocks.
    const auto lists = MarkdownParser::parse("3. a\n4. b\n\n- [x] done\n- [ ] open\n- plain");
    ASSERT_EQ(lists.size(), 2U);
    const auto &ordered = std::get<MDBlock::List>(lists[0].value);
    EXPECT_TRUE(ordered.ordered);
    EXPECT_EQ(ordered.start, 3);
    const auto &tasks = std::get<MDBlock::List>(lists[1].value);
    ASSERT_EQ(tasks.items.size(), 3U);
    EXPECT_EQ(tasks.items[0].checkbox, true);
    EXPECT_EQ(tasks.items[1].checkbox, false);
    EXPECT_EQ(tasks.items[2].checkbox, std::nullopt);

    MarkdownParser parser(100);
    // The blank line puts the items in different chunks, each parsed alone. The second list
    // therefore starts at the 7 written there, not at the 4 that would follow 3 in one list.
    const auto split = parser.chunks("3. a\n\n7. b");
    ASSERT_EQ(split.size(), 2U);
    EXPECT_EQ(std::get<MDBlock::List>(split[1].blocks[0].value).start, 7);

    const auto tables = MarkdownParser::parse("|a|b|c|d|\n|:--|:-:|--:|---|\n|1|$x|y$|\n");
    ASSERT_EQ(tables.size(), 1U);
    const MDTable &table = std::get<MDBlock::Table>(tables[0].value).table;
    using A = MDTable::Alignment;
    // A delimiter cell without colons, the fourth one, counts as leading.
    EXPECT_EQ(table.alignments, (std::vector<A>{A::leading, A::center, A::trailing, A::leading}));
    ASSERT_EQ(table.rows.size(), 1U);
    // The pipe inside the formula must not cut the cell, so the row holds "1" and x|y. It is two
    // cells short of the header, which still sets the column count of 4.
    EXPECT_EQ(table.rows[0][1], (MDInlines{{MDInline::Math{"x|y", false}}}));
    EXPECT_EQ(table.columnCount(), 4U);
}

TEST(MarkdownParse, PlaceholderShapedTextIsReadOrDropped) {
    // The source itself contains a placeholder for index 0. As $x$ is formula 0, the placeholder
    // reads as that formula and x shows twice.
    const std::string present = "$x$ \xEE\x80\x80"
                                "0\xEE\x80\x81";
    EXPECT_EQ(MarkdownParser::parse(present),
              (std::vector<MDBlock>{{MDBlock::Paragraph{
                  {{MDInline::Math{"x", false}}, text(" "), {MDInline::Math{"x", false}}}}}}));
    // There is no formula 7, so that placeholder is dropped and leaves two text pieces around the
    // gap. A lone U+E000 without an index and a closing mark stays in the text.
    const std::string absent = "a\xEE\x80\x80"
                               "7\xEE\x80\x81"
                               "b \xEE\x80\x80 c";
    EXPECT_EQ(MarkdownParser::parse(absent),
              (std::vector<MDBlock>{{MDBlock::Paragraph{{text("a"), text("b \xEE\x80\x80 c")}}}}));
}

TEST(MarkdownChunks, StreamingServesEarlierChunksFromTheCache) {
    MarkdownParser parser(100);
    // The fence is left open, so both newlines at the end belong to the third chunk and become
    // code once more text arrives.
    const std::string head = "first\n\nsecond\n\n```swift\nlet a = 1\n\n";
    const auto before = parser.chunks(head);
    ASSERT_EQ(before.size(), 3U);
    EXPECT_EQ(before[2].id, 2);
    EXPECT_EQ(before[2].source, "```swift\nlet a = 1\n\n");
    EXPECT_EQ(parser.cachedCount(), 3U);
    const auto after = parser.chunks(head + "let b = 2");
    EXPECT_EQ(parser.cachedCount(), 4U); // only the grown last chunk was parsed
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(std::get<MDBlock::Code>(after[2].blocks[0].value).text, "let a = 1\n\nlet b = 2");
}

// A text cut again from the resume point of a shorter text it extends gives the tail of a full
// cut: over a streamed answer with fences, formulas (one a fence opens inside), a table, a list
// and text outside ASCII, from earlier cuts to every later one.
TEST(MarkdownChunks, CuttingFromAResumePointEqualsAFullCut) {
    const std::string answer =
        "# Plan \xC3\xA9t\xC3\xA9 \xE2\x9C\x93\n\nIntro with $x^2$ and **bold**.\n\n"
        "```cpp\nint f() {\n\n    return 1;\n}\n```\n\n"
        "| a | b |\n|:-|-:|\n| 1 | \xF0\x9D\x9B\xBC |\n\n- one\n- two\n\n  more of two\n\n"
        "$$\n\\sum_k k\n\n$$\n\n$$\nx\n\n```\ny\n```\n\nafter\n\n\\[\n\na\n\\]\n\nend";
    MarkdownParser parser(6000);
    // Entry n holds the full cut of the first n bytes, so its resume point is what a refresh at
    // that length would have left behind.
    std::vector<MarkdownParser::Tail> cuts;
    for (std::size_t cut = 0; cut <= answer.size(); ++cut) {
        const std::string text = answer.substr(0, cut);
        // Offset 0 with id 0 cuts the whole text, so this must equal the plain call and can serve
        // as the reference below.
        MarkdownParser::Tail full = parser.chunks(text, 0, 0);
        ASSERT_EQ(full.chunks, parser.chunks(text)) << cut;
        // From the refresh just before, and from every fifth one before that.
        for (std::size_t earlier = cut; earlier-- > 0;) {
            // At cut 12, for example, the earlier cuts tried are 11, 10, 5 and 0.
            if (earlier + 1 != cut && earlier % 5 != 0) {
                continue;
            }
            // This reference into cuts stays valid because the vector grows only after the inner
            // loop is done.
            const std::optional<MarkdownParser::Resume> &resume = cuts[earlier].resume;
            if (!resume) {
                continue;
            }
            const MarkdownParser::Tail tail = parser.chunks(text, resume->offset, resume->id);
            // The id is the number of chunks before the resume point, so it doubles as the index
            // in the full list where the tail must begin.
            const auto first = static_cast<std::size_t>(resume->id);
            ASSERT_LE(first, full.chunks.size()) << earlier << " " << cut;
            ASSERT_EQ(tail.chunks,
                      std::vector<MDChunk>(full.chunks.begin() + resume->id, full.chunks.end()))
                << earlier << " " << cut;
            // The resume points must agree too, or a chain of refreshes, each starting from the
            // last, would drift away from a full cut.
            ASSERT_EQ(tail.resume, full.resume) << earlier << " " << cut;
        }
        cuts.push_back(std::move(full));
    }
    // Mid-character cuts need repair and give no resume point; whole ones give one.
    EXPECT_FALSE(cuts[answer.find("\xE2\x9C\x93") + 1].resume);
    // The check mark takes three bytes: one byte in, the text ends inside it; three bytes in, it
    // is whole.
    EXPECT_TRUE(cuts[answer.find("\xE2\x9C\x93") + 3].resume);
    // A fence opened inside a formula starts no fresh chunk: the resume stays before it.
    const std::size_t fence = answer.find("```\ny");
    // Five bytes past the start of the fence take in its three backticks, the newline and the y,
    // so the fence is already open at this cut.
    const std::optional<MarkdownParser::Resume> inside = cuts[fence + 5].resume;
    ASSERT_TRUE(inside);
    EXPECT_LT(inside->offset, fence);
}

TEST(MarkdownChunks, EvictsFirstStoredQuarterPastCapacityAndBytes) {
    // A quarter of 8 is 2, so the ninth key takes the count from 9 down to 7.
    MarkdownParser parser(8);
    for (int i = 0; i < 9; ++i) {
        (void)parser.chunks("p" + std::to_string(i));
    }
    EXPECT_EQ(parser.cachedCount(), 7U); // 9 keys, the oldest 2 evicted
    (void)parser.chunks("p8");
    // The newest key survived the eviction, so asking for it again is a hit that stores nothing.
    EXPECT_EQ(parser.cachedCount(), 7U);

    // A quarter of 3 rounds down to 0, which is why a cache this small grows past its capacity.
    MarkdownParser tiny(3);
    for (int i = 0; i < 20; ++i) {
        (void)tiny.chunks("q" + std::to_string(i));
    }
    EXPECT_EQ(tiny.cachedCount(), 20U); // below 4 nothing is evicted

    // Thirty sources of a little over 10 KiB come to about 300 KiB against a budget of 64 KiB,
    // while 30 entries are far below 6000. Only the byte limit can cause an eviction here.
    MarkdownParser budget(6000, 64 * 1024);
    const std::string big(10 * 1024, 'x');
    for (int i = 0; i < 30; ++i) {
        (void)budget.chunks(big + std::to_string(i));
    }
    EXPECT_LE(budget.cachedBytes(), 64U * 1024U);
    EXPECT_GE(budget.cachedCount(), 1U);
    EXPECT_LT(budget.cachedCount(), 30U);

    // Cleared, the cache counts from nothing and evicts only what was stored since.
    parser.clearCache();
    EXPECT_EQ(parser.cachedCount(), 0U);
    EXPECT_EQ(parser.cachedBytes(), 0U);
    for (int i = 0; i < 9; ++i) {
        (void)parser.chunks("r" + std::to_string(i));
    }
    // Nine new keys end at 7 just as the first nine did. If the cleared keys still stood in the
    // eviction order, removals would be spent on entries already gone.
    EXPECT_EQ(parser.cachedCount(), 7U);
    EXPECT_GT(parser.cachedBytes(), 0U);
}

// One answer streamed by several threads at once, each from its own point and at its own step,
// into a parser whose cache evicts by count and by bytes all along: the same sources are looked
// up, parsed, stored and evicted at the same time. Every refresh equals a lone parser's.
TEST(MarkdownChunks, StreamsOfOneAnswerAgreeAcrossThreads) {
    std::string answer;
    for (int i = 0; i < 6; ++i) {
        const std::string n = std::to_string(i);
        answer += "## Part " + n + "\n\nThe rate $r_" + n +
                  " = \\frac{a}{b}$ holds, **see** [notes](" + "https://example.com/" + n +
                  ").\n\n$$\n\\sum_{k=1}^{" + n + "} k\n$$\n\n" + "- item `x" + n +
                  "`\n  - [ ] nested\n\n```cpp\nint f() {\n\n    return " + n +
                  ";\n}\n```\n\n| a | b |\n|:-|-:|\n| " + n + " | $y$ |\n\n> quoted " + n + "\n\n";
    }
    std::vector<std::size_t> cuts;
    // Steps of 29 bytes make the cuts fall inside fences, formulas, links and tables alike. The
    // loop stops short of the full length, which is added after it.
    for (std::size_t cut = 1; cut < answer.size(); cut += 29) {
        cuts.push_back(cut);
    }
    cuts.push_back(answer.size());
    MarkdownParser lone(6000);
    std::vector<std::vector<MDChunk>> expected;
    for (const std::size_t cut : cuts) {
        expected.push_back(lone.chunks(answer.substr(0, cut)));
    }

    // Room for 8 entries and 4096 bytes is too little for the whole answer, so the threads keep
    // evicting sources that others are about to ask for.
    MarkdownParser parser(8, 4096);
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            // Starting points are 0, 1 or 2; even threads take every cut and odd ones every second
            // cut, so neighbours soon ask for different lengths.
            for (std::size_t i = t % 3; i < cuts.size(); i += 1 + t % 2) {
                EXPECT_EQ(parser.chunks(answer.substr(0, cuts[i])), expected[i]) << cuts[i];
            }
        });
    }
    // Destroying a jthread joins it, so the count below is read after the last worker has
    // finished.
    threads.clear();
    EXPECT_LE(parser.cachedCount(), 8U);
}

TEST(MarkdownChunks, ConcurrentCallersOverOverlappingTexts) {
    MarkdownParser parser(16);
    // Declared after the parser, the threads are destroyed and joined first, so the reference they
    // capture outlives them.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&parser, t] {
            std::string text;
            for (int i = 0; i < 40; ++i) {
                // The number wraps at 10, so the threads share ten sources, and a text of more
                // than ten lines repeats some. Repeats still count as chunks of their own: i + 1
                // of them after step i.
                text += "line " + std::to_string((i + t) % 10) + " $x$\n\n";
                const auto chunks = parser.chunks(text);
                ASSERT_EQ(chunks.size(), static_cast<std::size_t>(i + 1));
            }
        });
    }
}

// Each input nests far deeper than any real document. The tests ask that the text survives
// somewhere in the result and say nothing about how many levels are kept.
TEST(MarkdownParse, BoundsNestingWithoutLosingText) {
    const std::string lists = std::string(20000, '>') + " deep";
    const auto quoted = MarkdownParser::parse(lists);
    EXPECT_NE(plainOf(quoted).find("deep"), std::string::npos);

    std::string bullets;
    for (int i = 0; i < 3000; ++i) {
        // Item i is indented by 2 * i spaces, which places it inside the item before it, down to
        // i2999.
        bullets +=
            std::string(static_cast<std::size_t>(i) * 2, ' ') + "- i" + std::to_string(i) + "\n";
    }
    const std::string plain = plainOf(MarkdownParser::parse(bullets));
    EXPECT_NE(plain.find("i2999"), std::string::npos);
    EXPECT_NE(plain.find("i40"), std::string::npos);

    const std::string stars = std::string(30000, '*') + "x" + std::string(30000, '*');
    const std::string strong = plainOf(MarkdownParser::parse(stars));
    EXPECT_NE(strong.find('x'), std::string::npos);
}

// Each large table must come back as some other block, judged by its cell count: 2000 columns by
// 200 short rows is 400,000 cells, and 2 columns by 60,000 rows is 120,000.
TEST(MarkdownParse, OversizedTablesShowAsText) {
    std::string wide = "|";
    for (int i = 0; i < 2000; ++i) {
        wide += "a|";
    }
    wide += "\n|";
    for (int i = 0; i < 2000; ++i) {
        wide += "-|";
    }
    wide += "\n";
    for (int i = 0; i < 200; ++i) {
        wide += "x\n";
    }
    const auto blocks = MarkdownParser::parse(wide);
    ASSERT_FALSE(blocks.empty());
    EXPECT_FALSE(std::holds_alternative<MDBlock::Table>(blocks[0].value));

    std::string tall = "|a|b|\n|-|-|\n";
    for (int i = 0; i < 60000; ++i) {
        tall += "|1|2|\n";
    }
    const auto tallBlocks = MarkdownParser::parse(tall);
    ASSERT_FALSE(tallBlocks.empty());
    EXPECT_FALSE(std::holds_alternative<MDBlock::Table>(tallBlocks[0].value));

    // Rows without pipes still take the header's width: 128 columns over 902 lines.
    std::string padded = "|";
    for (int i = 0; i < 126; ++i) {
        padded += "a|";
    }
    padded += "\n|";
    for (int i = 0; i < 126; ++i) {
        padded += "-|";
    }
    padded += "\n";
    for (int i = 0; i < 900; ++i) {
        padded += "x\n";
    }
    const auto paddedBlocks = MarkdownParser::parse(padded);
    ASSERT_FALSE(paddedBlocks.empty());
    EXPECT_FALSE(std::holds_alternative<MDBlock::Table>(paddedBlocks[0].value));

    // Small tables with a short row, or with rows that have no pipes, stay tables. So size is what
    // turns the ones above into text, not the missing cells.
    const auto small = MarkdownParser::parse("|a|b|\n|-|-|\n|1|\n");
    ASSERT_EQ(small.size(), 1U);
    EXPECT_TRUE(std::holds_alternative<MDBlock::Table>(small[0].value));
    const auto smallPadded = MarkdownParser::parse("|a|b|\n|-|-|\nx\ny\n");
    ASSERT_EQ(smallPadded.size(), 1U);
    EXPECT_TRUE(std::holds_alternative<MDBlock::Table>(smallPadded[0].value));
}

TEST(MarkdownParse, RepairsIllFormedUTF8AndNUL) {
    // The NUL is added as a char, because a literal converted to std::string would end at it.
    const std::string bad = std::string("a\xFF") + '\0' + "b";
    MarkdownParser parser(10);
    const auto chunks = parser.chunks(bad);
    ASSERT_EQ(chunks.size(), 1U);
    // The stray byte and the NUL each become one U+FFFD. The literal is split since b is a hex
    // digit and would join the escape before it.
    EXPECT_EQ(chunks[0].source, "a\xEF\xBF\xBD\xEF\xBF\xBD"
                                "b");
    EXPECT_EQ(MarkdownParser::parse(bad), std::vector<MDBlock>{paragraph(chunks[0].source)});
}

TEST(LinkPolicy, AllowsWebAndMailAddressesOnly) {
    struct Case {
        std::string raw;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"https://example.com/a", true},
        {" \thttp://example.com\t ", true},
        {"HTTPS://example.com", true},
        {"mailto:a@example.com", true},
        {"https://example.com/caf\xC3\xA9 page", true},
        {"https:///path", false},
        {"http:", false},
        {"/relative", false},
        {"#fragment", false},
        {"file:///etc/passwd", false},
        {"data:text/html,x", false},
        {"javascript:alert(1)", false},
        {"zorva://x", false},
        {"\nhttps://example.com", false},
        {"", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(LinkPolicy::safeURL(c.raw).has_value(), c.allowed) << c.raw;
    }
}

} // namespace markdownParserTests
} // namespace
} // namespace zorva::ui
