/*
 * Checks the Markdown value model on its own: blocks are built by hand and compared with the plain
 * text, column counts, equality and hashes they give. The builders text, paragraph and item wrap a
 * string in the nested aggregates, so that a case reads as its structure. The expected strings fix
 * the joiners: a newline between blocks and between items, a tab between table cells.
 */
#include "ZorvaUI/Markdown/MarkdownModel.hpp"

#include <gtest/gtest.h>

namespace zorva::ui {
namespace {
namespace markdownModelTests {

MDInline text(std::string value) {
    return {MDInline::Text{std::move(value)}};
}
MDBlock paragraph(std::string value) {
    return {MDBlock::Paragraph{{text(std::move(value))}}};
}
// The nullopt is the checkbox, so this is a plain item and not a task.
MDListItem item(std::string value) {
    return {std::nullopt, {paragraph(std::move(value))}};
}

TEST(MarkdownModel, InlinePlainText) {
    struct Case {
        MDBlock block;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{MDBlock::Paragraph{{text("a"), {MDInline::SoftBreak{}}, text("b")}}}, "a b"},
        {{MDBlock::Paragraph{{text("a"), {MDInline::LineBreak{}}, text("b")}}}, "a\nb"},
        {{MDBlock::Paragraph{{{MDInline::Link{"javascript:x", {text("here")}}}}}}, "here"},
        {{MDBlock::Paragraph{{{MDInline::Image{"a.png", ""}}}}}, ""},
        {{MDBlock::Paragraph{{{MDInline::Math{"x^2", false}}}}}, "$x^2$"},
        {{MDBlock::Paragraph{{{MDInline::Math{"x^2", true}}}}}, "$$x^2$$"},
        {{MDBlock::Math{"x^2"}}, "$$x^2$$"},
        {{MDBlock::Rule{}}, "\u2014\u2014\u2014"},
        {{MDBlock::Code{"swift", "let x = 1"}}, "let x = 1"},
        {{MDBlock::Heading{2, {{MDInline::Strong{{text("b"), {MDInline::Code{"c"}}}}}}}}, "bc"},
        {{MDBlock::Quote{{paragraph("p"), paragraph("q")}}}, "p\nq"},
        {{MDBlock::HTML{"<div>"}}, "<div>"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.block.plainText(), c.expected);
    }
}

TEST(MarkdownModel, ListPlainText) {
    const MDBlock bullets{MDBlock::List{false, 1, {item("x"), item("y")}}};
    EXPECT_EQ(bullets.plainText(), "\u2022 x\n\u2022 y");
    // Numbers count up from start, so 9 gives "9." and then "10.".
    const MDBlock numbered{MDBlock::List{true, 9, {item("x"), item("y")}}};
    EXPECT_EQ(numbered.plainText(), "9. x\n10. y");
    // The marker goes before the first paragraph alone, and the checked box leaves no trace in the
    // plain text.
    const MDBlock twoParagraphs{MDBlock::List{true, 3, {{true, {paragraph("p"), paragraph("q")}}}}};
    EXPECT_EQ(twoParagraphs.plainText(), "3. p\nq");
    const MDBlock nested{MDBlock::List{
        false, 1, {{std::nullopt, {paragraph("a"), {MDBlock::List{true, 1, {item("b")}}}}}}}};
    EXPECT_EQ(nested.plainText(), "\u2022 a\n1. b");
}

TEST(MarkdownModel, TablePlainTextAndColumns) {
    MDTable table{{MDTable::Alignment::leading},
                  {{text("A")}, {text("B")}},
                  {{{text("1")}, {text("2")}}, {{text("3")}}}};
    EXPECT_EQ(MDBlock{MDBlock::Table{table}}.plainText(), "A\tB\n1\t2\n3");
    // The widest row decides: four cells here beat the two of the header and the single alignment.
    table.rows.push_back({{}, {}, {}, {text("z")}});
    EXPECT_EQ(table.columnCount(), 4U);
    EXPECT_EQ(MDTable{}.columnCount(), 0U);
}

TEST(MarkdownModel, EqualityAndHashing) {
    const MDChunk a{0, "x", {paragraph("x")}};
    MDChunk b = a;
    EXPECT_EQ(a, b);
    // Equal values must hash alike; unequal ones may collide, so no test asks for different
    // hashes.
    EXPECT_EQ(std::hash<MDChunk>{}(a), std::hash<MDChunk>{}(b));
    b.blocks = {{MDBlock::Paragraph{{{MDInline::Emphasis{{text("x")}}}}}}};
    EXPECT_NE(a, b);
    EXPECT_NE(MDBlock{MDBlock::Rule{}}, MDBlock{MDBlock::Math{""}});
    EXPECT_NE((MDListItem{true, {}}), (MDListItem{false, {}}));
    // An absent checkbox and an unchecked one are different values.
    EXPECT_NE((MDListItem{std::nullopt, {}}), (MDListItem{false, {}}));
}

} // namespace markdownModelTests
} // namespace
} // namespace zorva::ui
