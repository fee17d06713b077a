/*
 * Checks the widget that shows a Markdown table: its cells, the text it copies, its background,
 * alignment and sizes. The tables are written as Markdown and go through the real parser, so the
 * results depend on both. Tests that need a laid-out view add it to a host and settle that before
 * reading sizes; the others build the view alone. In cells() the first row is the header and the
 * body rows follow.
 */
#include "MarkdownHost.hpp"
#include "ZorvaUI/Markdown/InlineText.hpp"
#include "ZorvaUI/Markdown/MarkdownParser.hpp"
#include "ZorvaUI/Markdown/TableBlockView.hpp"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <string>

namespace zorva::ui {
namespace {
namespace tableBlockViewTests {

using design::ColorScheme;

// The text must begin with a table. With no block at() throws, and with another kind of block
// std::get does, so a badly written table fails its test at once.
MDTable tableOf(const std::string &markdown) {
    const auto blocks = MarkdownParser::parse(markdown);
    return std::get<MDBlock::Table>(blocks.at(0).value).table;
}

TEST(TableBlockView, FillsShortRowsOnScreenButCopiesThemAsWritten) {
    // The parser fills short rows; a model row may still be short.
    MDTable table = tableOf("| A | B | C |\n|---|---|---|\n| 1 | 2 | 3 |");
    // One cell under three columns. On screen the row gets two empty cells more, but the copied
    // text ends with "4" and no tabs after it.
    table.rows.push_back({MDInlines{MDInline{MDInline::Text{"4"}}}});
    testing::MarkdownHost host;
    auto *view = host.add(
        new TableBlockView(table, MarkdownEnvironment{}, ColorScheme::light, host.frame()));
    host.settle();
    // The header and two body rows; the accessible name below counts the body rows only.
    ASSERT_EQ(view->cells().size(), 3U);
    for (const auto &row : view->cells()) {
        EXPECT_EQ(row.size(), 3U);
    }
    EXPECT_EQ(view->cells()[2][1]->document()->toPlainText(), QString());
    EXPECT_EQ(view->accessibleName(), QStringLiteral("Table, 2 rows, 3 columns"));
    EXPECT_EQ(view->tsv(), "A\tB\tC\n1\t2\t3\n4");
    EXPECT_EQ(view->copyAction()->text(), QStringLiteral("Copy table (TSV)"));
    // A known text goes in first, so the check after the copy can't pass on something already in
    // the clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    view->copyAction()->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("A\tB\tC\n1\t2\t3\n4"));

    // The header alone copies the header line alone.
    const TableBlockView headerOnly(tableOf("| A | B |\n|---|---|"), MarkdownEnvironment{});
    EXPECT_EQ(headerOnly.tsv(), "A\tB");
    EXPECT_EQ(headerOnly.accessibleName(), QStringLiteral("Table, 0 rows, 2 columns"));
}

// The grid paints its own rounded background; outside its corners the transcript shows, in
// both schemes: nothing under it is filled.
TEST(TableBlockView, OutsideItsRoundedCornersTheBackgroundShowsThrough) {
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const TableBlockView view(tableOf("| a | b |\n|---|---|\n| 1 | 2 |"), MarkdownEnvironment{},
                                  scheme);
        EXPECT_FALSE(view.autoFillBackground());
        EXPECT_FALSE(view.viewport()->autoFillBackground());
        EXPECT_FALSE(view.widget()->autoFillBackground());
        QImage image(view.widget()->size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // DrawChildren alone leaves out the window background, so what reaches the transparent
        // image is what the widgets paint themselves. A corner pixel with alpha 0 was therefore
        // left unpainted.
        view.widget()->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 0);
    }
}

TEST(TableBlockView, AlignsHeaderAndBodyCellsByColumn) {
    // The last column has no colon in its delimiter and falls back to left. The short row "| 5 |"
    // brings in filled cells, which must follow their column's alignment as well.
    const TableBlockView view(tableOf("| a | b | c | d |\n|:--|:-:|--:|---|\n| 1 | 2 | 3 | 4 |\n"
                                      "| 5 |"),
                              MarkdownEnvironment{});
    const Qt::Alignment expected[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight,
                                      Qt::AlignLeft};
    for (const auto &row : view.cells()) {
        for (std::size_t c = 0; c < 4; ++c) {
            EXPECT_EQ(row[c]->document()->begin().blockFormat().alignment(), expected[c]) << c;
        }
    }
    // Reads the font of the first piece of text in a cell, so it needs a cell that is not empty.
    const auto weight = [](const InlineText *cell) {
        return cell->document()->begin().begin().fragment().charFormat().font().weight();
    };
    EXPECT_EQ(weight(view.cells()[0][0]), QFont::DemiBold);
    EXPECT_EQ(weight(view.cells()[1][0]), QFont::Normal);
    // Table text has 0.95 of a 17 point size, which is 16.15.
    EXPECT_DOUBLE_EQ(
        view.cells()[1][0]->document()->begin().begin().fragment().charFormat().font().pointSizeF(),
        17 * 0.95);
}

TEST(TableBlockView, ColumnsKeepTheirBoundsLongTextWrapsAndWideTablesScroll) {
    const std::string longText(120, 'w');
    std::string words;
    // Sixty times five characters make a cell of 300, far more than one line of the widest column
    // holds.
    for (int i = 0; i < 60; ++i) {
        words += "word ";
    }
    testing::MarkdownHost host(ColorScheme::light, 360);
    auto *view = host.add(
        new TableBlockView(tableOf("| a | b |\n|---|---|\n| " + words + " | x |\n| y | z |"),
                           MarkdownEnvironment{}, ColorScheme::light, host.frame()));
    auto *narrow =
        host.add(new TableBlockView(tableOf("| a | b |\n|---|---|\n| 1 | 2 |"),
                                    MarkdownEnvironment{}, ColorScheme::light, host.frame()));
    host.settle();
    const InlineText *wrapped = view->cells()[1][0];
    // The long column stops at 340 and the short one takes 40. Together they need at least 380 in
    // a host 360 wide, so this table scrolls while the narrow one does not.
    EXPECT_EQ(wrapped->width(), 340);
    EXPECT_GT(wrapped->height(), 3 * view->cells()[2][0]->height());
    EXPECT_EQ(view->cells()[0][1]->width(), 40) << "a short column keeps 40 points";
    EXPECT_TRUE(view->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(narrow->horizontalScrollBar()->isVisible());
    EXPECT_EQ(narrow->height(), narrow->widget()->height());
    // At 100 the columns don't fit and the scroll bar's height is added; at 2000 no bar is needed.
    EXPECT_GT(view->heightForWidth(100), view->heightForWidth(2000));
    EXPECT_EQ(view->height(), view->widget()->height() + view->horizontalScrollBar()->height());
}

} // namespace tableBlockViewTests
} // namespace
} // namespace zorva::ui
