/*
 * Exercises the widgets that tell the user something: notice cards, empty states, the wrapping row
 * layout and toasts. The tests build a widget, let the event loop run where layout or animation
 * must settle, then read back sizes, text and accessibility data. The toast tests share a fixture:
 * a message goes into a ToastHolder, the ToastHost attached to the window shows it in its
 * ToastPill, and for info and success toasts a timer in the host later empties the holder. The
 * list of recorded announcements is static and outlives a single test, so the fixture empties it
 * during setup.
 */
#include "ZorvaDesign/Components/EmptyStateView.hpp"
#include "ZorvaDesign/Components/FlowLayout.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/ToastHolder.hpp"
#include "ZorvaDesign/Components/ToastHost.hpp"
#include "ZorvaDesign/Components/ToastPill.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Identity/ZorvaGlyph.hpp"
#include "ZorvaDesign/Motion/ZorvaMotion.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace zorva::design {
namespace {
namespace feedbackTests {

TEST(NoticeCard, KindStylesAndAnActionOnlyWithBothParts) {
    struct Case {
        NoticeCard::Kind kind;
        const char *symbol;
        DynamicColor foreground, background;
    };
    for (const Case &c : {Case{NoticeCard::Kind::info, "info.circle.fill", ZorvaColor::indigo,
                               ZorvaColor::accentSoft},
                          Case{NoticeCard::Kind::warning, "exclamationmark.triangle.fill",
                               ZorvaColor::warning, ZorvaColor::warningSoft},
                          Case{NoticeCard::Kind::error, "xmark.octagon.fill", ZorvaColor::danger,
                               ZorvaColor::dangerSoft},
                          Case{NoticeCard::Kind::success, "checkmark.circle.fill",
                               ZorvaColor::success, ZorvaColor::successSoft}}) {
        const NoticeCard::Style style = NoticeCard::style(c.kind);
        EXPECT_EQ(style.symbol, QString::fromLatin1(c.symbol));
        // The symbol name is a plain string, so a typo would compile; looking it up proves that an
        // icon exists under that name.
        EXPECT_TRUE(ZorvaSymbols::iconFor(style.symbol).has_value());
        EXPECT_EQ(style.foreground, c.foreground);
        EXPECT_EQ(style.background, c.background);
    }
    int runs = 0;
    // One card has a label and no callback, the other a callback and no label. Either half alone
    // must give no button, since it would do nothing when pressed or have nothing to say.
    NoticeCard titleOnly(NoticeCard::Kind::info, QStringLiteral("Offline"), std::nullopt,
                         QStringLiteral("Retry"));
    NoticeCard actionOnly(NoticeCard::Kind::info, QStringLiteral("Offline"), std::nullopt,
                          std::nullopt, [&] { ++runs; });
    EXPECT_EQ(titleOnly.actionButton(), nullptr);
    EXPECT_EQ(actionOnly.actionButton(), nullptr);
    // The message holds markup on purpose: it has to come back with its tags as literal
    // characters, both in the shown text and in the accessible name.
    NoticeCard both(NoticeCard::Kind::error, QStringLiteral("Failed"),
                    QStringLiteral("<b>not bold</b>"), QStringLiteral("Retry"), [&] { ++runs; });
    ASSERT_NE(both.actionButton(), nullptr);
    EXPECT_EQ(both.actionButton()->objectName(), QStringLiteral("notice-action"));
    EXPECT_GE(both.actionButton()->sizeHint().height(), 44);
    // click() emits its signal synchronously, so the counter can be read on the next line without
    // running the event loop. The count of 1 also confirms that the two incomplete cards never ran
    // their callback.
    static_cast<QAbstractButton *>(both.actionButton())->click();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(both.messageText()->shownText(2000), QStringLiteral("<b>not bold</b>"));

    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&both);
    // Title and message are joined with a comma into one name, so a screen reader hears the whole
    // notice at once.
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Failed, <b>not bold</b>"));
    EXPECT_GT(a->childCount(), 0); // the button stays operable
}

TEST(NoticeCard, AMessageOfManyLinesShowsInFull) {
    QString message;
    for (int i = 0; i < 30; ++i) {
        message += QStringLiteral("Line %1 of a long explanation.\n").arg(i);
    }
    NoticeCard card(NoticeCard::Kind::warning, QStringLiteral("Heads up"), message);
    // Every one of the 30 lines ends in a newline, so a count of 30 means that none was cut off
    // and that wrapping added no newline of its own.
    EXPECT_EQ(card.messageText()->shownText(400).count(QLatin1Char('\n')), 30);
    card.resize(400, card.heightForWidth(400));
    // Ten pixels a line is a deliberately low bound, 300 in total, so the check does not depend on
    // the font of the machine.
    EXPECT_GE(card.messageText()->heightForWidth(400), 30 * 10);
}

TEST(EmptyStateView, BrandMarkOrGradientSymbolAndAtMost460Wide) {
    EmptyStateView withoutSymbol(std::nullopt, QStringLiteral("No chats"),
                                 QStringLiteral("Start one from the sidebar."));
    auto *glyph = qobject_cast<ZorvaGlyph *>(withoutSymbol.mark());
    ASSERT_NE(glyph, nullptr);
    // Equal minimum and maximum sizes pin the mark at 72 by 72, whatever room the layout offers.
    EXPECT_EQ(glyph->minimumSize(), QSize(72, 72));
    EXPECT_EQ(glyph->maximumSize(), QSize(72, 72));

    // The 300 letters contain no space to break at, so the message asks for far more than 460
    // pixels and puts the width cap under real pressure.
    EmptyStateView withSymbol(QStringLiteral("tray.full"), QStringLiteral("Nothing here"),
                              QString(300, QLatin1Char('m')));
    auto *image = qobject_cast<SymbolImage *>(withSymbol.mark());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->sizeHint(), QSize(34, 34));
    withSymbol.resize(1200, 600);
    withSymbol.show();
    // The layout is applied while events are processed; reading the column's geometry earlier
    // could give stale values.
    QApplication::processEvents();
    EXPECT_LE(withSymbol.column()->width(), 460);
    // The tolerance absorbs integer rounding: a column 460 wide starting at 370 ends at pixel 829,
    // and QRect puts its centre at 599 rather than 600.
    EXPECT_NEAR(withSymbol.column()->geometry().center().x(), 600, 2);
}

// Feeds arrange() plain sizes with a gap of 8, so the wrapping rules are checked without any
// widgets. In the first case two items take 40 + 8 + 40 = 88; a third would need 136, more than
// 100, so it moves to y = 20 + 8 = 28 and the total height is 48. An item wider than the row keeps
// its size and makes the reported width exceed the offered one, as with 80 in a width of 50.
TEST(FlowLayout, ArrangesWrapsAndMeasuresAsSpecified) {
    using S = std::vector<QSizeF>;
    // An infinite width stands for a row without a limit, where nothing wraps.
    const double open = std::numeric_limits<double>::infinity();
    struct Case {
        const char *name;
        double width;
        S sizes;
        std::vector<QPointF> origins;
        QSizeF size;
    };
    const Case cases[] = {
        {"wraps the third",
         100,
         S{{40, 20}, {40, 20}, {40, 20}},
         {{0, 0}, {48, 0}, {0, 28}},
         {88, 48}},
        {"open width is one row",
         open,
         S{{40, 20}, {40, 30}, {40, 20}},
         {{0, 0}, {48, 0}, {96, 0}},
         {136, 30}},
        {"ends exactly at the width", 88, S{{40, 10}, {40, 10}}, {{0, 0}, {48, 0}}, {88, 10}},
        {"too wide stands alone", 50, S{{80, 10}, {20, 10}}, {{0, 0}, {0, 18}}, {80, 28}},
        {"first never wraps", 10, S{{80, 10}}, {{0, 0}}, {80, 10}},
        {"rows take their tallest",
         100,
         S{{50, 10}, {40, 30}, {10, 5}},
         {{0, 0}, {58, 0}, {0, 38}},
         {98, 43}},
        {"empty", 100, S{}, {}, {0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // In the case of the tallest items, 50 + 8 + 40 = 98 still fits in 100 and the 30 high
        // item sets the row's height, so the next row starts at 38 and ends at 43.
        const FlowLayout::Arrangement a = FlowLayout::arrange(c.width, c.sizes, 8);
        EXPECT_EQ(a.origins, c.origins);
        EXPECT_EQ(a.size, c.size);
    }
}

TEST(FlowLayout, PlacesWidgetsAtTheirIdealSizesWithHeightForWidth) {
    QWidget host;
    auto *flow = new FlowLayout(8, &host);
    std::vector<ZorvaBadge *> badges;
    for (int i = 0; i < 6; ++i) {
        badges.push_back(new ZorvaBadge(QStringLiteral("Badge %1").arg(i)));
        flow->addWidget(badges.back());
    }
    const QSize one = badges[0]->sizeHint();
    // The ideal size is that of a single unwrapped row, hence one badge high.
    EXPECT_EQ(flow->sizeHint().height(), one.height());
    // Exactly two badges and the gap between them fit, so six badges make three rows with two
    // gaps. This counts on the badges being equally wide, which is why their labels differ in just
    // one digit.
    const int narrow = one.width() * 2 + 8;
    EXPECT_EQ(flow->heightForWidth(narrow), 3 * one.height() + 2 * 8);
    host.resize(narrow, flow->heightForWidth(narrow));
    host.show();
    QApplication::processEvents();
    EXPECT_EQ(badges[0]->geometry(), QRect(QPoint(0, 0), one));
    EXPECT_EQ(badges[2]->pos(), QPoint(0, one.height() + 8));
}

// Sets up a window with a content widget filling it and a toast host attached on top. The member
// order matters: members are destroyed in reverse, so the holder goes before the window, and the
// appearance outlives the window it was installed on.
class ToastHostTest : public testing::Test {
protected:
    void SetUp() override {
        m_appearance.install(&m_window);
        m_window.resize(800, 500);
        // Created before the host is attached, so that the toast is stacked above it and the hit
        // test has something underneath to find.
        m_content = new QWidget(&m_window);
        m_content->setGeometry(m_window.rect());
        m_window.show();
        m_host = zorvaToast(&m_window, &m_holder);
        QAccessible::installUpdateHandler(&ToastHostTest::onAccessibilityUpdate);
        s_announced.clear();
    }
    // The handler is global to the process; taking it out keeps later tests from recording into
    // the list.
    void TearDown() override { QAccessible::installUpdateHandler(nullptr); }

    // Qt takes a plain function pointer here, so this has to be static, and so does the list it
    // fills. Events other than alerts are ignored.
    static void onAccessibilityUpdate(QAccessibleEvent *event) {
        if (event->type() == QAccessible::Alert) {
            if (QAccessibleInterface *a = event->accessibleInterface()) {
                s_announced.push_back(a->text(QAccessible::Name));
            }
        }
    }

    QTimer *clearTimer() const {
        // Looks the timer up by object name. If the name changes in the host, this returns null
        // and the callers dereference it.
        return m_host->findChild<QTimer *>(QStringLiteral("toast-clear-timer"));
    }
    // Lets the pending clear fire now instead of 2.6 seconds from now.
    void fireClear() {
        ASSERT_TRUE(clearTimer()->isActive());
        EXPECT_EQ(clearTimer()->interval(), 2600);
        // Changing the interval of a running timer restarts it, so with 0 it fires on the next
        // turn of the event loop. The 2600 is put back afterwards because the following toast is
        // checked against it again.
        clearTimer()->setInterval(0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !clearTimer()->isActive(); }));
        clearTimer()->setInterval(2600);
    }

    static inline std::vector<QString> s_announced;
    ZorvaAppearance m_appearance;
    QWidget m_window;
    QWidget *m_content = nullptr;
    ToastHolder m_holder;
    ToastHost *m_host = nullptr;
};

TEST_F(ToastHostTest, InfoAndSuccessClearThemselvesInsideTheGentlePreset) {
    for (const bool reduce : {false, true}) {
        m_appearance.setReduceMotionOverride(reduce);
        m_holder.show(QStringLiteral("Saved"), Toast::Kind::success);
        ToastPill *pill = m_host->pill();
        EXPECT_TRUE(pill->isVisible());
        EXPECT_EQ(pill->text()->text(), QStringLiteral("Saved"));
        // The pending clear carries the id of the toast it is meant for, which ties it to that
        // toast and not to whatever is shown later.
        EXPECT_EQ(m_host->pendingClear(), m_holder.toast()->id());
        std::optional<MotionPreset> clearedWith;
        // The preset is read inside the signal, while the change is being made; after the change
        // the transaction may be over. The lambda refers to a local of this loop pass, so it is
        // disconnected before the pass ends.
        const auto watch = QObject::connect(&m_holder, &ToastHolder::toastChanged, [&] {
            clearedWith = ZorvaMotion::currentTransaction();
        });
        fireClear();
        QObject::disconnect(watch);
        EXPECT_FALSE(m_holder.toast().has_value());
        EXPECT_EQ(clearedWith, reduce ? ZorvaMotion::reduced() : ZorvaMotion::gentle());
        // The holder is already empty while the pill is still fading, so hiding needs its own wait
        // before the next pass begins.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !pill->isVisible(); }));
    }
}

TEST_F(ToastHostTest, ErrorsStayUntilClickedOrDismissed) {
    m_holder.show(QStringLiteral("Request failed"), Toast::Kind::error);
    EXPECT_FALSE(m_host->pendingClear().has_value());
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(m_host->pill());
    EXPECT_EQ(a->role(), QAccessible::Notification);
    EXPECT_EQ(a->text(QAccessible::Description), QStringLiteral("Click to dismiss"));
    EXPECT_EQ(a->actionInterface()->actionNames(), QStringList{QStringLiteral("Dismiss")});
    // Clicks three pixels from the left edge, so the pill itself has to react and not merely its
    // text.
    QTest::mouseClick(m_host->pill(), Qt::LeftButton, {}, QPoint(3, m_host->pill()->height() / 2));
    EXPECT_FALSE(m_holder.toast().has_value());

    m_holder.show(QStringLiteral("Request failed again"), Toast::Kind::error);
    // The interface fetched for the first toast still works here, because the host reuses one pill
    // for successive toasts.
    a->actionInterface()->doAction(QStringLiteral("Dismiss"));
    EXPECT_FALSE(m_holder.toast().has_value());

    m_holder.show(QStringLiteral("FYI"), Toast::Kind::info);
    EXPECT_TRUE(a->text(QAccessible::Description).isEmpty());
}

TEST_F(ToastHostTest, ANewToastReplacesTheOldAndItsPendingClear) {
    m_holder.show(QStringLiteral("Copied"), Toast::Kind::info);
    const QUuid first = m_holder.toast()->id();

    m_holder.show(QStringLiteral("Copied"), Toast::Kind::info); // same text: a new toast
    const QUuid second = m_holder.toast()->id();
    EXPECT_NE(first, second);
    EXPECT_EQ(m_host->pendingClear(), second);
    EXPECT_EQ(s_announced,
              (std::vector<QString>{QStringLiteral("Copied"), QStringLiteral("Copied")}));

    m_holder.show(QStringLiteral("Broken"), Toast::Kind::error);
    EXPECT_FALSE(m_host->pendingClear().has_value()); // the info toast's clear is gone
    EXPECT_EQ(m_holder.toast()->text, QStringLiteral("Broken"));

    // Editing the shown toast keeps its identity: no new announcement, same pill.
    Toast edited = *m_holder.toast();
    edited.text = QStringLiteral("Broken <i>twice</i>");
    m_holder.setToast(edited);
    // Two announcements of "Copied" and one of "Broken" make three; the edit adds none because the
    // id is unchanged.
    EXPECT_EQ(s_announced.size(), 3U);
    EXPECT_EQ(m_host->pill()->text()->shownText(2000), QStringLiteral("Broken <i>twice</i>"));
}

TEST_F(ToastHostTest, OnlyThePillCoversTheContent) {
    m_holder.show(QStringLiteral("Hello"), Toast::Kind::info);
    // The pill drops in from above, so its geometry is taken once it has reached its resting
    // place.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_host->pill()->y() == 8; }));
    const QRect pill = m_host->pill()->geometry();
    QWidget *hit = m_window.childAt(pill.center());
    ASSERT_NE(hit, nullptr);
    // childAt() returns the deepest child, which may be a part of the pill and not the pill
    // itself.
    EXPECT_TRUE(hit == m_host->pill() || m_host->pill()->isAncestorOf(hit));
    const QPoint beside(pill.right() + 10, pill.center().y());
    ASSERT_TRUE(m_window.rect().contains(beside)) << pill.right();
    EXPECT_EQ(m_window.childAt(beside), m_content); // the shadow lets clicks through
    EXPECT_LE(pill.width(), 800 - 32);
}

TEST_F(ToastHostTest, ReduceMotionFadesInPlace) {
    m_appearance.setReduceMotionOverride(true);
    m_holder.show(QStringLiteral("Quiet"), Toast::Kind::info);
    // Read right after show(), before any event runs: the pill is already in place and just its
    // opacity has yet to rise.
    EXPECT_EQ(m_host->pill()->y(), 8);
    EXPECT_LT(m_host->pill()->paintOpacity(), 1.0);
    m_holder.clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_host->pill()->isVisible(); }));

    m_appearance.setReduceMotionOverride(false);
    m_holder.show(QStringLiteral("Moving"), Toast::Kind::info);
    EXPECT_LT(m_host->pill()->y(), 8); // starts above its place, drops in
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_host->pill()->y() == 8; }));
}

// Covers both orders of destruction. A success toast whose timer dies with the host is cleared, as
// nothing would remove it later, while an error has no pending clear and stays. In the last part
// the holder goes first, and reaching the end without a crash is the result.
TEST(ToastHostLifetime, DestroyingTheHostClearsAWaitingToastWhileTheHolderLives) {
    ToastHolder holder;
    {
        QWidget window;
        zorvaToast(&window, &holder);
        holder.show(QStringLiteral("Bye"), Toast::Kind::success);
    }
    EXPECT_FALSE(holder.toast().has_value());
    {
        QWidget window;
        zorvaToast(&window, &holder);
        holder.show(QStringLiteral("Stays"), Toast::Kind::error);
    }
    EXPECT_TRUE(holder.toast().has_value());

    auto window = std::make_unique<QWidget>();
    {
        auto gone = std::make_unique<ToastHolder>();
        zorvaToast(window.get(), gone.get());
        gone->show(QStringLiteral("Holder first"), Toast::Kind::info);
    }
    window.reset(); // the host outlives its holder and writes nothing
    SUCCEED();
}

} // namespace feedbackTests
} // namespace
} // namespace zorva::design
