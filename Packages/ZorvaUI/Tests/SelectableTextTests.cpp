/*
 * Checks a text widget that paints its content itself and makes a text browser when one is needed:
 * on a mouse press, on a selection set through accessibility, on ensureBrowser(), or when code is
 * too wide for its place. Shown builds a widget from a factory inside a MarkdownHost and settles
 * the layout, which has to happen before anything is measured. pointAt() then turns a character of
 * the displayed text into a point for mouse events. The tests compare pixels, selection, links,
 * context menus and accessibility, several of them on both sides of the switch to the browser.
 */
#include "MarkdownHost.hpp"
#include "ZorvaUI/Markdown/CodeBlockView.hpp"
#include "ZorvaUI/Markdown/InlineText.hpp"
#include "ZorvaUI/Markdown/MarkdownParser.hpp"
#include "ZorvaUI/Markdown/SelectableText.hpp"

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace zorva::ui {
namespace {
namespace selectableTextTests {

// Expects the Markdown to start with a paragraph and takes just that first block. Empty input
// makes at() throw, and another kind of block makes std::get throw.
MDInlines runsOf(const std::string &markdown) {
    const auto blocks = MarkdownParser::parse(markdown);
    return std::get<MDBlock::Paragraph>(blocks.at(0).value).inlines;
}

// The point in the middle of the character at `index` of `part`.
QPoint pointAt(const SelectableText &text, const QString &part, int index) {
    QTextCursor cursor(text.document());
    // The part must occur in the displayed text, and its first occurrence counts. For "the site"
    // in "Open the site now." with index 2, indexOf gives 5 and the cursor goes to 7, in front of
    // the "e" of "the".
    cursor.setPosition(static_cast<int>(text.toPlainText().indexOf(part)) + index);
    const QRect before = text.cursorRect(cursor);
    cursor.movePosition(QTextCursor::NextCharacter);
    const QRect after = text.cursorRect(cursor);
    // A cursor rectangle marks the gap before a character, so the middle lies halfway between two
    // neighbouring gaps. This holds while both are on the same line, so the character must not be
    // the last before a wrap.
    return {(before.left() + after.left()) / 2, before.center().y()};
}

// A text shown in a host, laid out as a transcript lays it out.
struct Shown {
    testing::MarkdownHost host;
    // Not owned by this struct; the widget is made with the host's frame as its parent. It is
    // declared after host because its initializer already uses the host.
    SelectableText *text;

    // The factory receives the frame because the host has to exist before the widget can be made.
    // Settling last gives the widget its final geometry before a test reads positions or grabs
    // pixels.
    explicit Shown(const std::function<SelectableText *(QWidget *)> &make, int width = 300)
        : host(design::ColorScheme::light, width)
        , text(host.add(make(host.frame()))) {
        host.settle();
    }
};

SelectableText *plain(const QString &text, QWidget *parent) {
    auto *view = new SelectableText(parent);
    view->setPlainText(text);
    return view;
}

// Grabs the widget as it paints itself, forces the browser into being and grabs again. The two
// images must be equal pixel for pixel, so that a reader does not see the text move when it is
// first clicked.
TEST(SelectableText, PaintsAsTheBrowserThatTakesOverPaints) {
    struct Case {
        const char *name;
        std::function<SelectableText *(QWidget *)> make;
    };
    const std::vector<Case> cases{
        {"wrapped plain text",
         [](QWidget *parent) {
             return plain(QStringLiteral("A sentence long enough to wrap over a few lines of "
                                         "the narrow host, with an unbrokenwordthatgoesonandon."),
                          parent);
         }},
        {"formatted inline text",
         [](QWidget *parent) {
             return new InlineText(runsOf("Some **bold**, *italic*, `code` and [a link]"
                                          "(https://example.com) in a paragraph that wraps."),
                                   17, QFont::Normal, design::ColorScheme::light, parent);
         }},
        {"centred inline text",
         [](QWidget *parent) {
             auto *text = new InlineText(runsOf("centred cell"), 16, QFont::DemiBold,
                                         design::ColorScheme::dark, parent);
             text->setAlignment(Qt::AlignHCenter);
             return text;
         }},
        {"unwrapped code",
         [](QWidget *parent) {
             return new CodeText(CodeHighlighting::attributed("def f(x):\n    return x * 2\n",
                                                              std::string("python")),
                                 17, design::ColorScheme::light, parent);
         }},
    };
    for (const Case &c : cases) {
        Shown shown(c.make);
        // Without this check the first image could already be the browser's, and the comparison
        // would prove nothing.
        ASSERT_EQ(shown.text->browser(), nullptr) << c.name;
        const QImage before = shown.text->grab().toImage();
        // The height is kept from before the switch. The browser must ask for the same height at
        // the same width, or the layout around the text would jump.
        const int height = shown.text->height();
        shown.text->ensureBrowser();
        // Lets the new browser take its place and finish pending layout before it is grabbed.
        QApplication::processEvents();
        ASSERT_NE(shown.text->browser(), nullptr) << c.name;
        EXPECT_EQ(shown.text->heightForWidth(shown.text->width()), height) << c.name;
        EXPECT_EQ(shown.text->grab().toImage(), before) << c.name;
    }
}

// In a host 300 wide, 200 unbroken characters have 1.5 pixels each, so the line cannot fit. The
// overflow alone must produce the browser, since the test neither clicks nor calls
// ensureBrowser().
TEST(SelectableText, CodeWiderThanItsPlaceScrollsOnABrowser) {
    Shown shown([](QWidget *parent) {
        return new CodeText(CodeHighlighting::attributed(std::string(200, 'x'), std::nullopt), 17,
                            design::ColorScheme::light, parent);
    });
    ASSERT_NE(shown.text->browser(), nullptr);
    EXPECT_TRUE(shown.text->browser()->horizontalScrollBar()->isVisible());
}

TEST(SelectableText, MouseAndKeysSelectAndCopy) {
    const QString words = QStringLiteral("Select these words please.");
    Shown shown([&](QWidget *parent) { return plain(words, parent); });
    SelectableText *text = shown.text;
    // Keyboard focus belongs to a widget in the active window, and the focus check further down
    // depends on that.
    QApplication::setActiveWindow(shown.host.frame());
    const QString part = QStringLiteral("these words");

    // The press lands on the plain widget; the browser it makes takes the drag.
    ASSERT_EQ(text->viewport(), text);
    // Two pixels left of the middle of the "t" is still in its left half, so the selection starts
    // in front of that letter.
    QTest::mousePress(text->viewport(), Qt::LeftButton, {}, pointAt(*text, part, 0) - QPoint(2, 0));
    // The part has 11 characters, so index 10 is its final "s"; three pixels right of its middle
    // puts the end of the selection behind it.
    const QPoint end = pointAt(*text, part, static_cast<int>(part.size()) - 1) + QPoint(3, 0);
    // The moves and the release go to the widget that took the press, as they do in a real drag,
    // so it has to pass them on to the browser that appeared in between.
    QTest::mouseMove(text, pointAt(*text, part, 4));
    QTest::mouseMove(text, end);
    QTest::mouseRelease(text, Qt::LeftButton, {}, end);
    ASSERT_NE(text->browser(), nullptr);
    EXPECT_EQ(text->textCursor().selectedText(), part);
    EXPECT_TRUE(text->browser()->hasFocus());
    QTest::keyClick(text->browser(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), part);

    QTest::keyClick(text->browser(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(text->textCursor().selectedText(), words);
    // Home drops the selection and goes to the start of the line, which is the start of the text
    // while the sentence fits on one line. Two steps with Shift then take "S" and "e".
    QTest::keyClick(text->browser(), Qt::Key_Home);
    QTest::keyClick(text->browser(), Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(text->browser(), Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(text->textCursor().selectedText(), QStringLiteral("Se"));
    // The text stays read-only.
    QTest::keyClick(text->browser(), Qt::Key_X);
    EXPECT_EQ(text->toPlainText(), words);
}

TEST(SelectableText, ALinkClickIsReported) {
    Shown shown([](QWidget *parent) {
        return new InlineText(runsOf("Open [the site](https://example.com/page) now."), 17,
                              QFont::Normal, design::ColorScheme::light, parent);
    });
    SelectableText *text = shown.text;
    QSignalSpy clicked(text, &SelectableText::anchorClicked);
    // The search runs on the displayed text, where the link's brackets and address are gone.
    const QPoint on = pointAt(*text, QStringLiteral("the site"), 2);
    EXPECT_EQ(text->anchorAt(on), QStringLiteral("https://example.com/page"));
    QTest::mouseMove(text, on);
    EXPECT_EQ(text->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, on);
    // viewport() is asked again, so this click goes to the browser if the first click made one.
    // The count is a lower bound, and the first report must already carry the address.
    QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, on);
    ASSERT_GE(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toUrl(), QUrl(QStringLiteral("https://example.com/page")));
}

TEST(SelectableText, WithoutItsOwnMenuTheParentGetsTheRightClick) {
    // Counts the right clicks that reach the parent. Under Qt::NoContextMenu a widget leaves the
    // event to its parent instead of handling it.
    struct Parent : QWidget {
        int menus = 0;
        void contextMenuEvent(QContextMenuEvent *event) override {
            ++menus;
            event->accept();
        }
    };
    Parent parent;
    auto *text = plain(QStringLiteral("words"), &parent);
    text->setContextMenuPolicy(Qt::NoContextMenu);
    parent.resize(200, 40);
    text->setGeometry(0, 0, 200, 40);
    parent.show();
    // The first round clicks the plain widget and the second its browser, because viewport() is
    // fetched anew each time. sendEvent delivers at once, so the count can be read straight away.
    for (int round = 0; round < 2; ++round) {
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
        QApplication::sendEvent(text->viewport(), &click);
        EXPECT_EQ(parent.menus, round + 1);
        // Used, its browser leaves the menu to the parent too.
        text->ensureBrowser();
    }
}

// The text must read the same to assistive technology whether or not a browser exists, and a
// selection made through the interface must end up in the widget's cursor.
TEST(SelectableText, ReadsAsReadOnlyTextWithItsSelection) {
    const QString words = QStringLiteral("Read these words");
    Shown shown([&](QWidget *parent) { return plain(words, parent); });
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(shown.text);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::EditableText);
    EXPECT_TRUE(iface->state().readOnly);
    EXPECT_EQ(iface->text(QAccessible::Value), words);
    QAccessibleTextInterface *textInterface = iface->textInterface();
    ASSERT_NE(textInterface, nullptr);
    EXPECT_EQ(textInterface->characterCount(), words.size());
    // The end offset is exclusive: characters 5 to 9 of "Read these words" are "these".
    EXPECT_EQ(textInterface->text(5, 10), QStringLiteral("these"));
    EXPECT_EQ(textInterface->selectionCount(), 0);
    // Accessibility works in screen coordinates, hence the mapping. Index 6 is the "h" of "these".
    EXPECT_EQ(textInterface->offsetAtPoint(shown.text->mapToGlobal(pointAt(*shown.text, words, 6))),
              6);

    // The first argument is the number of the selection, the others its start and end. Setting it
    // is enough to make the browser.
    textInterface->setSelection(0, 5, 10);
    ASSERT_NE(shown.text->browser(), nullptr);
    EXPECT_EQ(shown.text->textCursor().selectedText(), QStringLiteral("these"));
    int start = 0;
    int end = 0;
    textInterface->selection(0, &start, &end);
    EXPECT_EQ(std::pair(start, end), std::pair(5, 10));
    // The interface is queried again because the browser has come into being since the first
    // query.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(shown.text)->text(QAccessible::Value), words);
}

} // namespace selectableTextTests
} // namespace
} // namespace zorva::ui
