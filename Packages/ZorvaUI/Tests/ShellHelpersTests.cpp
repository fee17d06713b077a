/*
 * Exercises the widget helpers by building real Qt widgets, sending them real events and reading
 * the widget state back. The sheet tests follow one path: a factory call opens the sheet, a key or
 * a dismiss call closes it, and counters captured by the callbacks show how often the caller heard
 * of it. Closing and deleting are separate steps, so tests that check deletion hold a QPointer and
 * let the event loop run. Size and key rules are tables of rows fed to one parameterized body.
 * Widgets need a live QApplication before any of this runs.
 */
#include "ZorvaUI/Shared/ZorvaJPEGData.hpp"
#include "ZorvaUI/Shared/ZorvaSendOnReturn.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"
#include "ZorvaUI/Shell/ZorvaPlatform.hpp"
#include "ZorvaUI/Shell/ZorvaViewHelpers.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zorva::ui {
namespace {
namespace shellHelpersTests {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// ---- Platform facts ----

TEST(ZorvaPlatform, DeviceNounIsOneWordForEveryThread) {
    EXPECT_TRUE(ZorvaPlatform::isMac);
    // Addresses are compared, not text, so both threads must get the very same string object. Each
    // thread writes its own slot, and the jthreads join at the end of the inner block, before the
    // slots are read.
    const std::string *seen[4] = {};
    {
        std::jthread a([&] { seen[0] = &ZorvaPlatform::deviceNoun(); });
        std::jthread b([&] { seen[1] = &ZorvaPlatform::deviceNoun(); });
    }
    seen[2] = &ZorvaPlatform::deviceNoun();
    EXPECT_EQ(seen[0], seen[2]);
    EXPECT_EQ(seen[1], seen[2]);
    EXPECT_EQ(*seen[2], "computer");
}

// ---- The sheet container ----

struct SizeCase {
    const char *name;
    double width;
    double height;
    // The size expected after rounding, clamping and replacing non-finite input.
    QSize ideal;
};

class SheetSize : public ::testing::TestWithParam<SizeCase> {};

// Checks that the requested size becomes both the size hint and the actual size, while the limits
// stay at 460x380 and 900x900 whatever was asked for.
TEST_P(SheetSize, StaysWithinTheBounds) {
    const SizeCase &row = GetParam();
    QWidget window;
    ZorvaSheet *sheet = zorvaSheet(&window, new QWidget, {}, row.width, row.height);
    EXPECT_EQ(sheet->sizeHint(), row.ideal);
    EXPECT_EQ(sheet->size(), row.ideal);
    EXPECT_EQ(sheet->minimumSize(), QSize(460, 380));
    EXPECT_EQ(sheet->maximumSize(), QSize(900, 900));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // Qt holds a resize within the minimum and maximum, each side on its own: 5000 drops to 900
    // and 10 rises to 380.
    sheet->resize(5000, 10);
    EXPECT_EQ(sheet->size(), QSize(900, 380));
    sheet->dismiss();
}

// Finite sides are rounded and then clamped, so 640.6 by 400.4 gives 641 by 400, and zero or
// negative sides rise to the minimum. NaN and the infinities fall back to the default side instead
// of the nearest limit. Each side is judged alone: Mixed takes the default width 620 but clamps
// its height from 2000 to 900.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SheetSize,
    ::testing::Values(
        SizeCase{"Default", 620, 680, {620, 680}}, SizeCase{"Within", 700, 500, {700, 500}},
        SizeCase{"Fractional", 640.6, 400.4, {641, 400}}, SizeCase{"Small", 300, 200, {460, 380}},
        SizeCase{"Large", 2000, 1200, {900, 900}}, SizeCase{"Zero", 0, 0, {460, 380}},
        SizeCase{"Negative", -620, -1, {460, 380}}, SizeCase{"NotANumber", nan, nan, {620, 680}},
        SizeCase{"Infinite", inf, -inf, {620, 680}}, SizeCase{"Mixed", nan, 2000, {620, 900}}),
    [](const ::testing::TestParamInfo<SizeCase> &row) { return row.param.name; });

TEST(ZorvaSheet, DefaultsToItsIdealSize) {
    QWidget window;
    QPointer<ZorvaSheet> sheet = zorvaSheet(&window, new QWidget);
    EXPECT_EQ(sheet->size(), QSize(620, 680));
    sheet->dismiss();
}

// Escape from anywhere inside closes the sheet through its dismiss action, once.
TEST(ZorvaSheet, EscapeDismissesOnce) {
    QWidget window;
    window.show();
    auto *content = new QWidget;
    auto *field = new QLineEdit(content);
    int dismissed = 0;
    // The QPointer turns null when the sheet is deleted, which is how the end of its life is seen
    // below. The sheet opens without a show call from here.
    QPointer<ZorvaSheet> sheet = zorvaSheet(&window, content, [&] { ++dismissed; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    // The lookup climbs from a nested child to its sheet, and gives null for a widget outside any
    // sheet, even the sheet's own parent window.
    EXPECT_EQ(ZorvaSheet::enclosing(field), sheet);
    EXPECT_EQ(ZorvaSheet::enclosing(&window), nullptr);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(dismissed, 1);
    // The result can still be read here because deletion waits for the event loop, which the next
    // step runs.
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }));
    // Counted again after deletion, so a second callback made while the sheet is torn down would
    // be caught.
    EXPECT_EQ(dismissed, 1);
}

TEST(ZorvaSheet, ContentDismissesThroughItsSheet) {
    QWidget window;
    auto *content = new QWidget;
    int dismissed = 0;
    QPointer<ZorvaSheet> sheet = zorvaSheet(&window, content, [&] { ++dismissed; });
    // Content needs no pointer to its sheet: it can look it up from itself and close it, with the
    // same single callback as Escape.
    ZorvaSheet::enclosing(content)->dismiss();
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(sheet->isVisible());
}

// Tells apart the two ways a sheet closes. Both run the dismiss callback, but only a close from
// the user's side emits presentedChanged with false.
TEST(ZorvaSheetPresentation, FollowsTheBooleanBothWays) {
    QWidget window;
    window.show();
    int built = 0;
    int dismissed = 0;
    ZorvaSheetPresentation presentation(
        &window,
        [&] {
            ++built;
            return new QLineEdit;
        },
        500, 400, [&] { ++dismissed; });
    QSignalSpy changes(&presentation, &ZorvaSheetPresentation::presentedChanged);
    presentation.setPresented(true);
    // Setting the same value again must neither build a second content widget nor emit a second
    // signal.
    presentation.setPresented(true);
    ASSERT_NE(presentation.sheet(), nullptr);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(presentation.sheet()->size(), QSize(500, 400));
    // The caller turns it off: closed, dismissed, nothing said back.
    presentation.setPresented(false);
    EXPECT_FALSE(presentation.isPresented());
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(changes.count(), 1);
    // The user closes it: the Boolean goes false.
    presentation.setPresented(true);
    ZorvaSheet *sheet = presentation.sheet();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    QTest::keyClick(sheet->content(), Qt::Key_Escape);
    EXPECT_FALSE(presentation.isPresented());
    EXPECT_EQ(dismissed, 2);
    // The three signals are the first opening, the second opening and the Escape. The close by
    // setPresented(false) added none. This asserts, since last() needs a non-empty list.
    ASSERT_EQ(changes.count(), 3);
    EXPECT_FALSE(changes.last().at(0).toBool());
}

// An optional item drives the sheet in place of a Boolean. The dismiss callback runs whenever a
// sheet goes away, the clear callback only when the sheet itself was what ended the item.
TEST(ZorvaItemSheetPresentation, BuildsFromTheItemAndClearsIt) {
    QWidget window;
    window.show();
    std::vector<int> built;
    int dismissed = 0;
    int cleared = 0;
    ZorvaItemSheetPresentation<int> presentation(
        &window,
        [&](const int &item) {
            built.push_back(item);
            return new QLabel(QString::number(item));
        },
        ZorvaSheet::defaultWidth, ZorvaSheet::defaultHeight, [&] { ++dismissed; },
        [&] { ++cleared; });
    presentation.setItem(std::nullopt);
    EXPECT_EQ(presentation.sheet(), nullptr);
    presentation.setItem(1);
    // An equal item leaves the open sheet alone, so the builder has still run only once.
    presentation.setItem(1);
    EXPECT_EQ(built, std::vector<int>{1});
    // A different item replaces the sheet: the one for 1 is dismissed and one for 2 is built, with
    // no report of clearing.
    presentation.setItem(2);
    EXPECT_EQ(built, (std::vector<int>{1, 2}));
    EXPECT_EQ(dismissed, 1);
    ASSERT_NE(presentation.sheet(), nullptr);
    EXPECT_EQ(qobject_cast<QLabel *>(presentation.sheet()->content())->text(), QStringLiteral("2"));
    presentation.sheet()->dismiss();
    EXPECT_EQ(presentation.item(), std::nullopt);
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(dismissed, 2);
    presentation.setItem(3);
    presentation.setItem(std::nullopt);
    EXPECT_EQ(cleared, 1) << "the caller's own clearing is not reported";
    EXPECT_EQ(dismissed, 3);
}

// ---- Return to send ----

struct ReturnCase {
    const char *name;
    QEvent::Type type;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool autoRepeat;
    // Whether the action runs, exactly once.
    bool acts;
    // False means the event was consumed before the field's own handlers saw it. A row can have
    // both flags false, as Repeat does.
    bool reachesTheField;
};

class SendOnReturn : public ::testing::TestWithParam<ReturnCase> {};

// Counts the key events that reach the field itself.
class KeyCountingField final : public QPlainTextEdit {
public:
    int events = 0;

protected:
    // Counts before calling the base class, so the event is counted even if the editor then
    // ignores it.
    void keyPressEvent(QKeyEvent *event) override {
        ++events;
        QPlainTextEdit::keyPressEvent(event);
    }
    void keyReleaseEvent(QKeyEvent *event) override {
        ++events;
        QPlainTextEdit::keyReleaseEvent(event);
    }
};

TEST_P(SendOnReturn, ActsOrPassesThePress) {
    const ReturnCase &row = GetParam();
    KeyCountingField field;
    int actions = 0;
    zorvaSendOnReturn(&field, [&] { ++actions; });
    QString text = row.key == Qt::Key_A ? QStringLiteral("a") : QStringLiteral("\r");
    QKeyEvent event(row.type, row.key, row.modifiers, text, row.autoRepeat);
    // sendEvent delivers synchronously and passes through event filters, so the event can live on
    // the stack and the counters are final when it returns.
    QApplication::sendEvent(&field, &event);
    EXPECT_EQ(actions, row.acts ? 1 : 0);
    EXPECT_EQ(field.events, row.reachesTheField ? 1 : 0);
    if (row.key == Qt::Key_Return && row.type == QEvent::KeyPress &&
        row.modifiers == Qt::ShiftModifier) {
        EXPECT_EQ(field.toPlainText(), QStringLiteral("\n")) << "a line break";
    }
}

// Shift or Alt hands the key to the field, and wins over Control when both are held. Control, Meta
// or the keypad flag alone still sends. An auto-repeated Return is swallowed, so holding the key
// neither sends again nor adds line breaks. Releases and other keys pass through.
INSTANTIATE_TEST_SUITE_P(
    Keys, SendOnReturn,
    ::testing::Values(
        ReturnCase{"Return", QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, false, true, false},
        ReturnCase{"Shift", QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier, false, false,
                   true},
        ReturnCase{"Alt", QEvent::KeyPress, Qt::Key_Return, Qt::AltModifier, false, false, true},
        ReturnCase{"ShiftAlt", QEvent::KeyPress, Qt::Key_Return,
                   Qt::ShiftModifier | Qt::AltModifier, false, false, true},
        ReturnCase{"Control", QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier, false, true,
                   false},
        ReturnCase{"Meta", QEvent::KeyPress, Qt::Key_Return, Qt::MetaModifier, false, true, false},
        ReturnCase{"ControlShift", QEvent::KeyPress, Qt::Key_Return,
                   Qt::ControlModifier | Qt::ShiftModifier, false, false, true},
        ReturnCase{"Keypad", QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier, false, true,
                   false},
        ReturnCase{"Repeat", QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, true, false, false},
        ReturnCase{"Release", QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, false, false,
                   true},
        ReturnCase{"OtherKey", QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, false, false, true}),
    [](const ::testing::TestParamInfo<ReturnCase> &row) { return row.param.name; });

// ---- JPEG ----

TEST(ZorvaJPEGData, NullHugeAndOddImages) {
    EXPECT_EQ(zorvaJPEGData(QImage(), 0.9), std::nullopt);
    EXPECT_EQ(zorvaJPEGData(QImage(0, 10, QImage::Format_RGB32), 0.9), std::nullopt);
    // Beyond the largest side JPEG can hold: nothing, not empty bytes.
    QImage wide(70000, 1, QImage::Format_RGB32);
    wide.fill(Qt::red);
    EXPECT_EQ(zorvaJPEGData(wide, 0.9), std::nullopt);
    // The same size with an alpha channel, so the limit is checked for both pixel formats.
    QImage wideAlpha(70000, 1, QImage::Format_ARGB32);
    wideAlpha.fill(Qt::transparent);
    EXPECT_EQ(zorvaJPEGData(wideAlpha, 0.9), std::nullopt);

    // A varied picture is needed for quality to show in the byte count. The factor 4 keeps red and
    // green within a byte, 63 * 4 being 252, while blue wraps at 256.
    QImage photo(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y) {
        for (int x = 0; x < photo.width(); ++x) {
            photo.setPixel(x, y, qRgb(x * 4, y * 4, (x * y) % 256));
        }
    }
    const auto low = zorvaJPEGData(photo, 0.0);
    const auto high = zorvaJPEGData(photo, 1.0);
    ASSERT_TRUE(low && high);
    EXPECT_LT(low->size(), high->size());
    // Out-of-range quality is compared byte for byte with the output at the nearest end of the
    // range.
    EXPECT_EQ(zorvaJPEGData(photo, -3), low) << "clamped to 0";
    EXPECT_EQ(zorvaJPEGData(photo, 7), high) << "clamped to 1";
    // NaN has no nearest end, so the test asks only for a decodable image. Sizes are compared, not
    // pixels, because JPEG is lossy.
    const auto unknown = zorvaJPEGData(photo, nan);
    ASSERT_TRUE(unknown);
    const QImage back =
        QImage::fromData(unknown->data(), static_cast<int>(unknown->size()), "JPEG");
    EXPECT_EQ(back.size(), photo.size());

    // One bit per pixel with a colour table, a layout JPEG does not store directly, must still
    // encode.
    QImage indexed(8, 8, QImage::Format_Mono);
    indexed.fill(1);
    EXPECT_TRUE(zorvaJPEGData(indexed, 0.9).has_value());
}

// ---- The other helpers ----

TEST(ZorvaViewHelpers, DesktopNoOpsLeaveTheViewAsItWas) {
    QLineEdit field;
    field.setObjectName(QStringLiteral("field"));
    // Taken before the helpers run, so the later checks compare with this field's own defaults.
    const Qt::InputMethodHints hints = field.inputMethodHints();
    const QSize minimum = field.minimumSize();
    bool called = false;
    // Each helper returns the widget it was given, which lets calls be nested even where they
    // change nothing.
    EXPECT_EQ(zorvaInlineTitle(&field), &field);
    EXPECT_EQ(zorvaHidesTabBar(&field), &field);
    for (const ZorvaKeyboard kind :
         {ZorvaKeyboard::text, ZorvaKeyboard::url, ZorvaKeyboard::decimal, ZorvaKeyboard::number}) {
        EXPECT_EQ(zorvaKeyboard(&field, kind), &field);
    }
    EXPECT_EQ(zorvaKeyboardDoneButton(&field, [&] { called = true; }), &field);
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_FALSE(called);
    EXPECT_EQ(field.inputMethodHints(), hints);
    EXPECT_EQ(field.minimumSize(), minimum);
    EXPECT_TRUE(field.actions().isEmpty());
    // Leaves room for the internal objects a QLineEdit creates for itself.
    EXPECT_TRUE(field.children().size() <= 2) << "nothing was added";
}

TEST(ZorvaViewHelpers, VerbatimListMenuAndSearch) {
    QLineEdit key;
    zorvaVerbatimInput(&key);
    EXPECT_TRUE(key.inputMethodHints().testFlag(Qt::ImhNoPredictiveText));
    EXPECT_TRUE(key.inputMethodHints().testFlag(Qt::ImhNoAutoUppercase));

    QListView list;
    EXPECT_EQ(zorvaGroupedList(&list), &list);
    EXPECT_EQ(list.frameShape(), QFrame::NoFrame);
    EXPECT_GT(list.contentsMargins().left(), 0);

    QToolButton menu;
    zorvaPlainMenu(&menu);
    EXPECT_EQ(menu.popupMode(), QToolButton::InstantPopup);
    EXPECT_TRUE(menu.autoRaise());

    QWidget host;
    QString seen;
    // The placeholder must appear literally: %1 is not filled in and the ampersand is not taken as
    // a shortcut marker.
    QLineEdit *search = zorvaSearchable(
        &host, QStringLiteral("start"), [&](const QString &text) { seen = text; },
        QStringLiteral("Search %1 &models"));
    EXPECT_EQ(search->parent(), &host);
    EXPECT_EQ(search->text(), QStringLiteral("start"));
    EXPECT_EQ(search->placeholderText(), QStringLiteral("Search %1 &models"));
    EXPECT_TRUE(search->isClearButtonEnabled());
    // Without clearing, the typed keys would follow the initial text and give "startqw". The
    // handler overwrites its variable on each call, so ending with "qw" shows it receives the
    // whole text, not the last key.
    search->clear();
    QTest::keyClicks(search, QStringLiteral("qw"));
    EXPECT_EQ(seen, QStringLiteral("qw"));
}

TEST(ZorvaViewHelpers, SheetSizeFrame) {
    QWidget content;
    zorvaSheetSize(&content, 500, 400);
    EXPECT_EQ(content.minimumSize(), QSize(400, 240));
    // QWIDGETSIZE_MAX is Qt's value for no limit, so the width is capped and the height can grow
    // freely.
    EXPECT_EQ(content.maximumSize(), QSize(750, QWIDGETSIZE_MAX));
    EXPECT_EQ(zorvaIdealSize(&content), QSize(500, 400));
    // One bad side is enough to reject the pair: the 10 beside it is not applied either. Zero
    // counts as bad here, unlike in the sheet container, which clamps it.
    const std::pair<double, double> bad[] = {{0.0, 10.0}, {-5.0, 10.0}, {nan, 10.0}, {10.0, inf}};
    for (const auto &[w, h] : bad) {
        QWidget untouched;
        zorvaSheetSize(&untouched, w, h);
        EXPECT_EQ(untouched.minimumSize(), QSize(0, 0));
        EXPECT_FALSE(zorvaIdealSize(&untouched).isValid());
    }
    EXPECT_EQ(zorvaSheetSize(nullptr, 1, 1), nullptr);
}

TEST(ZorvaViewHelpers, ToolbarPlacements) {
    QToolBar toolbar;
    auto *back = new QWidget;
    auto *add = new QWidget;
    auto *more = new QWidget;
    auto *toggle = new QWidget;
    // Items are added with the sides interleaved to show that placement decides the side and
    // insertion order holds within each side. The single gap widget separates the two groups.
    zorvaAddToolbarItem(toolbar, add, zorvaTrailing);
    zorvaAddToolbarItem(toolbar, back, zorvaLeading);
    zorvaAddToolbarItem(toolbar, more, zorvaTrailing);
    zorvaAddToolbarItem(toolbar, toggle, zorvaLeading);
    QList<QWidget *> order;
    for (QAction *action : toolbar.actions()) {
        order.push_back(toolbar.widgetForAction(action));
    }
    // Asserts because the indexing below needs all five entries, four items and the gap.
    ASSERT_EQ(order.size(), 5);
    EXPECT_EQ(order[0], back);
    EXPECT_EQ(order[1], toggle);
    EXPECT_EQ(order[2]->objectName(), QStringLiteral("toolbar-gap"));
    EXPECT_EQ(order[3], add);
    EXPECT_EQ(order[4], more);
}

TEST(ZorvaViewHelpers, PlatformImageAndFullScreenCover) {
    QImage image(30, 20, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    // The label has no parent to delete it, so the test owns it.
    std::unique_ptr<QLabel> view(platformImageView(image));
    EXPECT_EQ(view->pixmap().size(), QSize(30, 20));
    const std::unique_ptr<QLabel> empty(platformImageView(QImage()));
    EXPECT_TRUE(empty->pixmap().isNull());

    QWidget window;
    auto *content = new QLabel(QStringLiteral("cover"));
    QPointer<QDialog> cover = zorvaFullScreenCover(&window, content);
    EXPECT_EQ(cover->windowModality(), Qt::WindowModal);
    // The content's top-level window being the dialog proves it was placed inside it.
    EXPECT_EQ(content->window(), cover.data());
    EXPECT_EQ(cover->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    cover->reject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return cover.isNull(); }));
}

TEST(ZorvaEndEditing, ClearsTheActiveWindowsFocus) {
    zorvaEndEditing(); // no active window: nothing happens
    QWidget window;
    auto *field = new QLineEdit(&window);
    window.show();
    window.activateWindow();
    // A widget reports focus only while its window is active, so activation must finish before the
    // focus checks mean anything.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    zorvaEndEditing();
    EXPECT_FALSE(field->hasFocus());
    // A window remembers its focus child even when inactive, so this also checks that the field
    // will not regain focus on reactivation.
    EXPECT_EQ(window.focusWidget(), nullptr);
}

} // namespace shellHelpersTests
} // namespace
} // namespace zorva::ui
