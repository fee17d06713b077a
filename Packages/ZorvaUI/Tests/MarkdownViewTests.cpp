/*
 * Checks the Markdown widgets by what they show: sizes, places, text, colours and pixels. Most
 * tests put a MarkdownView in a testing::MarkdownHost, set a text, settle the layout and then
 * inspect the chunk views, which hold the block views and their text widgets. The streaming tests
 * call setText repeatedly with a longer text, compare the result with a fresh view of the same
 * text, and check that the widget pointers stay the same. Helpers such as texts, markers and
 * structure reduce a widget tree to plain values that can be compared.
 */
#include "MarkdownHost.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaUI/Markdown/BlockView.hpp"
#include "ZorvaUI/Markdown/ChunkView.hpp"
#include "ZorvaUI/Markdown/CodeBlockView.hpp"
#include "ZorvaUI/Markdown/InlineText.hpp"
#include "ZorvaUI/Markdown/MarkdownView.hpp"
#include "ZorvaUI/Markdown/Math/MathBlockView.hpp"
#include "ZorvaUI/Markdown/TableBlockView.hpp"

#include <QAbstractTextDocumentLayout>
#include <QBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace zorva::ui {
namespace {
namespace markdownViewTests {

using design::ColorScheme;
using design::ZorvaColor;

// The search covers all levels below the root, so texts inside quotes, lists and tables are
// included, not just direct children.
std::vector<InlineText *> texts(const QWidget &root) {
    const QList<InlineText *> found = root.findChildren<InlineText *>();
    return {found.begin(), found.end()};
}

// Needs a document whose first block has text, as an empty block has no fragment to read a format
// from.
QTextCharFormat firstFormat(const QTextDocument &document) {
    return document.begin().begin().fragment().charFormat();
}

struct Marker {
    QString name;
    int width;
};

// Markers are found by their object name; the accessible name tells a number, a bullet and a
// checkbox apart.
std::vector<Marker> markers(const QWidget &root) {
    std::vector<Marker> out;
    for (const QWidget *widget : root.findChildren<QWidget *>(QStringLiteral("list-marker"))) {
        out.push_back({widget->accessibleName(), widget->width()});
    }
    return out;
}

TEST(MarkdownView, EmptyTextShowsNothing) {
    testing::MarkdownHost host;
    auto *view = host.add(new MarkdownView({}, host.frame()));
    view->setText("");
    host.settle();
    EXPECT_TRUE(view->chunkViews().empty());
    // At most 0 accepts an empty layout as well as the -1 by which Qt says a widget has no height
    // for a width.
    EXPECT_LE(view->heightForWidth(400), 0);
}

TEST(MarkdownView, SettingTextKeepsEveryUnchangedChunkView) {
    testing::MarkdownHost host;
    auto *view = host.add(new MarkdownView({}, host.frame()));
    view->setText("One.\n\n```\nlet x = 1\n```\n\nThree");
    host.settle();
    ASSERT_EQ(view->chunkViews().size(), 3U);
    const std::vector<ChunkView *> before = view->chunkViews();
    auto *code = before[1]->findChild<CodeBlockView *>();
    ASSERT_NE(code, nullptr);
    // Wrapping lives in the widget and not in the text, so it would be lost if a refresh rebuilt
    // the block.
    code->setWrap(true);

    // A streaming answer grows its last chunk in place, then starts a new one.
    view->setText("One.\n\n```\nlet x = 1\n```\n\nThree and");
    EXPECT_EQ(view->chunkViews()[0], before[0]);
    EXPECT_EQ(view->chunkViews()[1], before[1]);
    // The last chunk's source has changed, yet its view must be the same object with the new chunk
    // in it.
    EXPECT_EQ(view->chunkViews()[2], before[2]);
    EXPECT_EQ(view->chunkViews()[2]->chunk().source, "Three and");
    EXPECT_TRUE(code->wrap());
    view->setText("One.\n\n```\nlet x = 1\n```\n\nThree and\n\nFour");
    ASSERT_EQ(view->chunkViews().size(), 4U);
    EXPECT_EQ(view->chunkViews()[1], before[1]);
    EXPECT_EQ(view->chunkViews()[3]->chunk().source, "Four");

    // An edit inside a chunk rebuilds that one; a shorter text drops the rest.
    view->setText("One!\n\n```\nlet x = 1\n```");
    ASSERT_EQ(view->chunkViews().size(), 2U);
    // "One!" does not continue "One.", so this view cannot grow in place and is replaced.
    EXPECT_NE(view->chunkViews()[0], before[0]);
    EXPECT_EQ(view->chunkViews()[1], before[1]);
    host.settle();
    EXPECT_GT(view->height(), 0);
}

// Whether `widget` is or lies in the browser a selection puts over a text.
bool inBrowser(const QWidget *widget, const QWidget &root) {
    // The walk ends at the root, so a browser above the root does not count.
    for (const QWidget *at = widget; at != nullptr && at != &root; at = at->parentWidget()) {
        if (qobject_cast<const QTextBrowser *>(at) != nullptr) {
            return true;
        }
    }
    return false;
}

// Every widget under a view by kind and place, in order; a selection's browser is no part of it.
std::vector<std::pair<std::string, QRect>> structure(const QWidget &root) {
    std::vector<std::pair<std::string, QRect>> out;
    for (const QWidget *widget : root.findChildren<QWidget *>()) {
        // isVisibleTo asks whether the widget would show if the root did, so the answer does not
        // depend on the host being on screen.
        if (widget->isVisibleTo(&root) && !inBrowser(widget, root)) {
            // Places are taken relative to the root, which lets two trees be compared even if the
            // widgets between are arranged differently.
            out.emplace_back(widget->metaObject()->className(),
                             QRect(widget->mapTo(&root, QPoint(0, 0)), widget->size()));
        }
    }
    return out;
}

// An answer streamed in refreshes cut at every byte (inside a fence, a table, a list, formulas
// and multi-byte characters) shows after each one what a view given the whole text at once
// shows: the same chunks, widgets and places, the same height, and the same pixels.
TEST(MarkdownView, AStreamedAnswerEqualsAFreshRenderAfterEveryRefresh) {
    const std::string answer =
        "# Plan \xC3\xA9t\xC3\xA9 \xE2\x9C\x93\n\nIntro with $x^2$ and **bold** words that wrap "
        "over the line.\n\n```cpp\nint f() {\n\n    return 1; // \xF0\x9D\x9B\xBC\n}\n```\n\n"
        "| a | b |\n|:-|-:|\n| 1 | \xF0\x9D\x9B\xBC |\n| 2 | x |\n\n- one\n- two\n\n  more of "
        "two\n  1. nested\n\n$$\n\\frac{a}{b}\n\n$$\n\n> quoted\n\n$$\nx\n\n```\ny\n```\n\n"
        "end";
    constexpr int width = 380;
    testing::MarkdownHost host(ColorScheme::light, width);
    auto *streamed = host.add(new MarkdownView({}, host.frame()));
    for (std::size_t cut = 1; cut <= answer.size(); ++cut) {
        // Some cuts end inside a character; both views get the same broken bytes and must repair
        // them alike.
        const std::string text = answer.substr(0, cut);
        streamed->setText(text);
        // A code block grown in place settles one posted layout request per level.
        for (int i = 0; i < 3; ++i) {
            host.settle();
        }
        // A new host for each cut keeps the reference free of anything an earlier text left
        // behind.
        testing::MarkdownHost freshHost(ColorScheme::light, width);
        auto *fresh = freshHost.add(new MarkdownView({}, freshHost.frame()));
        fresh->setText(text);
        freshHost.settle();

        ASSERT_EQ(streamed->chunkViews().size(), fresh->chunkViews().size()) << cut;
        for (std::size_t i = 0; i < fresh->chunkViews().size(); ++i) {
            ASSERT_EQ(streamed->chunkViews()[i]->chunk(), fresh->chunkViews()[i]->chunk())
                << cut << " " << i;
        }
        // The height the view would ask for and the size it really has are checked separately,
        // since a stale layout can get one right and the other wrong.
        ASSERT_EQ(streamed->heightForWidth(width), fresh->heightForWidth(width)) << cut;
        ASSERT_EQ(streamed->size(), fresh->size()) << cut;
        ASSERT_EQ(structure(*streamed), structure(*fresh)) << cut;
        // Pixels are compared at every sixteenth cut and at the last one; the checks above run at
        // each cut.
        if (cut % 16 == 0 || cut == answer.size()) {
            ASSERT_EQ(streamed->grab().toImage(), fresh->grab().toImage()) << cut;
        }
    }
}

// A long answer's chunks, streamed past several groups of chunk widgets and then edited near
// its start, stack 10 apart in one column as a fresh view of the same text does.
TEST(MarkdownView, ALongAnswerStacksItsChunksAcrossGroupsAsAFreshRender) {
    constexpr int width = 360;
    testing::MarkdownHost host(ColorScheme::light, width);
    auto *streamed = host.add(new MarkdownView({}, host.frame()));
    std::string text;
    // An ASSERT that fails in here returns from the lambda alone, so the test goes on to its next
    // step.
    const auto check = [&](const std::string &shown) {
        testing::MarkdownHost freshHost(ColorScheme::light, width);
        auto *fresh = freshHost.add(new MarkdownView({}, freshHost.frame()));
        fresh->setText(shown);
        freshHost.settle();
        const std::vector<ChunkView *> &chunks = streamed->chunkViews();
        ASSERT_EQ(chunks.size(), fresh->chunkViews().size());
        for (std::size_t i = 1; i < chunks.size(); ++i) {
            // Chunk views sit inside group widgets, so y() alone would be relative to the group.
            // Mapping the point at the chunk's height gives the first row below it, and the next
            // chunk starts 10 further down.
            ASSERT_EQ(chunks[i]->mapTo(streamed, QPoint(0, 0)).y(),
                      chunks[i - 1]->mapTo(streamed, QPoint(0, chunks[i - 1]->height())).y() + 10)
                << i;
        }
        // No gap follows the last chunk: its lower edge is the view's own.
        EXPECT_EQ(chunks.back()->mapTo(streamed, QPoint(0, chunks.back()->height())).y(),
                  streamed->height());
        EXPECT_EQ(streamed->height(), streamed->heightForWidth(width));
        // A chunk rebuilt in place is its parent's last child: compared in order of place.
        const auto placed = [](const QWidget &root) {
            auto widgets = structure(root);
            // Sorts by top edge and then by height; the stable sort leaves widgets that tie on
            // both in tree order.
            std::stable_sort(widgets.begin(), widgets.end(), [](const auto &a, const auto &b) {
                return std::pair(a.second.y(), a.second.height()) <
                       std::pair(b.second.y(), b.second.height());
            });
            return widgets;
        };
        EXPECT_EQ(placed(*streamed), placed(*fresh));
        EXPECT_EQ(streamed->grab().toImage(), fresh->grab().toImage());
    };
    for (int i = 0; i < 75; ++i) {
        text += "Paragraph " + std::to_string(i) +
                (i % 7 == 0 ? " that runs on long enough "
                              "to wrap over a second line"
                            : "") +
                ".\n\n";
        streamed->setText(text);
        host.settle();
        // These steps have 21, 41 and 75 chunks in the view.
        if (i == 20 || i == 40 || i == 74) {
            SCOPED_TRACE(i);
            check(text);
        }
    }
    // An edit in the first group moves every chunk after it; a shorter text drops groups.
    text.replace(text.find("Paragraph 3."), 12, "Paragraph three, now long enough to wrap once.");
    streamed->setText(text);
    host.settle();
    check(text);
    // Cuts just before number 30, which leaves paragraphs 0 to 29.
    text.resize(text.find("Paragraph 30"));
    streamed->setText(text);
    host.settle();
    check(text);
}

// Each character of a document with its colour.
std::vector<std::pair<QChar, QRgb>> colouredCharacters(const QTextDocument &document) {
    std::vector<std::pair<QChar, QRgb>> out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QRgb colour = fragment.charFormat().foreground().color().rgba();
            for (const QChar c : fragment.text()) {
                out.emplace_back(c, colour);
            }
        }
        // A newline with colour 0 marks the end of each block, so the same characters broken into
        // lines differently do not compare equal.
        out.emplace_back(QChar(u'\n'), 0);
    }
    return out;
}

TEST(MarkdownView, AGrowingCodeBlockKeepsItsWidgetAndColoursAsAFreshBuild) {
    testing::MarkdownHost host;
    auto *view = host.add(new MarkdownView({}, host.frame()));
    // A keyword typed across refreshes, a comment over lines, text outside ASCII, a long line.
    const std::string code = "int main() {\n    /* note é ✓ 𝛼\n       more */ return 0;\n"
                             "    auto s = \"" +
                             std::string(120, 'x') + "\"; // done\n}\n";
    const std::string fence = "```cpp\n";
    // Begins with "in", the first two letters of int, so the keyword is completed by the next
    // refresh.
    view->setText(fence + code.substr(0, 2));
    host.settle();
    ASSERT_EQ(view->chunkViews().size(), 1U);
    ChunkView *const chunk = view->chunkViews()[0];
    auto *const block = chunk->findChild<CodeBlockView *>();
    ASSERT_NE(block, nullptr);
    // Wrapping and the copied mark are set once, up here; finding them again half-way shows that
    // the block was kept and its state was not reset.
    block->setWrap(true);
    block->copy();

    for (std::size_t fed = 3; fed <= code.size(); ++fed) {
        // code[fed] is the first byte left out. If its top two bits are 10 it continues a UTF-8
        // character, and a cut here would split that character.
        if (fed < code.size() && (static_cast<unsigned char>(code[fed]) & 0xC0U) == 0x80U) {
            continue; // mid-character
        }
        view->setText(fence + code.substr(0, fed));
        ASSERT_EQ(view->chunkViews().size(), 1U);
        ASSERT_EQ(view->chunkViews()[0], chunk) << fed;
        ASSERT_EQ(chunk->findChild<CodeBlockView *>(), block) << fed;
        // The half-way point lies in the run of x, where every cut is between characters, so this
        // step cannot be skipped by the check above.
        if (fed == code.size() / 2) {
            EXPECT_TRUE(block->wrap());
            EXPECT_TRUE(block->copied());
            block->setWrap(false);
        }
        // The fresh block gets the code that the grown one reports, so the comparison is about
        // colouring and layout and not about how the text was parsed.
        const CodeBlockView fresh(std::string("cpp"), block->code(), view->environment(),
                                  ColorScheme::light);
        ASSERT_EQ(colouredCharacters(*block->codeText()->document()),
                  colouredCharacters(*fresh.codeText()->document()))
            << fed;
        // The fresh block never had wrapping turned on, so sizes can match only after the grown
        // one has it turned off.
        if (fed > code.size() / 2) {
            EXPECT_EQ(block->codeText()->idealWidth(), fresh.codeText()->idealWidth()) << fed;
            EXPECT_EQ(block->codeText()->heightForWidth(300), fresh.codeText()->heightForWidth(300))
                << fed;
        }
    }
    // The newline that ends the code is not shown as an empty last line.
    EXPECT_EQ(block->codeText()->toPlainText(), QString::fromStdString(code).chopped(1));
    EXPECT_FALSE(block->wrap());
    host.settle();
    EXPECT_GE(block->height(), block->codeText()->heightForWidth(300));

    // Another language is another block.
    view->setText("```python\n" + code);
    // The code is the same and the language alone differs, which must be enough to replace the
    // widget.
    EXPECT_NE(view->chunkViews()[0]->findChild<CodeBlockView *>(), block);
}

// A chunk that only goes on grows in place, a refresh a word or a line: its paragraph's text,
// a list's last item and items after it, a quote's lines, blocks after a paragraph. Its chunk
// view and every text view shown before stay, a selection in the text stays, and after each
// refresh it shows what a view given the whole text at once shows.
TEST(MarkdownView, AChunkThatGoesOnGrowsInPlaceAsAFreshRender) {
    struct Case {
        const char *what;
        std::vector<std::string> pieces;
    };
    // The first piece is the opening text and each later one is appended to it. In all the cases
    // the first text view has at least three characters, which the selection below needs.
    const std::vector<Case> cases = {
        {"paragraph",
         {"Words", " of one", " long **paragraph**", " go on", " and *on*", " over", " lines",
          " with \xC3\xA9t\xC3\xA9", " and `code`."}},
        {"list", {"- one", "\n- two", " and more", "\n- three", "\n  - nested", " deeper"}},
        {"ordered list", {"1. first", "\n2. second", "\n3. third"}},
        {"quote", {"> quoted", " line", "\n> another", " line"}},
        {"blocks after a paragraph", {"A paragraph", "\n- then a list", "\n- of two"}},
    };
    constexpr int width = 300;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        testing::MarkdownHost host(ColorScheme::light, width);
        auto *view = host.add(new MarkdownView({}, host.frame()));
        std::string text = c.pieces.front();
        view->setText(text);
        host.settle();
        ASSERT_EQ(view->chunkViews().size(), 1U);
        ChunkView *const chunk = view->chunkViews()[0];
        InlineText *const first = texts(*chunk).front();
        QTextCursor selection(first->document());
        selection.setPosition(1);
        // Moving with KeepAnchor selects the two characters from position 1 to 3. Later pieces
        // only add text after them, so the selection should keep exactly these positions.
        selection.setPosition(3, QTextCursor::KeepAnchor);
        first->ensureBrowser()->setTextCursor(selection);
        for (std::size_t i = 1; i < c.pieces.size(); ++i) {
            // Taken again for each refresh, so text views added by an earlier piece must survive
            // the later ones too.
            const std::vector<InlineText *> before = texts(*chunk);
            text += c.pieces[i];
            view->setText(text);
            for (int k = 0; k < 3; ++k) {
                host.settle();
            }
            ASSERT_EQ(view->chunkViews().size(), 1U) << text;
            ASSERT_EQ(view->chunkViews()[0], chunk) << text;
            const std::vector<InlineText *> after = texts(*chunk);
            for (InlineText *shown : before) {
                // Asks only that the old views are still there; new ones may have been added
                // around them.
                EXPECT_NE(std::find(after.begin(), after.end(), shown), after.end()) << text;
            }
            EXPECT_EQ(first->textCursor().selectionStart(), 1) << text;
            EXPECT_EQ(first->textCursor().selectionEnd(), 3) << text;

            testing::MarkdownHost freshHost(ColorScheme::light, width);
            auto *fresh = freshHost.add(new MarkdownView({}, freshHost.frame()));
            fresh->setText(text);
            freshHost.settle();
            ASSERT_EQ(chunk->chunk(), fresh->chunkViews()[0]->chunk()) << text;
            ASSERT_EQ(view->heightForWidth(width), fresh->heightForWidth(width)) << text;
            // The browser that holds the selection exists in the grown view and not in the fresh
            // one, which is why structure leaves it out.
            ASSERT_EQ(structure(*view), structure(*fresh)) << text;
            for (std::size_t t = 0; t < after.size(); ++t) {
                EXPECT_EQ(after[t]->toPlainText(), texts(*fresh)[t]->toPlainText()) << text;
            }
        }
    }
}

// A view in a box layout, beside an item that hints a narrower width, as an arena lane holds its
// answer: a box layout asks its items' heights at the width of their hints, and a growing
// paragraph is laid out only at the width it shows at, never at none.
TEST(MarkdownView, AGrowingParagraphInABoxLayoutIsLaidOutOnlyAtItsWidth) {
    // The host is 360 wide, while the column also holds a short label with a much narrower hint.
    testing::MarkdownHost host(ColorScheme::light, 360);
    auto *body = host.add(new QWidget(host.frame()));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    auto *view = new MarkdownView({}, body);
    column->addWidget(view);
    auto *note = new QLabel(QStringLiteral("Waiting"), body);
    column->addWidget(note);
    std::string text = "Words";
    view->setText(text);
    host.settle();
    InlineText *const paragraph = texts(*view).front();
    std::vector<double> widths;
    // The document layout reports its size each time it changes, so the list records the widths
    // the paragraph was laid out at, including passes that a later one replaces.
    QObject::connect(paragraph->document()->documentLayout(),
                     &QAbstractTextDocumentLayout::documentSizeChanged, paragraph,
                     [&](const QSizeF &size) { widths.push_back(size.width()); });
    for (int i = 0; i < 40; ++i) {
        text += " of one long paragraph that goes on";
        view->setText(text);
        host.settle();
        // The signal is connected to this one document, so the widths would mean nothing if a
        // refresh had swapped the paragraph.
        ASSERT_EQ(texts(*view).front(), paragraph) << i;
    }
    ASSERT_FALSE(widths.empty());
    for (const double width : widths) {
        // Half the shown width is a loose bound: text need not fill its line exactly, but a layout
        // at zero or at a narrow hint falls below it.
        EXPECT_GT(width, paragraph->width() / 2) << "laid out at " << width;
    }
    EXPECT_EQ(view->heightForWidth(view->width()), view->height());
}

TEST(MarkdownView, DrawsEveryBlockKindByItsView) {
    testing::MarkdownHost host;
    auto *view = host.add(new MarkdownView({}, host.frame()));
    view->setText("# Title\n\nText with `code`.\n\n> quoted\n\n- a\n- b\n\n```py\nx = 1\n```\n\n"
                  "| A | B |\n|---|--:|\n| 1 | 2 |\n\n---\n\n$$x^2$$\n\n<div>\n<b>raw</b>\n</div>");
    host.settle();
    EXPECT_EQ(view->findChildren<CodeBlockView *>().size(), 1);
    EXPECT_EQ(view->findChildren<TableBlockView *>().size(), 1);
    std::vector<QString> shown;
    // SelectableText is the wider search here: it also finds the raw HTML block, which a search
    // for InlineText might leave out.
    for (const SelectableText *text : view->findChildren<SelectableText *>()) {
        shown.push_back(text->document()->toPlainText());
    }
    // Inline marks are gone from the shown text, as in "Text with code.", while an HTML block
    // shows its source with the tags.
    for (const QString &expected :
         {QStringLiteral("Title"), QStringLiteral("Text with code."), QStringLiteral("quoted"),
          QStringLiteral("<div>\n<b>raw</b>\n</div>")}) {
        EXPECT_NE(std::find(shown.begin(), shown.end(), expected), shown.end())
            << expected.toStdString();
    }
    EXPECT_EQ(markers(*view).size(), 2U);
    const auto *math = view->findChild<MathBlockView *>();
    ASSERT_NE(math, nullptr);
    EXPECT_EQ(math->tex(), "x^2");
    EXPECT_TRUE(math->isTypeset());
    // 17 is the text size when the environment sets no other.
    EXPECT_DOUBLE_EQ(math->fontSize(), 17);
}

TEST(MarkdownView, HeadingsScaleByLevelAndPadTheirTop) {
    struct Case {
        int level;
        double factor;
        int top;
    };
    // Levels outside 1 to 6 take the nearest one: 0 is drawn like 1, and 9 like 6. The top padding
    // is 6 up to level 2 and 2 from level 3 on.
    for (const Case c : {Case{0, 1.45, 6}, Case{1, 1.45, 6}, Case{2, 1.28, 6}, Case{3, 1.14, 2},
                         Case{4, 1.05, 2}, Case{6, 1.0, 2}, Case{9, 1.0, 2}}) {
        EXPECT_DOUBLE_EQ(BlockView::headingScale(c.level), c.factor) << c.level;
        const MDBlock heading{MDBlock::Heading{c.level, {MDInline{MDInline::Text{"H"}}}}};
        const BlockView block(heading, MarkdownEnvironment{20, {}}, ColorScheme::light);
        EXPECT_EQ(block.layout()->contentsMargins().top(), c.top) << c.level;
        const auto *text = block.findChild<InlineText *>();
        ASSERT_NE(text, nullptr);
        const QFont font = firstFormat(*text->document()).font();
        // With a text size of 20, a level 2 heading comes to 20 * 1.28 = 25.6 points.
        EXPECT_DOUBLE_EQ(font.pointSizeF(), 20 * c.factor) << c.level;
        EXPECT_EQ(font.weight(), QFont::DemiBold);
        EXPECT_EQ(block.accessibleName(), QStringLiteral("H"));
    }
}

TEST(MarkdownView, ListMarkersNumberBulletAndCheck) {
    struct Case {
        std::string markdown;
        std::vector<QString> names;
    };
    // A checkbox takes the place of the bullet or number, so "4. [ ] c" shows "To do" and no "4.".
    // A list may begin at 0.
    const std::vector<Case> cases = {
        {"0. a\n1. b\n2. c", {QStringLiteral("0."), QStringLiteral("1."), QStringLiteral("2.")}},
        {"3. a\n   - [x] b\n4. [ ] c",
         {QStringLiteral("3."), QStringLiteral("Done"), QStringLiteral("To do")}},
        {"- a\n  - b\n    - c",
         {QStringLiteral("\u2022"), QStringLiteral("\u2022"), QStringLiteral("\u2022")}},
    };
    for (const Case &c : cases) {
        testing::MarkdownHost host;
        auto *view = host.add(new MarkdownView({}, host.frame()));
        view->setText(c.markdown);
        host.settle();
        const auto found = markers(*view);
        ASSERT_EQ(found.size(), c.names.size()) << c.markdown;
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].name, c.names[i]) << c.markdown << " " << i;
            // At the default size of 17 a bullet needs 0.9 * 17 = 15.3, which rounds up to 16.
            if (found[i].name == QStringLiteral("\u2022")) {
                EXPECT_EQ(found[i].width, 16) << "exactly 0.9 of the size, rounded up";
            } else if (found[i].name.endsWith(QLatin1Char('.'))) {
                // The least width for a number is 1.4 * 17 = 23.8, so 24 in whole pixels; longer
                // numbers may take more.
                EXPECT_GE(found[i].width, 17 * 1.4);
            }
        }
    }
}

TEST(MarkdownView, EnvironmentScalesTextCodeAndTablesAndHandsOverTheCodeActions) {
    testing::MarkdownHost host;
    auto *view = host.add(new MarkdownView({}, host.frame()));
    const std::string text = "Para `c`\n\n```\ncode\n```\n\n| A |\n|---|\n| 1 |";
    view->setText(text);
    EXPECT_EQ(view->findChild<QWidget *>(QStringLiteral("code-actions")), nullptr);
    std::vector<CodeAction> chosen;
    // The environment is set after the text, so it has to reach blocks already on show. The code
    // block and the table are looked up afterwards, since widgets found earlier might have been
    // replaced.
    view->setEnvironment(
        {20, [&](CodeAction action, const std::string &, const std::optional<std::string> &) {
             chosen.push_back(action);
         }});
    host.settle();
    const auto *code = view->findChild<CodeBlockView *>();
    ASSERT_NE(code, nullptr);
    ASSERT_NE(code->actionsMenu(), nullptr);
    // The second entry of the menu is the refactor action, and triggering it must call the handler
    // exactly once.
    code->actionsMenu()->actions().at(1)->trigger();
    EXPECT_EQ(chosen, std::vector<CodeAction>{CodeAction::refactor});
    // The sizes follow the text size of 20: code is set at 18, table cells at 19 and paragraphs at
    // the full 20.
    EXPECT_DOUBLE_EQ(code->codeText()->document()->defaultFont().pointSizeF(), 18);
    const auto *table = view->findChild<TableBlockView *>();
    ASSERT_NE(table, nullptr);
    // Row 0 is the header, so this is the first body cell.
    EXPECT_DOUBLE_EQ(firstFormat(*table->cells()[1][0]->document()).font().pointSizeF(), 19);
    const InlineText *paragraph = texts(*view->chunkViews()[0]).at(0);
    EXPECT_DOUBLE_EQ(firstFormat(*paragraph->document()).font().pointSizeF(), 20);
}

TEST(MarkdownView, OutsideTextStaysTextAndImagesFetchNothing) {
    testing::MarkdownHost host;
    auto *view = host.add(new MarkdownView({}, host.frame()));
    view->setText("<img src=\"https://example.com/x.png\">\n\n![cat](https://example.com/c.png) "
                  "<script>alert(1)</script>\n\n\xff\xfe bad");
    host.settle();
    std::vector<QString> shown;
    for (const SelectableText *text : view->findChildren<SelectableText *>()) {
        shown.push_back(text->document()->toPlainText());
        for (QTextBlock b = text->document()->begin(); b.isValid(); b = b.next()) {
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                // An image would appear as a fragment with an image format. With none in the
                // document, Qt has no source to load.
                EXPECT_FALSE(it.fragment().charFormat().isImageFormat());
            }
        }
    }
    ASSERT_EQ(shown.size(), 3U);
    EXPECT_EQ(shown[0], QStringLiteral("<img src=\"https://example.com/x.png\">"));
    // The image is replaced by its alternative text in brackets, and the script tag is shown as
    // typed.
    EXPECT_EQ(shown[1], QStringLiteral("[image: cat] <script>alert(1)</script>"));
    // Each of the two stray bytes becomes a replacement character of its own.
    EXPECT_EQ(shown[2], QStringLiteral("\uFFFD\uFFFD bad"));
}

TEST(MarkdownView, QuotesShowSecondaryTextAndASchemeChangeRecoloursInPlace) {
    testing::MarkdownHost host(ColorScheme::light);
    auto *view = host.add(new MarkdownView({}, host.frame()));
    view->setText("> quoted [link](https://example.com)\n\nplain");
    host.settle();
    // Kept from before the scheme change; the lambda reads through these pointers, so both checks
    // look at the same widgets.
    const std::vector<ChunkView *> before = view->chunkViews();
    const auto colours = [&](ColorScheme scheme) {
        const InlineText *quoted = texts(*before[0]).at(0);
        EXPECT_EQ(quoted->palette().color(QPalette::Text),
                  ZorvaColor::textSecondary.resolve(scheme));
        // The paragraph outside the quote must not take the quote's colour; this would catch a
        // palette applied to the whole view.
        EXPECT_NE(texts(*before[1]).at(0)->palette().color(QPalette::Text),
                  ZorvaColor::textSecondary.resolve(scheme));
        int links = 0;
        for (auto it = quoted->document()->begin().begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isAnchor()) {
                ++links;
                EXPECT_EQ(it.fragment().charFormat().foreground().color(),
                          ZorvaColor::violet.resolve(scheme));
            }
        }
        // Without this count the loop would also pass if the text held no link at all.
        EXPECT_EQ(links, 1);
    };
    colours(ColorScheme::light);
    host.appearance().setSchemeOverride(ColorScheme::dark);
    // Runs the event loop so that widgets can react to the new scheme before their colours are
    // read.
    QApplication::processEvents();
    EXPECT_EQ(view->chunkViews(), before);
    colours(ColorScheme::dark);
}

TEST(MarkdownView, EveryBlockGetsItsHeightForTheWidth) {
    testing::MarkdownHost host(ColorScheme::light, 360);
    auto *view = host.add(new MarkdownView({}, host.frame()));
    std::string words;
    for (int i = 0; i < 40; ++i) {
        words += "word ";
    }
    view->setText(
        "| Left | Center | Right | Plain | More |\n|:--|:-:|--:|---|---|\n| a | b | c |\n\n" +
        words + "\n\n> " + words + "\n\n- " + words + "\n\n```\n" + words + "\n```");
    host.settle();
    const QList<BlockView *> blocks = view->findChildren<BlockView *>();
    // At the top level there are five: table, paragraph, quote, list and code.
    ASSERT_EQ(blocks.size(), 7); // the quote and the list item hold one each
    for (const BlockView *block : blocks) {
        // Equality in both directions: a smaller height would cut text off and a larger one would
        // leave a gap.
        EXPECT_EQ(block->height(), block->heightForWidth(block->width()));
    }
    EXPECT_EQ(view->height(), view->heightForWidth(view->width()));
}

TEST(MarkdownView, AnEarlierChunkThatChangesItsHeightMovesTheChunksBelowIt) {
    testing::MarkdownHost host(ColorScheme::light, 360);
    auto *view = host.add(new MarkdownView({}, host.frame()));
    std::string words;
    for (int i = 0; i < 30; ++i) {
        words += "word" + std::to_string(i) + " ";
    }
    // The code is one long line, so it is one row high until wrapping is turned on.
    view->setText("```\n" + words + "\n```\n\nThe second chunk.\n\nThe third chunk.");
    host.settle();
    const std::vector<ChunkView *> chunks = view->chunkViews();
    ASSERT_EQ(chunks.size(), 3U);
    auto *code = chunks[0]->findChild<CodeBlockView *>();
    ASSERT_NE(code, nullptr);
    // Stacked 10 apart, the column as tall as the view, each chunk at its height.
    const auto stacked = [&] {
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(chunks[i]->height(), chunks[i]->heightForWidth(view->width()));
            if (i > 0) {
                // QRect::bottom() is the last row inside the rectangle, so 1 is added to reach the
                // row below it and then 10 for the gap.
                EXPECT_EQ(chunks[i]->y(), chunks[i - 1]->geometry().bottom() + 1 + 10);
            }
        }
        EXPECT_EQ(chunks.back()->geometry().bottom() + 1, view->height());
        EXPECT_EQ(view->height(), view->heightForWidth(view->width()));
    };
    stacked();
    // Both values are taken before any change and serve as the baseline for the two passes of the
    // loop.
    const int unwrapped = chunks[0]->height();
    const int below = chunks[1]->y();
    for (const bool wrap : {true, false}) {
        SCOPED_TRACE(wrap);
        code->setWrap(wrap);
        host.settle();
        stacked();
        // The second chunk must move by exactly as much as the first one grew or shrank.
        EXPECT_EQ(chunks[1]->y() - below, chunks[0]->height() - unwrapped);
        if (wrap) {
            EXPECT_GT(chunks[0]->height(), unwrapped);
        } else {
            // Turning wrapping off must bring back the old height, which a height remembered from
            // the wrapped state would prevent.
            EXPECT_EQ(chunks[0]->height(), unwrapped);
        }
    }
    // The chunks move but none is rebuilt.
    EXPECT_EQ(view->chunkViews(), chunks);
}

// A scroll area asks the height at a width a pixel apart for each pixel of its bar: heights asked
// at more widths than the view keeps stay those of a fresh view at each width, through a stream
// that grows the text and a chunk that changes on its own, and the chunks stay placed at the
// view's own width.
TEST(MarkdownView, HeightsAtManyWidthsFollowEveryChange) {
    constexpr int width = 360;
    testing::MarkdownHost host(ColorScheme::light, width);
    auto *view = host.add(new MarkdownView({}, host.frame()));
    std::string words;
    for (int i = 0; i < 40; ++i) {
        words += "word" + std::to_string(i) + " ";
    }
    const std::string code = "```\n" + words + "\n```\n\n";
    std::vector<int> widths;
    // Gives the 25 widths from 336 to 360, with the view's own width last.
    for (int w = width - 24; w <= width; ++w) {
        widths.push_back(w);
    }
    // The host is made at the width asked for, so the reference never had to answer for a second
    // width.
    const auto freshHeight = [](const std::string &text, int at) {
        testing::MarkdownHost freshHost(ColorScheme::light, at);
        auto *fresh = freshHost.add(new MarkdownView({}, freshHost.frame()));
        fresh->setText(text);
        freshHost.settle();
        return fresh->heightForWidth(at);
    };
    const auto agrees = [&](const std::string &text, bool wrapped) {
        for (const int at : widths) {
            SCOPED_TRACE(at);
            // A fresh view shows its code unwrapped, so it is no reference for a wrapped block;
            // here a positive height is all that is asked.
            if (wrapped) {
                EXPECT_GT(view->heightForWidth(at), 0);
            } else {
                EXPECT_EQ(view->heightForWidth(at), freshHeight(text, at));
            }
        }
        // Settling after all those questions shows whether asking about other widths moved the
        // chunks. They must still stand as the view's own width requires.
        host.settle();
        const std::vector<ChunkView *> &chunks = view->chunkViews();
        for (std::size_t i = 1; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i]->y(), chunks[i - 1]->geometry().bottom() + 1 + 10) << i;
        }
        EXPECT_EQ(chunks.back()->geometry().bottom() + 1, view->height());
        EXPECT_EQ(view->height(), view->heightForWidth(view->width()));
    };
    std::string text = code + "A paragraph of " + words;
    view->setText(text);
    host.settle();
    agrees(text, false);
    for (int part = 0; part < 3; ++part) {
        SCOPED_TRACE(part);
        text += "\n\nMore " + words;
        // Each round adds a chunk after all 25 heights have been asked for, so an answer kept from
        // the shorter text would show as too small.
        view->setText(text);
        host.settle();
        agrees(text, false);
    }
    // The code block wraps on its own: every width's height moves with it.
    const std::vector<int> before = [&] {
        std::vector<int> heights;
        for (const int at : widths) {
            heights.push_back(view->heightForWidth(at));
        }
        return heights;
    }();
    auto *block = view->chunkViews().front()->findChild<CodeBlockView *>();
    ASSERT_NE(block, nullptr);
    block->setWrap(true);
    host.settle();
    for (std::size_t i = 0; i < widths.size(); ++i) {
        // A height remembered from before the wrap would equal the old value and fail the strict
        // comparison.
        EXPECT_GT(view->heightForWidth(widths[i]), before[i]) << widths[i];
    }
    agrees(text, true);
    block->setWrap(false);
    host.settle();
    // With wrapping off again, the fresh view is a full reference once more.
    agrees(text, false);
}

TEST(MarkdownView, DeepNestingRendersWithoutLoss) {
    testing::MarkdownHost host;
    auto *view = host.add(new MarkdownView({}, host.frame()));
    // 400 quote marks and 200 list levels, each deeper than the one before, go in as two chunks.
    std::string text(400, '>');
    text += " deep";
    std::string lists;
    for (int i = 0; i < 200; ++i) {
        lists += std::string(static_cast<std::size_t>(i) * 2, ' ') + "- x\n";
    }
    view->setText(text + "\n\n" + lists);
    host.settle();
    ASSERT_EQ(view->chunkViews().size(), 2U);
    QString all;
    for (const SelectableText *t : view->findChildren<SelectableText *>()) {
        all += t->document()->toPlainText();
    }
    EXPECT_TRUE(all.contains(QStringLiteral("deep")));
    // Each item holds a single x and the quote holds none, so 200 means that no item was lost and
    // none was shown twice.
    EXPECT_EQ(all.count(QLatin1Char('x')), 200);
}

} // namespace markdownViewTests
} // namespace
} // namespace zorva::ui
