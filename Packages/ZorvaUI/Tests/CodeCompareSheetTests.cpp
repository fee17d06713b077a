/*
 * Follows a code comparison from Markdown to screen: fenced blocks are collected from parsed text,
 * two texts are compared by a job, and the sheet shows the resulting lines, counts and buttons.
 * The diff arrives later through linesChanged, so tests that read rows first wait for that signal,
 * usually by way of shownSheet. Rows are read from the listing's model and so reflect the
 * changes-only filter, whereas lines() and the badges cover the whole diff. Copying works from the
 * later text itself and needs no diff.
 */
#include "ZorvaDesign/Components/EmptyStateView.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaUI/Chat/CodeCompareSheet/CodeBlocks.hpp"
#include "ZorvaUI/Chat/CodeCompareSheet/CodeCompareSheet.hpp"
#include "ZorvaUI/Chat/CodeCompareSheet/CodeComparison.hpp"
#include "ZorvaUI/Chat/CodeCompareSheet/CodeDiffListing.hpp"
#include "ZorvaUI/Markdown/MarkdownParser.hpp"
#include "ZorvaUI/Markdown/Pasteboard.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"
#include "ZorvaUI/Tests/TestRunner.hpp"

#include <QAbstractButton>
#include <QAbstractItemDelegate>
#include <QApplication>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {

// GoogleTest finds this by argument-dependent lookup, so it stays outside the unnamed namespace
// below. It makes a failed comparison readable, with "(none)" for a missing language.
void PrintTo(const CodeBlockEntry &entry, std::ostream *os);
void PrintTo(const CodeBlockEntry &entry, std::ostream *os) {
    *os << entry.language.value_or("(none)") << ": " << entry.text;
}

namespace {
namespace codeCompareSheetTests {

using core::CodeDiff::Kind;
using core::CodeDiff::Line;

// appendCodeBlocks adds to the vector it is given, so the list starts empty here and holds the
// blocks of this text alone.
std::vector<CodeBlockEntry> blocksOf(const std::string &markdown) {
    std::vector<CodeBlockEntry> out;
    appendCodeBlocks(MarkdownParser::parse(markdown), out);
    return out;
}

TEST(CodeBlocks, ListsFencedBlocksDepthFirstInDocumentOrder) {
    struct Case {
        const char *name;
        std::string markdown;
        std::vector<CodeBlockEntry> expected;
    };
    // Order is that of the document, going down into quotes and lists on the way: the quote's own
    // py block comes before the sh block in the quote nested inside it. Code spans and raw HTML
    // are not fenced blocks and yield nothing.
    const std::vector<Case> cases = {
        {"one block", "```json\n{}\n```", {{"json", "{}"}}},
        {"no fence language", "```\nplain\n```", {{std::nullopt, "plain"}}},
        {"inside a quote",
         "> ```py\n> x = 1\n> ```\n>\n> > ```sh\n> > ls\n> > ```",
         {{"py", "x = 1"}, {"sh", "ls"}}},
        {"inside list items",
         "- a\n\n  ```c\n  int a;\n  ```\n- b\n  1. c\n\n     ```go\n     var c\n     ```",
         {{"c", "int a;"}, {"go", "var c"}}},
        {"code spans, headings, tables, math, html and rules are none",
         "# `h`\n\nSome `code` here.\n\n| `t` |\n|---|\n| x |\n\n$$x$$\n\n<pre>y</pre>\n\n---",
         {}},
        {"mixed order",
         "```a\n1\n```\n\n> ```b\n> 2\n> ```\n\n```c\n3\n```",
         {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(blocksOf(c.markdown), c.expected) << c.name;
    }
    const std::vector<MDBlock> single = MarkdownParser::parse("> ```x\n> y\n> ```");
    ASSERT_EQ(single.size(), 1U);
    // codeBlocks takes a single block and still descends into it: the block passed is the quote,
    // and the code is found inside.
    EXPECT_EQ(codeBlocks(single.front()), (std::vector<CodeBlockEntry>{{"x", "y"}}));
}

TEST(CodeComparison, EveryValueHasItsOwnIdentity) {
    const CodeComparison a{.old = "a", .new_ = "b", .language = "c"};
    const CodeComparison b{.old = "a", .new_ = "b", .language = "c"};
    // Both hold the same texts and language, so the id cannot be derived from the contents.
    EXPECT_NE(a.id, b.id);
}

// A sheet shown offscreen whose diff has arrived.
std::unique_ptr<CodeCompareSheet> shownSheet(std::string oldText, std::string newText) {
    auto sheet = std::make_unique<CodeCompareSheet>(testJobs(), std::move(oldText),
                                                    std::move(newText), "swift");
    sheet->resize(620, 680);
    // The spy is attached before the sheet is shown, so the signal cannot slip by unrecorded.
    QSignalSpy arrived(sheet.get(), &CodeCompareSheet::linesChanged);
    sheet->show();
    // An ASSERT cannot be used in a function that returns a value. On a timeout the test is marked
    // as failed, but the caller still gets the sheet, without its lines.
    EXPECT_TRUE(arrived.wait(10'000));
    return sheet;
}

// One row as shown. The text is what the listing displays, which can differ from the source line,
// and a number is empty on the side where the line does not exist.
struct Row {
    Kind kind;
    std::string text;
    std::optional<std::int64_t> oldNumber;
    std::optional<std::int64_t> newNumber;
    friend bool operator==(const Row &, const Row &) = default;
};

// Prints -1 for a missing number; real line numbers start at 1.
void PrintTo(const Row &row, std::ostream *os) {
    *os << static_cast<int>(row.kind) << ' ' << row.text << ' ' << row.oldNumber.value_or(-1) << ' '
        << row.newNumber.value_or(-1);
}

// Walks the model's current rows, so with the filter on it returns just the changed ones, still
// with their original line numbers.
std::vector<Row> shownRows(const CodeCompareSheet &sheet) {
    const CodeDiffRows &rows = sheet.listing()->rows();
    std::vector<Row> out;
    for (int row = 0; row < rows.rowCount(); ++row) {
        const Line &line = rows.line(row);
        out.push_back({line.kind, rows.text(row).toStdString(), line.oldNumber, line.newNumber});
    }
    return out;
}

std::string numberedLines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += "line " + std::to_string(i) + "\n";
    }
    return text;
}

TEST(CodeCompareSheet, ShowsTheDiffWithCountsAndTheEmptyState) {
    struct Case {
        const char *name;
        std::string oldText;
        std::string newText;
        std::string added;
        std::string removed;
        bool identical; // "No differences" and the toggle disabled
        std::vector<Row> rows;
    };
    // Trailing blanks and line endings do not count as changes, and an unchanged row shows the new
    // side's text, "a  " and not "a". An empty line is shown as one space. For a changed line the
    // removed row comes before the added one: b and B both carry number 3, and c stays 4 on both
    // sides.
    const std::vector<Case> cases = {
        {"trailing spaces and tabs only",
         "a\nb",
         "a  \nb\t",
         "+0 added",
         "\u22120 removed",
         true,
         {{Kind::same, "a  ", 1, 1}, {Kind::same, "b\t", 2, 2}}},
        {"line endings only",
         "a\r\nb\r\n",
         "a\nb\n",
         "+0 added",
         "\u22120 removed",
         true,
         {{Kind::same, "a", 1, 1}, {Kind::same, "b", 2, 2}}},
        {"two empty blocks", "", "", "+0 added", "\u22120 removed", false, {}},
        {"empty against three lines",
         "",
         "x\ny\nz\n",
         "+3 added",
         "\u22120 removed",
         false,
         {{Kind::added, "x", std::nullopt, 1},
          {Kind::added, "y", std::nullopt, 2},
          {Kind::added, "z", std::nullopt, 3}}},
        {"three lines against empty",
         "x\ny\nz",
         "",
         "+0 added",
         "\u22123 removed",
         false,
         {{Kind::removed, "x", 1, std::nullopt},
          {Kind::removed, "y", 2, std::nullopt},
          {Kind::removed, "z", 3, std::nullopt}}},
        {"one line changed in the middle, with an empty line",
         "a\n\nb\nc\n",
         "a\n\nB\nc\n",
         "+1 added",
         "\u22121 removed",
         false,
         {{Kind::same, "a", 1, 1},
          {Kind::same, " ", 2, 2},
          {Kind::removed, "b", 3, std::nullopt},
          {Kind::added, "B", std::nullopt, 3},
          {Kind::same, "c", 4, 4}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto sheet = shownSheet(c.oldText, c.newText);
        EXPECT_EQ(sheet->addedBadge()->text().toStdString(), c.added);
        EXPECT_EQ(sheet->removedBadge()->text().toStdString(), c.removed);
        // The toggle needs rows and at least one change. Two empty blocks have no rows, so it is
        // off there although they do not count as identical.
        EXPECT_EQ(sheet->changesOnlyToggle()->isEnabled(), !c.identical && !c.rows.empty());
        // The cast gives both branches of the conditional one pointer type. Identical texts swap
        // the listing for the empty state, yet the model still holds their rows, as the next check
        // shows.
        EXPECT_EQ(sheet->content(),
                  c.identical ? static_cast<QWidget *>(sheet->noDifferences()) : sheet->listing());
        EXPECT_EQ(shownRows(*sheet), c.rows);
    }
}

TEST(CodeCompareSheet, StartsEmptyUntilTheDiffArrives) {
    // No event loop runs between this line and the checks, so the result cannot have been
    // delivered yet.
    CodeCompareSheet sheet(testJobs(), "a", "a", std::nullopt);
    EXPECT_FALSE(sheet.hasLines());
    EXPECT_EQ(sheet.addedBadge()->text(), QStringLiteral("+0 added"));
    EXPECT_EQ(sheet.removedBadge()->text(), QStringLiteral("\u22120 removed"));
    EXPECT_FALSE(sheet.changesOnlyToggle()->isEnabled());
    EXPECT_FALSE(sheet.changesOnly());
    // The two texts are equal, but the listing stays in place: "No differences" has to wait for
    // the diff itself.
    EXPECT_EQ(sheet.content(), sheet.listing());
    EXPECT_EQ(sheet.listing()->rows().rowCount(), 0);
    // Copying needs no diff, and takes the later text exactly.
    sheet.copyButton()->click();
    EXPECT_EQ(Pasteboard::string(), std::optional<std::string>("a"));
}

TEST(CodeCompareSheet, ChangesOnlyHidesUnchangedRowsWithoutANewDiff) {
    const auto sheet = shownSheet("a\nb\nc\n", "a\nB\nc\n");
    // Created after the first diff has arrived, so a count of 0 at the end means that switching
    // the filter computed nothing new.
    QSignalSpy recomputed(sheet.get(), &CodeCompareSheet::linesChanged);
    const std::vector<Row> all = shownRows(*sheet);
    ASSERT_EQ(all.size(), 4U);
    // By the keyboard: Space on the focused toggle.
    sheet->changesOnlyToggle()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(sheet->changesOnlyToggle(), Qt::Key_Space);
    EXPECT_TRUE(sheet->changesOnly());
    // Filtering keeps the line numbers of the full diff: both rows say 2, although they are now
    // the first and second shown.
    EXPECT_EQ(shownRows(*sheet), (std::vector<Row>{{Kind::removed, "b", 2, std::nullopt},
                                                   {Kind::added, "B", std::nullopt, 2}}));
    EXPECT_EQ(sheet->addedBadge()->text(), QStringLiteral("+1 added")); // over the whole diff
    // By the mouse.
    QTest::mouseClick(sheet->changesOnlyToggle(), Qt::LeftButton);
    EXPECT_FALSE(sheet->changesOnly());
    EXPECT_EQ(shownRows(*sheet), all);
    EXPECT_EQ(recomputed.count(), 0);
    // The sheet's own lines are untouched by the filter: a, b removed, B added and c.
    EXPECT_EQ(sheet->lines().size(), 4U);

    // A later comparison is a new sheet with the switch off.
    const auto next = shownSheet("a\nb\nc\n", "a\nB\nc\n");
    EXPECT_FALSE(next->changesOnly());
    EXPECT_FALSE(next->changesOnlyToggle()->isChecked());
}

TEST(CodeCompareSheet, RowsReadAsTheirKindAndText) {
    const auto sheet = shownSheet("keep\nold", "keep\nnew");
    const CodeDiffRows &rows = sheet->listing()->rows();
    std::vector<QString> spoken;
    for (int row = 0; row < rows.rowCount(); ++row) {
        // Assistive tools read this role, so the kind must be in words; the marker sign alone
        // would not tell them.
        spoken.push_back(rows.data(rows.index(row), Qt::AccessibleTextRole).toString());
    }
    EXPECT_EQ(spoken,
              (std::vector<QString>{QStringLiteral("Unchanged: keep"),
                                    QStringLiteral("Removed: old"), QStringLiteral("Added: new")}));
    // The removed marker is the minus sign U+2212, as in the badge, and not an ASCII hyphen.
    EXPECT_EQ(CodeDiffRows::marker(Kind::removed), QStringLiteral("\u2212"));
    EXPECT_EQ(CodeDiffRows::marker(Kind::added), QStringLiteral("+"));
    EXPECT_EQ(CodeDiffRows::marker(Kind::same), QStringLiteral(" "));
}

TEST(CodeCompareSheet, CopiesTheNewTextExactlyWhenIdentical) {
    // The three trailing spaces are ignored by the comparison but must survive copying, so the
    // copy cannot be put together from normalised text.
    const auto sheet = shownSheet("x = 1\n", "x = 1   \n");
    EXPECT_EQ(sheet->content(), sheet->noDifferences());
    sheet->copyButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(sheet->copyButton(), Qt::Key_Space);
    EXPECT_EQ(Pasteboard::string(), std::optional<std::string>("x = 1   \n"));
    EXPECT_TRUE(sheet->isVisible()); // no confirmation, the sheet stays
}

TEST(CodeCompareSheet, LongLinesScrollSidewaysWithoutWrapping) {
    const std::string wide(500, 'w');
    const auto sheet = shownSheet("a\n", wide + "\n");
    // Lets pending layout run first; the viewport and scroll bar sizes are read straight after.
    QApplication::processEvents();
    CodeDiffListing &listing = *sheet->listing();
    EXPECT_GT(listing.rowSize().width(), listing.viewport()->width());
    // The row size worked out by the listing must match what the view really lays out, since the
    // paint limit in the large-input test is computed from it.
    EXPECT_EQ(listing.rowSize().height(), listing.visualRect(listing.rows().index(0)).height());
    EXPECT_GT(listing.horizontalScrollBar()->maximum(), 0);
    // A short diff's rows span the listing's whole width.
    const auto narrow = shownSheet("a", "b");
    QApplication::processEvents();
    EXPECT_EQ(narrow->listing()->rowSize().width(), narrow->listing()->viewport()->width());
}

// Forwards to the listing's own delegate and counts the rows painted.
class CountingDelegate final : public QAbstractItemDelegate {
public:
    // Keeps a reference, so the listing's delegate must outlive this object.
    explicit CountingDelegate(QAbstractItemDelegate &inner)
        : m_inner(inner) {}
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override {
        ++painted;
        m_inner.paint(painter, option, index);
    }
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const override {
        // Sizes are passed through unchanged, so counting does not alter how many rows fit.
        return m_inner.sizeHint(option, index);
    }
    // Mutable because paint is const in the base class.
    mutable int painted = 0;

private:
    QAbstractItemDelegate &m_inner;
};

TEST(CodeCompareSheet, HugeInputsPastTheLimitPaintOnlyTheRowsInView) {
    // The first 10,000 lines are the same on both sides, so a full diff would find one added line.
    // Past the limit nothing is matched, which gives 10,000 + 10,001 = 20,001 rows.
    const auto sheet = shownSheet(numberedLines(10'000), numberedLines(10'001));
    const CodeDiffRows &rows = sheet->listing()->rows();
    ASSERT_EQ(rows.rowCount(), 20'001);
    // Past the limit: every old line removed, then every new line added.
    EXPECT_EQ(rows.line(0).kind, Kind::removed);
    EXPECT_EQ(rows.line(9'999).kind, Kind::removed);
    EXPECT_EQ(rows.line(10'000).kind, Kind::added);
    EXPECT_EQ(rows.line(10'000).newNumber, 1);
    EXPECT_EQ(sheet->addedBadge()->text(), QStringLiteral("+10001 added"));

    CodeDiffListing &listing = *sheet->listing();
    // Replacing a delegate does not delete the old one, so it can be put back at the end.
    QAbstractItemDelegate *own = listing.itemDelegate();
    CountingDelegate counting(*own);
    listing.setItemDelegate(&counting);
    // The division drops a partly visible row, and the 2 allows for rows cut off at the top and
    // bottom. A viewport of 500 with rows of 18 gives 27 + 2 = 29.
    const int perView = listing.viewport()->height() / listing.rowSize().height() + 2;
    // repaint draws before it returns, so the count can be read on the next line; update would
    // merely schedule the drawing.
    listing.viewport()->repaint();
    EXPECT_GT(counting.painted, 0);
    EXPECT_LE(counting.painted, perView);
    counting.painted = 0;
    listing.verticalScrollBar()->setValue(listing.verticalScrollBar()->maximum());
    listing.viewport()->repaint();
    EXPECT_LE(counting.painted, perView);
    // Two pixels above the bottom edge lies the last row, index 20,000, so scrolling reaches the
    // true end.
    EXPECT_EQ(listing.indexAt(QPoint(10, listing.viewport()->height() - 2)).row(), 20'000);
    // The counting delegate is a local that is destroyed before the sheet, so the listing must
    // stop using it first.
    listing.setItemDelegate(own);
}

TEST(CodeCompareSheet, DoneAndEscapeCloseItsSheet) {
    for (const bool byEscape : {false, true}) {
        QWidget window;
        window.resize(800, 800);
        window.show();
        bool dismissed = false;
        auto *content = new CodeCompareSheet(testJobs(), "a", "b", std::nullopt);
        // The QPointer turns null when the sheet is destroyed, which is how the last check sees
        // that closing also deletes it.
        QPointer<ZorvaSheet> sheet = zorvaSheet(&window, content, [&] { dismissed = true; });
        QSignalSpy arrived(content, &CodeCompareSheet::linesChanged);
        // Closes the sheet after its diff has arrived, so both ways out are tried on a finished
        // sheet.
        ASSERT_TRUE(arrived.wait(10'000));
        if (byEscape) {
            QTest::keyClick(sheet, Qt::Key_Escape);
        } else {
            QTest::mouseClick(content->doneButton(), Qt::LeftButton);
        }
        EXPECT_TRUE(dismissed) << byEscape;
        // The dismissal callback has run by the time the key or click returns, but deletion comes
        // later and needs the event loop.
        EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }));
    }
}

} // namespace codeCompareSheetTests
} // namespace
} // namespace zorva::ui
