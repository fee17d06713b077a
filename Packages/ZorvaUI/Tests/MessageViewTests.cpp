/*
 * Checks the rows of a conversation and their parts, from the branch switcher and the attachments
 * to the answer panel, by sending them clicks, keys and accessible actions. A row is placed in a
 * MarkdownHost, settled, and then judged by its widgets, by the calls it left in an ActionLog and
 * by its height, which must equal the bottom of its lowest child. A row reports what the user
 * wants through its actions and gets new values through setMessage, setInput or setLive. The image
 * tests use real files and a job runner, and one of them controls the order of the jobs by hand.
 */
#include "MarkdownHost.hpp"
#include "MessageViewSupport.hpp"
#include "ZorvaDesign/Components/MetricTile.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/SymbolButton.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Identity/OrbitActivity.hpp"
#include "ZorvaUI/Chat/MessageViews/AnswerDetails.hpp"
#include "ZorvaUI/Chat/MessageViews/AssistantMessageView.hpp"
#include "ZorvaUI/Chat/MessageViews/AttachmentStrip.hpp"
#include "ZorvaUI/Chat/MessageViews/BranchSwitcher.hpp"
#include "ZorvaUI/Chat/MessageViews/LocalImage.hpp"
#include "ZorvaUI/Chat/MessageViews/MessageText.hpp"
#include "ZorvaUI/Chat/MessageViews/RouteDetails.hpp"
#include "ZorvaUI/Chat/MessageViews/UserMessageView.hpp"
#include "ZorvaUI/Markdown/CodeBlockView.hpp"
#include "ZorvaUI/Markdown/MarkdownView.hpp"
#include "ZorvaUI/Tests/TestRunner.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace messageViewTests {

using persistence::BranchPosition;
using testing::ActionLog;
using testing::attachment;
using testing::finished;
using testing::position;
using Strings = std::vector<std::string>;

// The open menu's entries as "title|symbol", dividers as "-"; closes it.
std::vector<QString> entriesOf(MessageRow &row) {
    // Without an open menu the list is empty, so a comparison with the expected entries fails
    // instead of crashing. The symbol name is read from the action's data, and the list keeps the
    // menu's order. choose() can follow on the same menu.
    std::vector<QString> entries;
    QMenu *menu = row.openedMenu();
    if (menu == nullptr) {
        return entries;
    }
    for (QAction *action : menu->actions()) {
        entries.push_back(action->isSeparator()
                              ? QStringLiteral("-")
                              : action->text() + QLatin1Char('|') + action->data().toString());
    }
    return entries;
}

// Triggers the open menu's entry with this title.
void choose(MessageRow &row, const QString &title) {
    // An ASSERT leaves this function only, so the calling test goes on after a failure here. The
    // entry is triggered before the menu is closed, and a title that no entry has fails with that
    // title as the message.
    QMenu *menu = row.openedMenu();
    ASSERT_NE(menu, nullptr);
    for (QAction *action : menu->actions()) {
        if (action->text() == title) {
            action->trigger();
            menu->close();
            return;
        }
    }
    FAIL() << title.toStdString();
}

// Does nothing when no menu is open. The events are run so that whatever closing the menu posts is
// handled before the row goes away.
void closeMenu(MessageRow &row) {
    if (QMenu *menu = row.openedMenu()) {
        menu->close();
        QApplication::processEvents();
    }
}

QAccessibleInterface *accessible(QWidget *widget) {
    return QAccessible::queryAccessibleInterface(widget);
}

// The names come in the order the widget offers them, which the tests compare. The widget must
// have an accessible interface with actions, as neither pointer is checked.
QStringList accessibleActions(QWidget *widget) {
    return accessible(widget)->actionInterface()->actionNames();
}

// No run of the document is bold, italic, a link or an image.
bool isPlain(const QTextDocument &doc) {
    // Looks at the character format of each fragment, so one styled word is enough to give false.
    // An empty document counts as plain, which is why the tests compare the text as well.
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor() || format.isImageFormat() || format.fontItalic() ||
                format.fontWeight() > QFont::Normal) {
                return false;
            }
        }
    }
    return true;
}

// The bottom of the lowest visible child, which an exact height must equal.
int contentBottom(const QWidget &row) {
    // QRect::bottom() is the last row of pixels inside the rectangle, hence the + 1: a child at y
    // 10 with height 20 has bottom() 29 and ends at 30. isHidden() is used because isVisible()
    // would also depend on the window being shown, and open menus are left out as windows of their
    // own. Without a visible child the result is 0.
    int bottom = 0;
    for (const QObject *child : row.children()) {
        if (const auto *w = qobject_cast<const QWidget *>(child);
            w != nullptr && !w->isHidden() && !w->isWindow()) {
            bottom = std::max(bottom, w->geometry().bottom() + 1);
        }
    }
    return bottom;
}

// ---- Branch switcher ----

TEST(BranchSwitcher, LabelAndButtonsFollowThePosition) {
    // The index counts from 0 and the label from 1: index 0 of 3 reads 1 / 3 and has nothing
    // before it, index 2 reads 3 / 3 and has nothing after it. A single version disables both
    // buttons.
    struct Case {
        std::int64_t index, count;
        const char *label;
        bool previous, next;
    };
    for (const Case &c : {Case{0, 3, "1 / 3", false, true}, Case{2, 3, "3 / 3", true, false},
                          Case{1, 3, "2 / 3", true, true}, Case{0, 1, "1 / 1", false, false}}) {
        BranchSwitcher switcher(position(c.index, c.count), {});
        EXPECT_EQ(BranchSwitcher::label(switcher.position()), QString::fromLatin1(c.label));
        EXPECT_EQ(switcher.positionLabel()->accessibleName(),
                  QStringLiteral("Version %1 of %2").arg(c.index + 1).arg(c.count));
        EXPECT_EQ(switcher.previousButton()->isEnabled(), c.previous) << c.label;
        EXPECT_EQ(switcher.nextButton()->isEnabled(), c.next) << c.label;
        EXPECT_EQ(switcher.previousButton()->accessibleName(), QStringLiteral("Previous version"));
        EXPECT_EQ(switcher.nextButton()->accessibleName(), QStringLiteral("Next version"));
        EXPECT_EQ(switcher.previousButton()->sizeHint(), QSize(44, 44));
        EXPECT_EQ(switcher.nextButton()->size(), QSize(44, 44));
    }
}

TEST(BranchSwitcher, ClicksAndSpaceReportOneStepAndNeverMoveItself) {
    std::vector<int> steps;
    BranchSwitcher switcher(position(1, 3), [&steps](int step) { steps.push_back(step); });
    QTest::mouseClick(switcher.previousButton(), Qt::LeftButton);
    QTest::mouseClick(switcher.nextButton(), Qt::LeftButton);
    QTest::keyClick(switcher.nextButton(), Qt::Key_Space);
    QTest::keyClick(switcher.previousButton(), Qt::Key_Space);
    // Previous is -1 and next is 1, by mouse and by key alike. The position stays at index 1
    // throughout, because the switcher only reports the step and leaves it to its owner to set
    // another version.
    EXPECT_EQ(steps, (std::vector<int>{-1, 1, 1, -1}));
    EXPECT_EQ(switcher.position().index, 1);
    // A disabled button calls nothing.
    BranchSwitcher first(position(0, 2), [&steps](int step) { steps.push_back(step); });
    QTest::mouseClick(first.previousButton(), Qt::LeftButton);
    EXPECT_EQ(steps.size(), 4U);
}

// ---- User message ----

UserMessageView *userRow(testing::MarkdownHost &host, ActionLog &log,
                         UserMessageView::Input input) {
    // The host's frame is the parent of the row. AttachmentImages is left at its defaults, so no
    // source of image files is set here.
    return host.add(
        new UserMessageView(std::move(input), log.actions(), AttachmentImages{}, 17, host.frame()));
}

// An empty text leaves out the bubble, no attachments leave out the strip, and the switcher needs
// more than one version: position(0, 1) shows none, position(1, 2) does.
TEST(UserMessageView, ShowsOnlyThePartsItsValuesCallFor) {
    struct Case {
        bool attachments;
        const char *text;
        std::optional<BranchPosition> branch;
        bool strip, bubble, switcher;
    };
    const std::vector<Case> cases{
        {false, "hello", std::nullopt, false, true, false},
        {true, "", std::nullopt, true, false, false},
        {true, "with files", position(1, 2), true, true, true},
        {false, "one version", position(0, 1), false, true, false},
    };
    for (const Case &c : cases) {
        testing::MarkdownHost host;
        ActionLog log;
        UserMessageView::Input input{testing::userMessage("u1", c.text), {}, c.branch};
        if (c.attachments) {
            input.attachments.push_back(
                attachment("a1", persistence::AttachmentKind::pdf, "notes.pdf"));
        }
        auto *row = userRow(host, log, input);
        host.settle();
        EXPECT_EQ(row->attachmentStrip() != nullptr, c.strip) << c.text;
        EXPECT_EQ(row->bubble() != nullptr, c.bubble) << c.text;
        EXPECT_EQ(row->branchSwitcher() != nullptr, c.switcher) << c.text;
        // heightForWidth() must agree both with the children as laid out and with the height the
        // row was really given; a difference would cut off content or leave a gap.
        EXPECT_EQ(row->heightForWidth(row->width()), contentBottom(*row)) << c.text;
        EXPECT_EQ(row->height(), row->heightForWidth(row->width())) << c.text;
        if (c.bubble) {
            // Trailing side, 44 points free on the leading one.
            EXPECT_EQ(row->bubble()->geometry().right() + 1, row->width());
            EXPECT_GE(row->bubble()->x(), UserMessageView::leadingFree);
        }
    }
}

TEST(UserMessageView, MenuByMouseMenuKeyAndShiftF10CallsTheActions) {
    for (const bool bookmarked : {false, true}) {
        testing::MarkdownHost host;
        ActionLog log;
        // The asterisks in the text must come back unchanged from copy and edit: the actions get
        // the message as it was written.
        auto *row = userRow(
            host, log, {testing::userMessage("u7", "Hi *there*", bookmarked), {}, position(0, 2)});
        host.settle();
        const QString bookmark = bookmarked ? QStringLiteral("Remove bookmark|bookmark.slash")
                                            : QStringLiteral("Bookmark|bookmark");
        const std::vector<QString> expected{
            QStringLiteral("Copy|doc.on.doc"), QStringLiteral("Edit and resend|pencil"), bookmark,
            QStringLiteral("-"), QStringLiteral("Delete from here|trash")};
        // A right click on the bubble's text reaches the row's menu, not the text's own.
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
        // The viewport is the widget that gets mouse events in a scrolling text widget, so the
        // event starts there and has to climb to the row.
        QApplication::sendEvent(row->bubbleText()->viewport(), &click);
        EXPECT_EQ(entriesOf(*row), expected);
        choose(*row, QStringLiteral("Copy"));
        QTest::keyClick(row, Qt::Key_Menu);
        EXPECT_EQ(entriesOf(*row), expected);
        choose(*row, QStringLiteral("Edit and resend"));
        // The key goes to a button inside the row, and the row must open its menu all the same.
        QTest::keyClick(row->branchSwitcher()->nextButton(), Qt::Key_F10, Qt::ShiftModifier);
        choose(*row, bookmarked ? QStringLiteral("Remove bookmark") : QStringLiteral("Bookmark"));
        QTest::keyClick(row, Qt::Key_F10, Qt::ShiftModifier);
        choose(*row, QStringLiteral("Delete from here"));
        QTest::mouseClick(row->branchSwitcher()->nextButton(), Qt::LeftButton);
        // The log is compared as a whole, so each way to the menu must have called its action
        // exactly once and in this order.
        EXPECT_EQ(log.take(), (Strings{"copy(Hi *there*)", "edit(u7,Hi *there*)", "bookmark(u7)",
                                       "delete(u7)", "branch(u7,1)"}));
    }
}

TEST(UserMessageView, IsOneAccessibleElementWithNamedActions) {
    // The second case has only an attachment. Its name is then just the prefix, and both actions
    // still work with an empty text, giving edit(u2,) and copy().
    for (const char *text : {"Look at this", ""}) {
        testing::MarkdownHost host;
        ActionLog log;
        UserMessageView::Input input{testing::userMessage("u2", text), {}, {}};
        input.attachments.push_back(attachment("a", persistence::AttachmentKind::text, "a.txt"));
        auto *row = userRow(host, log, input);
        host.settle();
        QAccessibleInterface *iface = accessible(row);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->text(QAccessible::Name),
                  QStringLiteral("You: ") + QString::fromUtf8(text));
        ASSERT_NE(iface->actionInterface(), nullptr);
        EXPECT_EQ(accessibleActions(row),
                  (QStringList{QStringLiteral("Edit and resend"), QStringLiteral("Copy")}));
        iface->actionInterface()->doAction(QStringLiteral("Edit and resend"));
        iface->actionInterface()->doAction(QStringLiteral("Copy"));
        EXPECT_EQ(log.take(), (Strings{"edit(u2," + std::string(text) + ")",
                                       "copy(" + std::string(text) + ")"}));
        // Without text there is no bubble and so no menu.
        QTest::keyClick(row, Qt::Key_Menu);
        EXPECT_EQ(row->openedMenu() != nullptr, std::string(text) != "");
        closeMenu(*row);
    }
}

// Focus as Tab gives it, also to a row that took focus with its window.
void tabInto(QWidget &row) {
    // setFocus() on a widget that already has focus sends no new focus event, so the row would not
    // learn that it was reached by Tab. Clearing the focus first makes sure that it does.
    if (QWidget *focused = QApplication::focusWidget()) {
        focused->clearFocus();
    }
    row.setFocus(Qt::TabFocusReason);
}

TEST(UserMessageView, TabGoesFromTheRowToItsEditButtonAndSwitcher) {
    testing::MarkdownHost host;
    ActionLog log;
    // Index 1 of 3 leaves both switcher buttons enabled, so Tab stops at each of them.
    auto *row = userRow(host, log, {testing::userMessage("u3", "tab"), {}, position(1, 3)});
    host.settle();
    // Focus is reported for the active window, so the frame is activated before any Tab is sent.
    QApplication::setActiveWindow(host.frame());
    tabInto(*row);
    ASSERT_TRUE(row->hasFocus());
    QTest::keyClick(row, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), row->editButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), row->branchSwitcher()->previousButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), row->branchSwitcher()->nextButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(log.take(), (Strings{"branch(u3,1)"}));
    // The next version is the last: its next button is disabled, so focus goes to the row.
    row->setMessage({testing::userMessage("u3", "tab"), {}, position(1, 3)});
    // The same values again must leave the focus where it is.
    EXPECT_EQ(QApplication::focusWidget(), row->branchSwitcher()->nextButton());
    row->setMessage({testing::userMessage("u3", "tab"), {}, position(2, 3)});
    EXPECT_EQ(QApplication::focusWidget(), row);
}

TEST(UserMessageView, EditAndResendShowsBesideTheMessageOnHoverAndFocus) {
    // With an empty text there is no bubble, and the strip of attachments takes its place as the
    // thing the button stands beside.
    for (const char *text : {"Fix the typo", ""}) {
        testing::MarkdownHost host;
        ActionLog log;
        UserMessageView::Input input{testing::userMessage("u5", text), {}, {}};
        if (std::string(text).empty()) {
            input.attachments.push_back(
                attachment("a", persistence::AttachmentKind::text, "a.txt"));
        }
        auto *row = userRow(host, log, input);
        host.settle();
        QApplication::setActiveWindow(host.frame());
        design::SymbolButton *edit = row->editButton();
        ASSERT_NE(edit, nullptr) << text;
        EXPECT_EQ(edit->accessibleName(), QStringLiteral("Edit and resend"));
        EXPECT_EQ(edit->symbol(), QStringLiteral("pencil"));
        // Out of sight until the pointer is over the row.
        EXPECT_TRUE(edit->isHidden()) << text;
        // No real pointer is moved; the row gets the enter and leave events by hand.
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(row, &enter);
        ASSERT_TRUE(edit->isVisible()) << text;
        // Beside the message on its leading side, level with its bottom, taking no room.
        const QWidget *beside = row->bubble() != nullptr
                                    ? row->bubble()
                                    : static_cast<QWidget *>(row->attachmentStrip());
        EXPECT_EQ(edit->geometry().right() + 1, beside->x()) << text;
        EXPECT_GE(edit->x(), 0);
        EXPECT_EQ(edit->geometry().bottom(), beside->geometry().bottom()) << text;
        // The height ends at the message itself, so showing or hiding the button does not change
        // the height of the row.
        EXPECT_EQ(row->heightForWidth(row->width()), beside->geometry().bottom() + 1);
        QTest::mouseClick(edit, Qt::LeftButton);
        EXPECT_EQ(log.take(), (Strings{"edit(u5," + std::string(text) + ")"}));
        // The edit sheet takes the focus the click gave the button; the pointer leaves.
        edit->clearFocus();
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(row, &leave);
        EXPECT_TRUE(edit->isHidden()) << text;
        // A row selected by keyboard shows it too, and keeps it while the button has focus.
        tabInto(*row);
        EXPECT_TRUE(edit->isVisible()) << text;
        // The focus moves from the row to the button, and the button must not hide in between, or
        // Tab would have nothing to land on.
        QTest::keyClick(row, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), edit);
        EXPECT_TRUE(edit->isVisible());
        QTest::keyClick(edit, Qt::Key_Space);
        EXPECT_EQ(log.take(), (Strings{"edit(u5," + std::string(text) + ")"}));
        // With neither pointer nor focus on the row, the button hides again.
        edit->clearFocus();
        EXPECT_TRUE(edit->isHidden()) << text;
    }
}

TEST(UserMessageView, ShowsMarkupLiterallyAndWrapsUnbrokenText) {
    const std::string markup = "<b>bold</b> <img src=\"https://example.com/x.png\"> **stars**";
    // Without a single space there is no place to break between words, so the bubble has to break
    // inside the run or it would outgrow the row.
    const std::string unbroken(20000, 'x');
    for (const std::string &text : {markup, unbroken}) {
        testing::MarkdownHost host(design::ColorScheme::light, 420);
        ActionLog log;
        auto *row = userRow(host, log, {testing::userMessage("u4", text), {}, {}});
        host.settle();
        const QTextDocument *doc = row->bubbleText()->document();
        // The document returns the markup character for character; had it been read as HTML or
        // Markdown, the tags or stars would be missing here.
        EXPECT_EQ(doc->toPlainText().toStdString(), text);
        EXPECT_TRUE(isPlain(*doc));
        // The bubble stays within the row and grows downwards.
        EXPECT_LE(row->bubble()->width(), row->width() - UserMessageView::leadingFree);
        EXPECT_EQ(row->height(), contentBottom(*row));
    }
}

// ---- Attachments ----

TEST(AttachmentStrip, ChooseTilesAndChipsByKindAndFile) {
    using Kind = persistence::AttachmentKind;
    const QString file = QStringLiteral("/nonexistent/picture.png");
    AttachmentImages images;
    // Two ways to be without a picture: no-url has no path at all, while img has a path to a file
    // that does not exist. For an image, the choice between tile and chip depends on whether there
    // is a path.
    images.imageURL =
        [&](const persistence::AttachmentRecord &a) -> std::optional<std::filesystem::path> {
        if (a.id == "no-url") {
            return std::nullopt;
        }
        return file.toStdString();
    };
    AttachmentStrip strip(
        {attachment("img", Kind::image, "photo.jpg"), attachment("no-url", Kind::image, "lost.jpg"),
         attachment("pdf", Kind::pdf, "paper.pdf", 1'500'000),
         attachment("txt", Kind::text, "notes.txt", 1), attachment("bin", Kind::file, "data.bin")},
        images);
    ASSERT_EQ(strip.items().size(), 5U);
    EXPECT_EQ(strip.items()[0]->findChild<LocalImage *>()->url(), file.toStdString());
    EXPECT_EQ(strip.items()[0]->size(), QSize(96, 96));
    EXPECT_EQ(strip.items()[0]->accessibleName(), QStringLiteral("Image photo.jpg"));
    // An image without a path falls back to the same document symbol as a text file.
    const std::vector<QString> symbols{QStringLiteral("doc.text"), QStringLiteral("doc.richtext"),
                                       QStringLiteral("doc.text"), QStringLiteral("doc.text")};
    // 2 KB is the default size of 2048 bytes set by attachment(), and a single byte is spelled out
    // in the singular.
    const std::vector<QString> names{
        QStringLiteral("lost.jpg, 2 KB"), QStringLiteral("paper.pdf, 1 MB"),
        QStringLiteral("notes.txt, 1 byte"), QStringLiteral("data.bin, 2 KB")};
    // Item 0 is the picture tile, so chip i is compared with entry i - 1.
    for (std::size_t i = 1; i < 5; ++i) {
        QWidget *chip = strip.items()[i];
        EXPECT_EQ(chip->findChild<LocalImage *>(), nullptr);
        EXPECT_EQ(chip->findChild<design::SymbolImage *>()->symbol(), symbols[i - 1]);
        EXPECT_EQ(chip->accessibleName(), names[i - 1]);
    }
    EXPECT_EQ(AttachmentStrip::chipSymbol(Kind::pdf), QStringLiteral("doc.richtext"));
}

TEST(AttachmentStrip, ALongNameStaysOnOneElidedLine) {
    testing::MarkdownHost host;
    auto *strip = host.add(
        new AttachmentStrip({attachment("long", persistence::AttachmentKind::text,
                                        std::string(300, 'n') + " and some words after it.txt")},
                            AttachmentImages{}, host.frame()));
    host.settle();
    QWidget *chip = strip->items()[0];
    EXPECT_LE(chip->width(), AttachmentStrip::chipMaxWidth);
    const auto texts = chip->findChildren<design::ZorvaText *>();
    // The first of the two texts is the file name. U+2026 is the ellipsis, so the name was cut,
    // and the height check allows one line of its font plus 2 pixels.
    ASSERT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts[0]->shownText(texts[0]->width()).endsWith(QChar(0x2026)));
    EXPECT_LE(texts[0]->height(), QFontMetrics(texts[0]->textFont()).height() + 2);
}

// Writes one readable image and one file that is not an image; gone.png is not created. broken is
// closed when SetUp returns, so its bytes are written out before a test reads them. The folder and
// the files go with the fixture.
class TemporaryImages : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        QImage image(1200, 600, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(path("photo.png")));
        QFile broken(path("broken.png"));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("not an image at all");
    }
    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir m_dir;
};

TEST_F(TemporaryImages, MissingOrUndecodableFilesKeepThePlaceholder) {
    for (const char *name : {"photo.png", "broken.png", "gone.png"}) {
        LocalImage tile(path(name).toStdString(), &testJobs());
        QSignalSpy loaded(&tile, &LocalImage::loaded);
        // The signal comes for failures too, which lets one wait serve all three files; the image
        // is what tells success from failure.
        ASSERT_TRUE(loaded.wait(10000)) << name;
        EXPECT_EQ(tile.image().has_value(), std::string(name) == "photo.png") << name;
        if (tile.image()) {
            // 1200 x 600 is reduced to a third on both sides: the longer side becomes 400 and the
            // proportions stay.
            EXPECT_EQ(tile.image()->size(), QSize(400, 200));
        }
    }
}

TEST_F(TemporaryImages, AThumbnailReachesOnlyALiveTile) {
    // A single thread makes the order certain: a job cannot start before the one that holds the
    // thread has ended.
    Runner runner(1);
    QObject owner;
    RunnerScope jobs(owner, runner);
    // Hold the runner's one thread so the decode waits until the tile is gone.
    QSemaphore hold;
    runner.start([&hold] { hold.acquire(); });
    auto tile = std::make_unique<LocalImage>(path("photo.png").toStdString(), &jobs);
    // The decode is queued behind the held job, so the tile is still loading when it is destroyed.
    EXPECT_TRUE(tile->isLoading());
    tile.reset();
    hold.release();
    // The decode has ended once a job queued after it runs.
    QSemaphore drained;
    runner.start([&drained] { drained.release(); });
    drained.acquire();
    // Anything the decode posted to this thread is delivered here; a result still aimed at the
    // destroyed tile would touch freed memory.
    QApplication::processEvents();
    // A tile whose file changes keeps its old image until the new result, and takes only it.
    LocalImage live(path("photo.png").toStdString(), &jobs);
    QSignalSpy loaded(&live, &LocalImage::loaded);
    ASSERT_TRUE(loaded.wait(10000));
    ASSERT_TRUE(live.image().has_value());
    live.setUrl(path("broken.png").toStdString());
    EXPECT_TRUE(live.image().has_value());
    // The second load also ends with the signal although the file cannot be decoded, and a failed
    // load leaves the old image in place.
    ASSERT_TRUE(loaded.wait(10000));
    EXPECT_TRUE(live.image().has_value());
}

// ---- Assistant message ----

AssistantMessageView *answerRow(testing::MarkdownHost &host, ActionLog &log,
                                AssistantMessageView::Input input) {
    return host.add(new AssistantMessageView(std::move(input), log.actions(), MarkdownEnvironment{},
                                             host.frame()));
}

TEST(AssistantMessageView, StreamingShowsTheWaitingRowThenTheText) {
    // Two signs of activity take turns: the waiting row while there is no text, and the small
    // indicator in the header once text has come. Reasoning without text changes both the waiting
    // line and the title to Thinking…, and with text the title becomes Reasoning.
    struct Case {
        const char *text, *reasoning;
        bool loading;
        const char *waiting; // null: no waiting row
        const char *title;   // null: no reasoning block
        bool smallIndicator;
    };
    for (const Case &c : {
             Case{"", "", false, "Waiting for the first token…", nullptr, false},
             Case{"", "pondering", false, "Thinking…", "Thinking…", false},
             Case{"", "", true, "Loading the model into memory…", nullptr, false},
             Case{"A", "pondering", false, nullptr, "Reasoning", true},
         }) {
        testing::MarkdownHost host;
        ActionLog log;
        AssistantMessageView::Input input = finished(testing::answer("a1", ""));
        input.isStreaming = true;
        input.isLoadingModel = c.loading;
        input.text = c.text;
        input.reasoning = c.reasoning;
        auto *row = answerRow(host, log, input);
        host.settle();
        EXPECT_EQ(row->waitingRow()->isVisible(), c.waiting != nullptr) << c.text << c.reasoning;
        if (c.waiting != nullptr) {
            EXPECT_EQ(row->waitingLabel()->text(), QString::fromUtf8(c.waiting));
        }
        EXPECT_EQ(row->reasoningButton() != nullptr, c.title != nullptr);
        if (c.title != nullptr) {
            EXPECT_EQ(AssistantMessageView::reasoningTitle(row->input()),
                      QString::fromUtf8(c.title));
            EXPECT_EQ(row->reasoningButton()->accessibleName(), QString::fromUtf8(c.title));
        }
        // The indicator exists in all four cases, but is hidden while the waiting row stands in.
        ASSERT_NE(row->headerActivity(), nullptr);
        EXPECT_EQ(row->headerActivity()->isVisible(), c.smallIndicator);
        EXPECT_EQ(row->markdown()->isVisible(), std::string(c.text) != "");
        // While streaming: no footer, no menu, no named actions.
        EXPECT_EQ(row->footer(), nullptr);
        EXPECT_TRUE(row->menuItems().empty());
        EXPECT_TRUE(accessibleActions(row).isEmpty());
        EXPECT_EQ(row->heightForWidth(row->width()), contentBottom(*row));
    }
}

TEST(AssistantMessageView, APauseBeforeTheNextAttemptSaysWhyCountsDownAndCanBeStopped) {
    const core::Date now = core::now();
    AssistantMessageView::Input values = finished(testing::answer("a1", ""));
    values.isStreaming = true;
    // The count is rounded up: 19.4 s reads 20, the 4.4 s left after 15 seconds read 5, and after
    // 30 seconds, when the time is past, it stays at 0 instead of going negative. The clock is
    // passed in, so no real time has to elapse.
    values.wait = AnswerWait{now + std::chrono::milliseconds(19'400), true};
    EXPECT_EQ(AssistantMessageView::waitingText(values, now),
              QStringLiteral("The provider asked to wait: trying again in 20 s."));
    EXPECT_EQ(AssistantMessageView::waitingText(values, now + std::chrono::seconds(15)),
              QStringLiteral("The provider asked to wait: trying again in 5 s."));
    EXPECT_EQ(AssistantMessageView::waitingText(values, now + std::chrono::seconds(30)),
              QStringLiteral("The provider asked to wait: trying again in 0 s."));
    // Only the reason in front changes with this flag; the count is the same.
    values.wait->providerAsked = false;
    EXPECT_EQ(AssistantMessageView::waitingText(values, now),
              QStringLiteral("The request failed for now: trying again in 20 s."));

    testing::MarkdownHost host;
    ActionLog log;
    AssistantMessageView::Input input = finished(testing::answer("a1", ""));
    input.isStreaming = true;
    auto *row = answerRow(host, log, input);
    host.settle();
    EXPECT_EQ(row->waitingLabel()->text(), QStringLiteral("Waiting for the first token…"));
    // The button is already there on a row that waits, and stays hidden until there is a pause to
    // stop.
    ASSERT_NE(row->waitStopButton(), nullptr);
    EXPECT_FALSE(row->waitStopButton()->isVisible());
    // A pause of a little over four seconds, counted down as the clock passes each second.
    row->setWait(AnswerWait{core::now() + std::chrono::milliseconds(4'300), true});
    host.settle();
    // 4.3 s is rounded up to 5 and stays there for the first 0.3 s, so this check has that long
    // before the count falls to 4.
    EXPECT_EQ(row->waitingLabel()->text(),
              QStringLiteral("The provider asked to wait: trying again in 5 s."));
    ASSERT_TRUE(row->waitStopButton()->isVisible());
    EXPECT_EQ(row->waitStopButton()->text(), QStringLiteral("Stop"));
    EXPECT_EQ(row->heightForWidth(row->width()), contentBottom(*row));
    // Any later count: a loaded machine may pass a second without a tick.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // 5 would mean that nothing has ticked yet, and 0 that the pause ended before a count
            // in between was seen.
            const QString text = row->waitingLabel()->text();
            return text.startsWith(
                       QStringLiteral("The provider asked to wait: trying again in ")) &&
                   text != QStringLiteral("The provider asked to wait: trying again in 5 s.") &&
                   text != QStringLiteral("The provider asked to wait: trying again in 0 s.");
        },
        30'000));
    QTest::mouseClick(row->waitStopButton(), Qt::LeftButton);
    EXPECT_EQ(log.take(), (Strings{"stop()"}));
    // The pause over, the row waits for the first token again.
    row->setWait(std::nullopt);
    EXPECT_EQ(row->waitingLabel()->text(), QStringLiteral("Waiting for the first token…"));
    EXPECT_FALSE(row->waitStopButton()->isVisible());
}
TEST(AssistantMessageView, LiveRefreshesGrowTheRowInPlaceAndKeepItsState) {
    testing::MarkdownHost host;
    ActionLog log;
    AssistantMessageView::Input input = finished(testing::answer("a2", ""));
    input.isStreaming = true;
    auto *row = answerRow(host, log, input);
    host.settle();
    // Kept to show that the refreshes below work on the same header and do not build a new one.
    QWidget *header = row->header();
    QSignalSpy grew(row, &AssistantMessageView::heightChanged);
    row->setLive("", "step one", false, std::nullopt, std::nullopt);
    // The button for the reasoning appears with the first reasoning text, while the answer is
    // still empty.
    ASSERT_NE(row->reasoningButton(), nullptr);
    QTest::mouseClick(row->reasoningButton(), Qt::LeftButton);
    EXPECT_TRUE(row->viewState().showReasoning);
    // isVisibleTo() asks whether the text would show if the row did, so it does not depend on the
    // window.
    EXPECT_TRUE(row->reasoningText()->parentWidget()->isVisibleTo(row));
    std::string text;
    // No events are processed between these calls, so the row takes thirty growing texts without
    // settling in between.
    for (int i = 0; i < 30; ++i) {
        text += "word " + std::to_string(i) + " ";
        row->setLive(text, "step one, two", false, "gpt-test-2025", "Vendor");
    }
    EXPECT_EQ(row->header(), header);
    // A lower bound only: the test does not fix how many reports thirty refreshes give.
    EXPECT_GE(grew.count(), 2);
    EXPECT_EQ(row->markdown()->text(), text);
    EXPECT_EQ(row->reasoningText()->shownText(), QStringLiteral("step one, two"));
    EXPECT_TRUE(row->headerActivity()->isVisibleTo(row));
    // The stream ends: the stored message replaces the live values, the toggle stays open.
    persistence::MessageRecord stored = testing::answer("a2", text);
    stored.completion.reasoningSummary = "step one, two";
    // The fifth argument of TokenUsage, 12, is the count that the reasoning note shows.
    stored.completion.usage = core::TokenUsage(10, 40, std::nullopt, std::nullopt, 12);
    row->setInput(finished(stored));
    EXPECT_TRUE(row->viewState().showReasoning);
    EXPECT_NE(row->footer(), nullptr);
    EXPECT_EQ(AssistantMessageView::reasoningNote(row->input()), QStringLiteral("· 12 tokens"));
    // A reload with the same values builds nothing again.
    QWidget *footer = row->footer();
    row->setInput(row->input());
    EXPECT_EQ(row->footer(), footer);
    host.settle();
    EXPECT_EQ(row->height(), row->heightForWidth(row->width()));
    EXPECT_EQ(row->heightForWidth(row->width()), contentBottom(*row));
}

TEST(AssistantMessageView, APartThatChangesItsOwnSizeIsMeasuredAgain) {
    testing::MarkdownHost host;
    ActionLog log;
    // The code line is 40 + 1 + 300 = 341 characters long and is not wrapped at first, so turning
    // wrapping on must make the block higher.
    auto *row = answerRow(host, log,
                          finished(testing::answer("w", "```\n" + std::string(40, 'a') + " " +
                                                            std::string(300, 'b') + "\n```")));
    host.settle();
    const int before = row->heightForWidth(row->width());
    QSignalSpy changed(row, &AssistantMessageView::heightChanged);
    auto *code = row->findChild<CodeBlockView *>();
    ASSERT_NE(code, nullptr);
    // The change starts in the innermost part, without a call to the row. The row has to hear of
    // it through the views in between.
    code->setWrap(true);
    // The block, the Markdown view and then the row settle one posted request after another.
    for (int i = 0; i < 10 && changed.count() == 0; ++i) {
        QApplication::processEvents();
    }
    // The loop above stops at the first report, or after ten rounds of events, so a lost request
    // fails here and does not hang the test.
    EXPECT_GE(changed.count(), 1);
    EXPECT_GT(row->heightForWidth(row->width()), before);
    host.settle();
    EXPECT_EQ(row->heightForWidth(row->width()), contentBottom(*row));
}

TEST(AssistantMessageView, FooterButtonsByClickAndSpace) {
    testing::MarkdownHost host;
    ActionLog log;
    persistence::MessageRecord message = testing::answer("a3", "The answer.");
    AssistantMessageView::Input input = finished(message);
    // The middle one of three versions, so both switcher buttons can be pressed.
    input.branch = position(1, 3);
    auto *row = answerRow(host, log, input);
    host.settle();
    for (auto *button : {row->copyButton(), row->regenerateButton(), row->bookmarkButton(),
                         row->detailsButton()}) {
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->size(), QSize(44, 44));
    }
    EXPECT_EQ(row->copyButton()->accessibleName(), QStringLiteral("Copy answer"));
    EXPECT_EQ(row->bookmarkButton()->accessibleName(), QStringLiteral("Bookmark"));
    EXPECT_EQ(row->bookmarkButton()->symbol(), QStringLiteral("bookmark"));
    QTest::mouseClick(row->copyButton(), Qt::LeftButton);
    QTest::keyClick(row->regenerateButton(), Qt::Key_Space);
    QTest::mouseClick(row->bookmarkButton(), Qt::LeftButton);
    QTest::mouseClick(row->branchSwitcher()->previousButton(), Qt::LeftButton);
    QTest::keyClick(row->branchSwitcher()->nextButton(), Qt::Key_Space);
    // The switcher reports only a step; the row adds the id of its message, giving branch(a3,-1)
    // and branch(a3,1).
    EXPECT_EQ(log.take(), (Strings{"copy(The answer.)", "regenerate(a3)", "bookmark(a3)",
                                   "branch(a3,-1)", "branch(a3,1)"}));
    // Answer details opens below the footer and closes again, by click and by Space.
    const int closed = row->heightForWidth(row->width());
    // An open panel is a widget and a closed one is null. The height must return to the exact
    // value from before, so that opening and closing leaves nothing behind.
    QTest::mouseClick(row->detailsButton(), Qt::LeftButton);
    ASSERT_NE(row->details(), nullptr);
    EXPECT_GT(row->heightForWidth(row->width()), closed);
    QTest::keyClick(row->detailsButton(), Qt::Key_Space);
    EXPECT_EQ(row->details(), nullptr);
    EXPECT_EQ(row->heightForWidth(row->width()), closed);
}

TEST(AssistantMessageView, TabOrderRunsThroughTheControlsInReadingOrder) {
    testing::MarkdownHost host;
    ActionLog log;
    persistence::MessageRecord message = testing::answer("a4", "");
    // The empty text with a reasoning and an error that can be retried brings the different
    // controls into one row: toggle, error button, switcher and footer.
    message.completion.reasoningSummary = "why";
    message.completion.error = core::ZorvaError::timeout();
    AssistantMessageView::Input input = finished(message);
    input.branch = position(0, 2);
    auto *row = answerRow(host, log, input);
    host.settle();
    QApplication::setActiveWindow(host.frame());
    row->setFocus(Qt::TabFocusReason);
    std::vector<QWidget *> order;
    // Seven presses for the seven controls expected below; each key goes to whatever has the focus
    // then, as real typing would.
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget());
    }
    // The switcher's previous button is disabled and so skipped.
    const std::vector<QWidget *> expected{row->reasoningButton(),
                                          row->errorCard()->actionButton(),
                                          row->branchSwitcher()->nextButton(),
                                          row->copyButton(),
                                          row->regenerateButton(),
                                          row->bookmarkButton(),
                                          row->detailsButton()};
    EXPECT_EQ(order, expected);
    // A rebuild (the bookmark flipped, the row reloaded) gives focus back to the same control.
    message.bookmarked = true;
    input.message = message;
    row->setInput(input);
    // detailsButton() is asked again after the rebuild, so the focus must be on the button the row
    // has now, even if it was replaced.
    EXPECT_EQ(QApplication::focusWidget(), row->detailsButton());
}

TEST(AssistantMessageView, MenuAndAccessibleActionsCallTheActions) {
    for (const bool bookmarked : {false, true}) {
        testing::MarkdownHost host;
        ActionLog log;
        persistence::MessageRecord message = testing::answer("a5", "Shown text");
        message.bookmarked = bookmarked;
        auto *row = answerRow(host, log, finished(message));
        host.settle();
        const QString bookmark =
            bookmarked ? QStringLiteral("Remove bookmark") : QStringLiteral("Bookmark");
        const std::vector<QString> expected{
            QStringLiteral("Copy|doc.on.doc"),
            QStringLiteral("Regenerate|arrow.clockwise"),
            QStringLiteral("Regenerate with another model…|arrow.triangle.branch"),
            bookmark +
                (bookmarked ? QStringLiteral("|bookmark.slash") : QStringLiteral("|bookmark")),
            QStringLiteral("-"),
            QStringLiteral("Delete from here|trash")};
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(10, 10), QPoint(10, 10));
        QApplication::sendEvent(row, &click);
        EXPECT_EQ(entriesOf(*row), expected);
        choose(*row, QStringLiteral("Regenerate with another model…"));
        // The Menu key and Shift+F10 are sent to footer buttons, and the row must answer for them.
        QTest::keyClick(row->copyButton(), Qt::Key_Menu);
        choose(*row, QStringLiteral("Delete from here"));
        QTest::keyClick(row->detailsButton(), Qt::Key_F10, Qt::ShiftModifier);
        choose(*row, QStringLiteral("Copy"));
        EXPECT_EQ(log.take(), (Strings{"regenerateWith(a5)", "delete(a5)", "copy(Shown text)"}));
        // The button shows the state, while the menu above shows what choosing it would do: a
        // bookmarked answer has the filled symbol here and bookmark.slash there.
        EXPECT_EQ(row->bookmarkButton()->symbol(),
                  bookmarked ? QStringLiteral("bookmark.fill") : QStringLiteral("bookmark"));
        // The only symbol in the header is the bookmark, so a count of 1 or 0 tells whether it is
        // there.
        EXPECT_EQ(row->header()->findChildren<design::SymbolImage *>().size(), bookmarked ? 1 : 0);

        QAccessibleInterface *iface = accessible(row);
        EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Answer from Test Model"));
        // The menu's entries without the divider, with Answer details added at the end.
        EXPECT_EQ(
            accessibleActions(row),
            (QStringList{QStringLiteral("Copy"), QStringLiteral("Regenerate"),
                         QStringLiteral("Regenerate with another model…"), bookmark,
                         QStringLiteral("Delete from here"), QStringLiteral("Answer details")}));
        for (const QString &name : accessibleActions(row)) {
            iface->actionInterface()->doAction(name);
        }
        // Six actions leave five calls: Answer details opens the panel inside the row and asks
        // nothing of the outside.
        EXPECT_EQ(log.take(), (Strings{"copy(Shown text)", "regenerate(a5)", "regenerateWith(a5)",
                                       "bookmark(a5)", "delete(a5)"}));
        EXPECT_NE(row->details(), nullptr);
    }
}

TEST(AssistantMessageView, ErrorCardOffersTheRightRecovery) {
    // action has three states: absent means that no card is shown, a null pointer inside means a
    // card without a button, and a string is the label of the button.
    struct Case {
        const char *name;
        core::ZorvaError error;
        const char *text;
        std::optional<const char *> action; // absent: no card
        const char *call;
    };
    // The same invalid request is offered again only when there is no text; with a partial answer
    // its card has no button. A rate limit or a broken stream can be retried over a partial
    // answer, and a missing or refused credential leads to the models page instead.
    const std::vector<Case> cases{
        {"rate limited, partial", core::ZorvaError::rateLimited(), "partial", "Try again",
         "retry()"},
        {"invalid, partial", core::ZorvaError::invalidRequest("bad"), "partial", nullptr, ""},
        {"invalid, empty", core::ZorvaError::invalidRequest("bad"), "", "Try again", "retry()"},
        {"unreadable stream, partial",
         core::ZorvaError::decoding("a stream chunk was not valid JSON"), "partial", "Try again",
         "retry()"},
        {"malformed stream, partial", core::ZorvaError::protocolViolation("bad event"), "partial",
         "Try again", "retry()"},
        {"missing key", core::ZorvaError::missingCredential(core::ProviderKind::openAI), "partial",
         "Open Models", "openModels()"},
        {"unauthorized", core::ZorvaError::unauthorized(), "", "Open Models", "openModels()"},
        {"cancelled", core::ZorvaError::cancelled(), "", std::nullopt, ""},
    };
    for (const Case &c : cases) {
        testing::MarkdownHost host;
        ActionLog log;
        persistence::MessageRecord message = testing::answer("a6", c.text);
        message.completion.error = c.error;
        // A cancelled answer is stored as stopped and the others as failed, so that case ends with
        // a badge and no card.
        message.completion.status = c.error.errorCase() == core::ZorvaError::Case::cancelled
                                        ? persistence::MessageStatus::stopped
                                        : persistence::MessageStatus::failed;
        auto *row = answerRow(host, log, finished(message));
        host.settle();
        ASSERT_EQ(row->errorCard() != nullptr, c.action.has_value()) << c.name;
        if (!c.action) {
            EXPECT_EQ(row->badge()->text(), QStringLiteral("Stopped")) << c.name;
            continue;
        }
        QWidget *button = row->errorCard()->actionButton();
        if (*c.action == nullptr) {
            EXPECT_EQ(button, nullptr) << c.name;
            // The partial answer stays on screen together with the card.
            EXPECT_TRUE(row->markdown()->isVisible());
            continue;
        }
        ASSERT_NE(button, nullptr) << c.name;
        EXPECT_EQ(qobject_cast<QAbstractButton *>(button)->text(), QString::fromUtf8(*c.action))
            << c.name;
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::keyClick(button, Qt::Key_Space);
        // A click and Space each start the recovery once, hence two equal calls.
        EXPECT_EQ(log.take(), (Strings{c.call, c.call})) << c.name;
    }
}

TEST(AssistantMessageView, StopBadgeAndToolsFollowTheStoredEnd) {
    using persistence::MessageStatus;
    // badge is empty where no badge is expected. The stored status comes before the stop reason:
    // stopped with maxTokens reads Stopped, complete with the same reason reads Output limit.
    struct Case {
        MessageStatus status;
        std::optional<core::StopReason> reason;
        std::optional<QString> badge;
    };
    for (const Case &c :
         {Case{MessageStatus::stopped, core::StopReason::maxTokens, QStringLiteral("Stopped")},
          Case{MessageStatus::complete, core::StopReason::maxTokens,
               QStringLiteral("Output limit")},
          Case{MessageStatus::complete, core::StopReason::endOfTurn, std::nullopt},
          Case{MessageStatus::complete, std::nullopt, std::nullopt}}) {
        persistence::MessageRecord message = testing::answer("a7", "");
        message.completion.status = c.status;
        message.completion.stopReason = c.reason;
        // The first tool name holds markup, to show below that it is printed as it stands.
        message.completion.toolCalls = {core::ToolCall{"c1", "<b>search</b>", {}, {}},
                                        core::ToolCall{"c2", "read_file", {}, {}}};
        testing::MarkdownHost host;
        ActionLog log;
        auto *row = answerRow(host, log, finished(message));
        host.settle();
        EXPECT_EQ(row->badge() != nullptr, c.badge.has_value());
        if (c.badge) {
            EXPECT_EQ(row->badge()->text(), *c.badge);
        }
        // Neither text nor stream: header, tools and footer, no body.
        EXPECT_FALSE(row->markdown()->isVisible());
        // An empty answer alone does not bring up the waiting row; it needs a running stream.
        EXPECT_EQ(row->waitingRow(), nullptr);
        ASSERT_EQ(row->toolLabels().size(), 2U);
        EXPECT_EQ(row->toolLabels()[0]->text(), QStringLiteral("Requested tool: <b>search</b>"));
        EXPECT_EQ(row->branchSwitcher(), nullptr);
    }
}

TEST(AssistantMessageView, OutsideTextStaysPlain) {
    testing::MarkdownHost host;
    ActionLog log;
    persistence::MessageRecord message = testing::answer("a8", "fine");
    // Reasoning, error text and model name can all come from outside. Each carries tags here and
    // each is checked in the place where it is shown.
    message.completion.reasoningSummary = "<img src=\"https://example.com/x.png\"><i>hm</i>";
    message.completion.error = core::ZorvaError::invalidRequest("<a href='x'>bad</a>");
    AssistantMessageView::Input input = finished(message);
    input.modelName = "<b>Model</b>";
    auto *row = answerRow(host, log, input);
    host.settle();
    // The reasoning is opened first, as its text is read next.
    row->toggleReasoning();
    EXPECT_EQ(row->reasoningText()->shownText().toStdString(), message.completion.reasoningSummary);
    EXPECT_TRUE(isPlain(*row->reasoningText()->document()));
    EXPECT_EQ(accessible(row)->text(QAccessible::Name), QStringLiteral("Answer from <b>Model</b>"));
    EXPECT_EQ(row->header()->findChildren<design::ZorvaText *>()[0]->text(),
              QStringLiteral("<b>Model</b>"));
    EXPECT_TRUE(row->errorCard()->messageText()->text().contains(QStringLiteral("<a href='x'>")));
}

// ---- Answer details and route ----

std::vector<std::optional<QString>> tileValues(const persistence::MessageRecord &message) {
    // A tile without a value stays nullopt here and is not turned into its placeholder, so the two
    // can be told apart.
    std::vector<std::optional<QString>> values;
    for (const auto &tile : AnswerDetails::tiles(message)) {
        values.push_back(tile.value);
    }
    return values;
}

std::vector<QString> lineTexts(const persistence::MessageRecord &message,
                               const std::optional<std::string> &reported = std::nullopt,
                               const std::optional<std::string> &served = std::nullopt) {
    std::vector<QString> texts;
    // Joins label and value in the same form that the line views use for their accessible names.
    for (const auto &line : AnswerDetails::lines(message, reported, served)) {
        texts.push_back(line.label + QStringLiteral(": ") + line.value);
    }
    return texts;
}

TEST(AnswerDetails, TilesShowFiguresWithoutALocaleOrTheirPlaceholder) {
    using Basis = core::CostEstimate::Basis;
    const auto none = std::optional<QString>{};
    const auto s = [](const char *t) { return std::optional<QString>(QString::fromUtf8(t)); };
    // values are in the order of the tiles: first token, total, speed, input, output, cost. none
    // marks a tile that shows its placeholder.
    struct Case {
        const char *name;
        std::optional<core::TokenUsage> usage;
        std::optional<double> ttft, total;
        std::optional<core::CostEstimate> cost;
        std::vector<std::optional<QString>> values;
    };
    // Speed leaves out the first token and the time before it: (301 - 1) / (3.04 - 0.456) = 300 /
    // 2.584 = 116.1. With a single output token nothing is left to measure, and an interval of 1.4
    // - 1.0 = 0.4 s is too short to give a figure.
    const std::vector<Case> cases{
        {"nothing recorded",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {none, none, none, none, none, none}},
        {"full",
         core::TokenUsage(1200, 301, 0, std::nullopt, 1),
         0.456,
         3.04,
         core::CostEstimate{0.0123, Basis::reportedByProvider, std::nullopt},
         {s("0.46"), s("3.0"), s("116.1"), s("1200"), s("301"), s("$0.012")}},
        {"one output token",
         core::TokenUsage(5, 1),
         0.1,
         2.0,
         core::CostEstimate{0.5, Basis::estimatedFromText, std::nullopt},
         {s("0.10"), s("2.0"), none, s("5"), s("1"), s("≈ $0.500")}},
        {"interval under half a second",
         core::TokenUsage(5, 50),
         1.0,
         1.4,
         core::CostEstimate::onDevice,
         {s("1.00"), s("1.4"), none, s("5"), s("50"), s("On device")}},
        {"usage without counts",
         core::TokenUsage(std::nullopt),
         std::nullopt,
         9.96,
         core::CostEstimate::unavailable,
         {none, s("10.0"), none, none, none, s("Cost unavailable")}},
    };
    for (const Case &c : cases) {
        persistence::MessageRecord message = testing::answer("d", "x");
        message.completion.usage = c.usage;
        message.completion.timeToFirstToken = c.ttft;
        message.completion.totalTime = c.total;
        message.completion.cost = c.cost;
        // Rounding can carry over, as 9.96 becomes 10.0, and 1200 is written without a separator,
        // so the texts do not depend on the locale of the machine.
        EXPECT_EQ(tileValues(message), c.values) << c.name;
        const AnswerDetails panel(message, std::nullopt, std::nullopt);
        ASSERT_EQ(panel.tileViews().size(), 6U);
        // Index 5 is the cost tile; without a cost its view shows a dash.
        EXPECT_EQ(panel.tileViews()[5]->shownValue(), c.values[5].value_or(QStringLiteral("—")));
        EXPECT_EQ(panel.routeDetails(), nullptr);
    }
    // Labels and units do not need any measured value, so a bare message is enough. Cost has no
    // unit, which appears here as an empty string.
    const auto labels = AnswerDetails::tiles(testing::answer("d", ""));
    std::vector<QString> names, units;
    for (const auto &tile : labels) {
        names.push_back(tile.label);
        units.push_back(tile.unit.value_or(QString()));
    }
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("First token"), QStringLiteral("Total"),
                                           QStringLiteral("Speed"), QStringLiteral("Input"),
                                           QStringLiteral("Output"), QStringLiteral("Cost")}));
    EXPECT_EQ(units, (std::vector<QString>{QStringLiteral("s"), QStringLiteral("s"),
                                           QStringLiteral("tok/s"), QStringLiteral("tok"),
                                           QStringLiteral("tok"), QString()}));
}

TEST(AnswerDetails, LinesAppearOnlyUnderTheirConditions) {
    using Basis = core::CostEstimate::Basis;
    // Without counts from the provider the panel says they are unknown; with counts, or while
    // the answer streams, it says nothing.
    const std::vector<QString> unknown{
        QStringLiteral("Tokens: Unknown: the provider sent no counts")};
    persistence::MessageRecord bare = testing::answer("d", "x");
    EXPECT_EQ(lineTexts(bare), unknown);
    // Empty names count as no names: they add neither an Answered by nor a Served by line.
    EXPECT_EQ(lineTexts(bare, "", ""), unknown);
    // A usage record without counts is treated like no record at all, while the single count set
    // next is enough to drop the line.
    bare.completion.usage = core::TokenUsage(std::nullopt);
    EXPECT_EQ(lineTexts(bare), unknown);
    bare.completion.usage = core::TokenUsage(std::nullopt, 7);
    EXPECT_TRUE(lineTexts(bare).empty());
    bare.completion.usage.reset();
    bare.completion.status = persistence::MessageStatus::streaming;
    EXPECT_TRUE(lineTexts(bare).empty());

    persistence::MessageRecord full = testing::answer("d", "x");
    // The cached count is shown as it was sent, even though 4000 is more than the 100 input
    // tokens.
    full.completion.usage = core::TokenUsage(100, 20, 4000, std::nullopt, 12);
    full.completion.stopReason = core::StopReason::maxTokens;
    full.completion.cost = core::CostEstimate{0.02, Basis::estimatedFromUsage, "2025-01-15"};
    EXPECT_EQ(
        lineTexts(full, "Test Model", "<b>Vendor</b>"),
        (std::vector<QString>{
            QStringLiteral("Answered by: Test Model"), QStringLiteral("Served by: <b>Vendor</b>"),
            QStringLiteral("Cached input: 4000 tok"), QStringLiteral("Reasoning: 12 tok"),
            QStringLiteral("Ended: Reached the output limit"),
            QStringLiteral(
                "Price basis: Published prices of 2025-01-15; an estimate, not a bill")}));

    persistence::MessageRecord zeros = testing::answer("d", "x");
    // Counts of 0 add no line, and a cost estimated from the text adds no price basis although it
    // carries the same date.
    zeros.completion.usage = core::TokenUsage(100, 20, 0, std::nullopt, 0);
    zeros.completion.cost = core::CostEstimate{0.02, Basis::estimatedFromText, "2025-01-15"};
    EXPECT_TRUE(lineTexts(zeros).empty());

    testing::MarkdownHost host;
    auto *panel = host.add(new AnswerDetails(full, "Test Model", "<b>Vendor</b>", host.frame()));
    host.settle();
    // The built panel has one view for each of the six lines above, in the same order: index 1 is
    // Served by.
    ASSERT_EQ(panel->lineViews().size(), 6U);
    EXPECT_EQ(panel->lineViews()[1]->accessibleName(), QStringLiteral("Served by: <b>Vendor</b>"));
    const auto *value = panel->lineViews()[1]->findChild<MessageText *>();
    EXPECT_EQ(value->shownText(), QStringLiteral("<b>Vendor</b>"));
    EXPECT_TRUE(isPlain(*value->document()));
}

// The fixed mode and task and the default location are what the tests see as the badges Balanced,
// Code and Cloud. The fields follow the order of the struct, as designated initialisers require.
core::RouteRecord route(std::vector<std::string> reasons, std::optional<double> estimate,
                        std::vector<core::RouteRecord::Skipped> tried,
                        core::ExecutionLocation location = core::ExecutionLocation::cloud) {
    return core::RouteRecord{.mode = core::RoutingMode::balanced,
                             .task = core::TaskKind::coding,
                             .selected = core::ModelRef(core::ProviderKind::openAI, "gpt-test"),
                             .selectedName = "GPT Test",
                             .location = location,
                             .reasons = std::move(reasons),
                             .estimatedCostUSD = estimate,
                             .fallbackHistory = std::move(tried),
                             .decidedAt = {}};
}

TEST(RouteDetails, ShowsBadgesReasonsEstimateAndTriedModels) {
    struct Case {
        const char *name;
        core::RouteRecord record;
        QStringList texts;
    };
    const QStringList head{QStringLiteral("Chosen by routing"), QStringLiteral("Balanced"),
                           QStringLiteral("Cloud"), QStringLiteral("Code")};
    // A zero estimate adds no line, exactly like a missing one. An amount too small to print is
    // given as a limit: 0.00001 reads < $0.0001, whereas 0.25 is written out as $0.250.
    const std::vector<Case> cases{
        {"bare", route({}, std::nullopt, {}), head},
        {"zero estimate", route({}, 0.0, {}), head},
        {"tiny estimate", route({"Long <i>request</i>."}, 0.00001, {}),
         head + QStringList{QStringLiteral("Long <i>request</i>."),
                            QStringLiteral("Upper-bound estimate before sending: < $0.0001.")}},
        {"tried", route({"a", "b"}, 0.25, {{"Model A", "Rate limited"}, {"Model B", "Offline"}}),
         head + QStringList{QStringLiteral("a"), QStringLiteral("b"),
                            QStringLiteral("Upper-bound estimate before sending: $0.250."),
                            QStringLiteral("Tried first"), QStringLiteral("Model A: Rate limited"),
                            QStringLiteral("Model B: Offline")}},
    };
    for (const Case &c : cases) {
        testing::MarkdownHost host;
        auto *details = host.add(new RouteDetails(c.record, host.frame()));
        host.settle();
        EXPECT_EQ(details->shownTexts(), c.texts) << c.name;
        // Everything listed is on screen, in order, and read as one element.
        // The title, then the badges, then every other text in creation order.
        QStringList onScreen;
        for (auto *text : details->findChildren<design::ZorvaText *>()) {
            onScreen << text->text();
        }
        // The badges are not among the texts found above, so they are put in after the title:
        // badge 0 at place 1, badge 1 at place 2, badge 2 at place 3.
        for (std::size_t b = 0; b < details->badges().size(); ++b) {
            onScreen.insert(static_cast<qsizetype>(b) + 1, details->badges()[b]->text());
        }
        EXPECT_EQ(onScreen, c.texts) << c.name;
        EXPECT_EQ(details->objectName(), QStringLiteral("route-details"));
        QAccessibleInterface *iface = accessible(details);
        // The panel offers no accessible children and carries all the texts in its own name,
        // joined by commas.
        EXPECT_EQ(iface->childCount(), 0);
        EXPECT_EQ(iface->text(QAccessible::Name), c.texts.join(QStringLiteral(", ")));
    }
    EXPECT_EQ(RouteDetails::locationSymbol(core::ExecutionLocation::onDevice),
              QStringLiteral("desktopcomputer"));
    EXPECT_EQ(RouteDetails::locationSymbol(core::ExecutionLocation::ownServer),
              QStringLiteral("server.rack"));
}

TEST(AssistantMessageView, DetailsPanelCarriesTheRouteAndTheLiveNames) {
    testing::MarkdownHost host;
    ActionLog log;
    persistence::MessageRecord message = testing::answer("r1", "Routed.");
    message.completion.route = route({"Short request."}, 0.001, {});
    AssistantMessageView::Input input = finished(message);
    input.reportedModel = "gpt-test-0613";
    input.servedBy = "Azure";
    auto *row = answerRow(host, log, input);
    host.settle();
    QAccessibleInterface *iface = accessible(row);
    iface->actionInterface()->doAction(QStringLiteral("Answer details"));
    ASSERT_NE(row->details(), nullptr);
    ASSERT_NE(row->details()->routeDetails(), nullptr);
    // The model name reported with the answer is used here, not the display name Test Model that
    // finished() sets.
    EXPECT_EQ(row->details()->lineViews()[0]->accessibleName(),
              QStringLiteral("Answered by: gpt-test-0613"));
    // The panel was added after the first settle, so the layout has to settle again before heights
    // are compared.
    host.settle();
    EXPECT_EQ(row->heightForWidth(row->width()), contentBottom(*row));
}

} // namespace messageViewTests
} // namespace
} // namespace zorva::ui
