// The main view on the real application model: which content shows, the sidebar and its toggle,
// tab changes and locking destroying what they replace, the lock screen's checks on private PAM
// configurations, and locking on the screen saver and sleep signals of the private bus.

#include "AppModelFixture.hpp"
#include "ComposerTestSupport.hpp"
#include "LibraryTestSupport.hpp"
#include "PamTestSupport.hpp"
#include "ZorvaDesign/Components/ZorvaBackdrop.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/Arena/ArenaScreen.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatHome/ChatHome.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/Lab/LabScreen.hpp"
#include "ZorvaUI/Models/ModelsScreen/ModelsScreen.hpp"
#include "ZorvaUI/Onboarding/OnboardingView.hpp"
#include "ZorvaUI/Shell/Lock/ScreenLockWatcher.hpp"
#include "ZorvaUI/Shell/LockView.hpp"
#include "ZorvaUI/Shell/MacSidebar.hpp"
#include "ZorvaUI/Shell/MainView.hpp"
#include "ZorvaUI/Shell/ScreenFit.hpp"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

namespace zorva::ui {
namespace {
namespace mainViewTests {

using testing::PamConfig;
using testing::waitUntil;
using Content = MainView::Content;

// Deletes now what deleteLater() has queued. Outside a running event loop, processEvents() cannot
// be relied on to deliver these deletes, so tests call this before they expect a QPointer to be
// null.
void dropDiscarded() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class MainViewTest : public testing::AppModelFixture {
protected:
    MainViewTest() {
        // The lock replaces this title with its own, and several tests check that exactly this
        // text returns after the unlock.
        window.setWindowTitle(QStringLiteral("A conversation title"));
        window.addToolBar(&toolbar);
        window.resize(1180, 780);
    }

    // Builds the view on whatever state the model has by now, so tests set the lock, onboarding
    // and appearance first when they want to see the initial content. The window owns the view.
    // Without an argument the view gets a default PamService, which suits tests that never start a
    // check.
    MainView &make(PamService pam = {}) {
        view = new MainView(*model, toolbar, std::move(pam), &window);
        window.setCentralWidget(view);
        window.show();
        QApplication::processEvents();
        return *view;
    }

    // The window is a member of the derived fixture, so it and the view inside it are destroyed
    // before the base fixture's members.
    QMainWindow window;
    QToolBar toolbar{&window};
    // Becomes null when the view is deleted, whether by the window or by a test that deletes it
    // early.
    QPointer<MainView> view;
};

struct PrecedenceCase {
    bool locked;
    bool onboardingDone;
    Content expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type it prints.
void PrintTo(const PrecedenceCase &c, std::ostream *os) {
    *os << (c.locked ? "locked" : "unlocked") << (c.onboardingDone ? " onboarded" : " new");
}

class MainViewPrecedence : public MainViewTest,
                           public ::testing::WithParamInterface<PrecedenceCase> {};

TEST_P(MainViewPrecedence, ShowsLockThenOnboardingThenTheWorkingLayout) {
    const PrecedenceCase &c = GetParam();
    // Both flags are set before the view exists, so this checks the choice made at construction;
    // the later tests cover changes on a living view.
    model->setIsLocked(c.locked);
    model->setOnboardingDone(c.onboardingDone);
    MainView &main = make();
    EXPECT_EQ(main.content(), c.expected);
    switch (c.expected) {
    case Content::lock:
        EXPECT_NE(main.lockView(), nullptr);
        EXPECT_EQ(window.windowTitle(), MainView::lockedTitle);
        break;
    case Content::onboarding:
        EXPECT_NE(qobject_cast<OnboardingView *>(main.contentWidget()), nullptr);
        break;
    case Content::working:
        EXPECT_NE(qobject_cast<ChatHome *>(main.screen()), nullptr);
        EXPECT_NE(main.sidebar(), nullptr);
        break;
    }
    // The toggle lives in the window's toolbar, outside the content that gets swapped, so its
    // visibility has to follow the content separately.
    EXPECT_EQ(main.sidebarToggle()->isVisible(), c.expected == Content::working);
    // 860 by 560, or less where the screen (the offscreen one is 800 by 600) has less room.
    EXPECT_EQ(main.minimumSize(), QSize(MainView::minimumWindowWidth, MainView::minimumWindowHeight)
                                      .boundedTo(roomOnScreen(main)));
    // Guards the comparison above: if the screen reported no room, both sides could be zero and
    // still be equal.
    EXPECT_GT(main.minimumHeight(), 0);
}

// All four combinations of the two flags. Locked wins whatever the onboarding flag says, and
// onboarding matters only when unlocked.
INSTANTIATE_TEST_SUITE_P(Contents, MainViewPrecedence,
                         ::testing::Values(PrecedenceCase{true, true, Content::lock},
                                           PrecedenceCase{true, false, Content::lock},
                                           PrecedenceCase{false, false, Content::onboarding},
                                           PrecedenceCase{false, true, Content::working}));

// No events are processed between the steps, so the content has to change within the setIsLocked()
// call itself.
TEST_F(MainViewTest, LockDuringOnboardingReturnsToOnboarding) {
    MainView &main = make();
    ASSERT_EQ(main.content(), Content::onboarding);
    model->setIsLocked(true);
    EXPECT_EQ(main.content(), Content::lock);
    model->setIsLocked(false);
    EXPECT_EQ(main.content(), Content::onboarding);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("A conversation title"));
}

TEST_F(MainViewTest, SidebarRowsSelectTheTabAndShowItToAccessibility) {
    model->setOnboardingDone(true);
    MainView &main = make();
    MacSidebar *sidebar = main.sidebar();
    ASSERT_NE(sidebar, nullptr);
    EXPECT_EQ(sidebar->width(), MacSidebar::fixedWidth);

    // Goes through all tabs rather than just the chosen one, so a row that stays selected after a
    // change fails too. An ASSERT in here leaves only this lambda, not the test.
    const auto expectSelected = [&](AppTab tab) {
        for (const auto &[each, raw] : core::EnumTraits<AppTab>::cases) {
            SidebarRow *row = sidebar->row(each);
            ASSERT_NE(row, nullptr) << raw;
            EXPECT_EQ(row->objectName(),
                      QStringLiteral("sidebar-") + QString::fromUtf8(raw.data()));
            EXPECT_EQ(row->isChecked(), each == tab) << raw;
            EXPECT_EQ(row->labelFont().weight(), each == tab ? QFont::DemiBold : QFont::Normal);
            // A screen reader sees the row through this interface, so the selection must show
            // there as well as in the font and the checked state.
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(row);
            ASSERT_NE(accessible, nullptr);
            EXPECT_TRUE(accessible->state().selectable);
            EXPECT_EQ(accessible->state().selected, each == tab) << raw;
            EXPECT_EQ(accessible->text(QAccessible::Name), row->text());
        }
    };
    expectSelected(AppTab::chat);

    // The first of three ways to change the tab: a click on the row sets the model's tab, and the
    // screen and the rows follow from the model.
    QTest::mouseClick(sidebar->row(AppTab::models), Qt::LeftButton);
    EXPECT_EQ(model->tab(), AppTab::models);
    EXPECT_NE(qobject_cast<ModelsScreen *>(main.screen()), nullptr);
    expectSelected(AppTab::models);

    // The menu's way: the model's tab.
    model->setTab(AppTab::lab);
    EXPECT_NE(qobject_cast<LabScreen *>(main.screen()), nullptr);
    expectSelected(AppTab::lab);

    // The third way: assistive technology presses the row through its action interface, with no
    // mouse event involved.
    QAccessibleInterface *arena =
        QAccessible::queryAccessibleInterface(sidebar->row(AppTab::arena));
    ASSERT_NE(arena->actionInterface(), nullptr);
    arena->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(model->tab(), AppTab::arena);
    EXPECT_NE(qobject_cast<ArenaScreen *>(main.screen()), nullptr);
    model->setTab(AppTab::agents);
    EXPECT_NE(qobject_cast<AgentsScreen *>(main.screen()), nullptr);
}

TEST_F(MainViewTest, ToggleSlidesTheSidebarAndSwapsItsHelp) {
    model->setOnboardingDone(true);
    MainView &main = make();
    QAction *toggle = main.sidebarToggle();
    EXPECT_EQ(toggle->objectName(), QStringLiteral("sidebar-toggle"));
    EXPECT_EQ(toggle->toolTip(), MainView::hideSidebarHelp);
    // A toolbar makes its own widget for an action, and that widget does not take the action's
    // object name, so the name is checked on both.
    ASSERT_NE(toolbar.widgetForAction(toggle), nullptr);
    EXPECT_EQ(toolbar.widgetForAction(toggle)->objectName(), QStringLiteral("sidebar-toggle"));

    toggle->trigger();
    EXPECT_FALSE(main.showSidebar());
    EXPECT_EQ(toggle->toolTip(), MainView::showSidebarHelp);
    // The tooltip and showSidebar() have already changed at this point, while the slide is only
    // starting: the state flips at once and the animation follows.
    QVariantAnimation *slide = main.sidebarSlide();
    EXPECT_EQ(slide->duration(), MainView::slideMilliseconds);
    EXPECT_EQ(slide->easingCurve().type(), QEasingCurve::InOutQuad);
    EXPECT_EQ(slide->state(), QAbstractAnimation::Running);
    // Moving the time to the full duration ends the slide without waiting for it. The sidebar is
    // expected to be hidden by then.
    slide->setCurrentTime(slide->duration());
    EXPECT_FALSE(main.sidebar()->isVisible());

    toggle->trigger();
    EXPECT_EQ(toggle->toolTip(), MainView::hideSidebarHelp);
    // Sliding in needs the sidebar visible from the start, whereas sliding out hides it by the
    // end.
    EXPECT_TRUE(main.sidebar()->isVisible());
    slide->setCurrentTime(slide->duration());
    EXPECT_EQ(main.sidebar()->width(), MacSidebar::fixedWidth);

    // The state outlives a rebuilt working layout.
    toggle->trigger();
    slide->setCurrentTime(slide->duration());
    // Locking destroys the working layout and its sidebar, so the hidden state has to be kept
    // outside them.
    model->setIsLocked(true);
    EXPECT_FALSE(toggle->isVisible());
    model->setIsLocked(false);
    // This is a new sidebar, and it must come up hidden straight away, with no slide to finish
    // first.
    EXPECT_FALSE(main.sidebar()->isVisible());
    EXPECT_EQ(toggle->toolTip(), MainView::showSidebarHelp);
}

TEST_F(MainViewTest, TabChangeDestroysTheOldScreen) {
    model->setOnboardingDone(true);
    MainView &main = make();
    // Watches the screen without owning it; it reads as null once the widget is really deleted.
    const QPointer<QWidget> chat = main.screen();
    ASSERT_NE(chat, nullptr);
    model->setTab(AppTab::models);
    // The old screen goes in two steps: it is hidden within the tab change, and deleted only when
    // the queued deletes run.
    EXPECT_FALSE(chat->isVisible());
    dropDiscarded();
    EXPECT_EQ(chat, nullptr);
    // Back again: a new screen.
    model->setTab(AppTab::chat);
    EXPECT_NE(main.screen(), nullptr);
}

TEST_F(MainViewTest, LockDestroysTheWorkingLayoutWithItsSheets) {
    model->setOnboardingDone(true);
    model->setAppLockEnabled(true);
    MainView &main = make();
    const QPointer<QWidget> working = main.contentWidget();
    // A child of the tab's screen, so destroying the layout takes it along. It is still a window
    // of its own, so hiding the screen's widgets alone would not be enough to hide it.
    auto *sheet = new QDialog(main.screen());
    sheet->setWindowModality(Qt::WindowModal);
    auto *text = new QLabel(QStringLiteral("the secret conversation"), sheet);
    sheet->setLayout(new QVBoxLayout);
    sheet->layout()->addWidget(text);
    sheet->open();
    const QPointer<QDialog> watched = sheet;
    QApplication::processEvents();

    model->setIsLocked(true);
    // Checked before any event runs: the sheet has to be off the screen as soon as the lock is
    // set, not only when it is deleted.
    EXPECT_FALSE(watched->isVisible());
    EXPECT_EQ(window.windowTitle(), MainView::lockedTitle);
    dropDiscarded();
    EXPECT_EQ(working, nullptr);
    EXPECT_EQ(watched, nullptr);
    // Searches the widgets of the whole application, not just the view's children, so a label that
    // was detached but kept alive would be found as well.
    for (QWidget *widget : QApplication::allWidgets()) {
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            EXPECT_FALSE(label->text().contains(QStringLiteral("secret")));
        }
    }
    EXPECT_EQ(main.screen(), nullptr);
    ASSERT_NE(main.lockView(), nullptr);
    model->setIsLocked(false);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("A conversation title"));
}

// An unlock has two steps. The layout with its sidebar appears within setIsLocked(false), while
// the tab's screen is left to the next turn of the event loop, which must check that the layout is
// still wanted.
TEST_F(MainViewTest, UnlockMakesTheScreenInTheNextTurnUnlessLockedAgain) {
    model->setOnboardingDone(true);
    model->setAppLockEnabled(true);
    model->setIsLocked(true);
    MainView &main = make();
    model->setIsLocked(false);
    EXPECT_EQ(main.content(), Content::working);
    EXPECT_NE(main.sidebar(), nullptr);
    // The expected gap between the two steps: code that runs here has to cope with a working
    // layout that has no screen.
    EXPECT_EQ(main.screen(), nullptr);
    QApplication::processEvents();
    EXPECT_NE(qobject_cast<ChatHome *>(main.screen()), nullptr);

    // Locked again before that turn: no screen is made behind the lock.
    model->setIsLocked(true);
    model->setIsLocked(false);
    // The unlock in between has queued the making of a screen. By the time that work runs the lock
    // is back, so it has to come to nothing.
    model->setIsLocked(true);
    QApplication::processEvents();
    dropDiscarded();
    EXPECT_EQ(main.content(), Content::lock);
    EXPECT_EQ(main.screen(), nullptr);
    // screen() alone would miss a chat list that was made but not installed, so the children are
    // searched too.
    EXPECT_TRUE(main.findChildren<ChatHome *>().isEmpty());
}

// Watches the window's frames: whether the tab's screen existed when the first one was painted.
class FirstFrame final : public QObject {
public:
    // Filters the top-level window, because that is where Qt sends the UpdateRequest that starts a
    // repaint.
    explicit FirstFrame(MainView &main)
        : m_main(main) {
        main.window()->installEventFilter(this);
    }

    // Empty until a frame has come, which keeps "no frame at all" apart from "a frame without a
    // screen".
    std::optional<bool> hadScreen;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        // Asks whether a value is present, not whether it is true. After a first frame without a
        // screen it holds false, and later frames leave that answer alone.
        if (event->type() == QEvent::UpdateRequest && !hadScreen) {
            hadScreen = m_main.screen() != nullptr;
        }
        // Lets the event through; returning true would swallow it and the window would not
        // repaint.
        return false;
    }

private:
    MainView &m_main;
};

TEST_F(MainViewTest, UnlockPaintsTheLayoutBeforeMakingTheScreen) {
    model->setOnboardingDone(true);
    model->setAppLockEnabled(true);
    model->setIsLocked(true);
    MainView &main = make();
    // Installed after make() has shown the lock screen and run its events, so the first frame it
    // records belongs to the unlock.
    FirstFrame frame(main);
    model->setIsLocked(false);
    QApplication::processEvents();
    ASSERT_TRUE(frame.hadScreen.has_value());
    EXPECT_FALSE(*frame.hadScreen);
    EXPECT_NE(qobject_cast<ChatHome *>(main.screen()), nullptr);
}

// Restoring an open conversation takes one step more than the chat list: the layout comes with the
// unlock, the list in the next turn, and the conversation's screen after that. The test stops
// between these steps and locks again in the last gap.
TEST_F(MainViewTest, UnlockMakesTheListBeforeTheOpenConversation) {
    model->setOnboardingDone(true);
    model->setAppLockEnabled(true);
    const persistence::ConversationRecord record = persistence::createConversation(
        *store, "Open behind the lock", core::ModelRef(core::ProviderKind::mlx, "tiny"), "", {},
        std::nullopt, core::TruncationStrategy::dropOldest, true, std::nullopt, std::nullopt,
        std::nullopt, std::nullopt, core::now());
    // Opening is asynchronous; waiting here makes sure the model has its active chat before it is
    // locked.
    testing::await(ui::open(*model, record));
    ASSERT_NE(model->activeChat(), nullptr);
    model->setIsLocked(true);
    MainView &main = make();

    model->setIsLocked(false);
    QApplication::processEvents();
    auto *home = qobject_cast<ChatHome *>(main.screen());
    ASSERT_NE(home, nullptr);
    // This turn made the list and shows the conversation's progress; its screen comes after.
    EXPECT_TRUE(home->showsChat());
    EXPECT_EQ(home->chatScreen(), nullptr);
    EXPECT_TRUE(main.findChildren<ChatScreen *>().isEmpty());
    // The result is not used, since the assertion below reports a timeout by finding no screen.
    waitUntil([&] { return home->chatScreen() != nullptr; });
    ASSERT_NE(home->chatScreen(), nullptr);
    EXPECT_EQ(home->chatScreen()->chat().conversation().id, record.id);

    // Locked again between the list's turn and the screen's: no screen is made.
    model->setIsLocked(true);
    dropDiscarded();
    // Establishes that the first conversation screen is gone, so the empty result further down
    // speaks for the second unlock alone.
    ASSERT_TRUE(main.findChildren<ChatScreen *>().isEmpty());
    model->setIsLocked(false);
    QApplication::processEvents();
    ASSERT_NE(qobject_cast<ChatHome *>(main.screen()), nullptr);
    // The list exists now and its conversation screen is still to come, which is the gap this part
    // is about.
    model->setIsLocked(true);
    QApplication::processEvents();
    // The put-away list made no screen before it goes.
    EXPECT_TRUE(main.findChildren<ChatScreen *>().isEmpty());
    // Until here the old list may still exist, only put away. Running the deletes after the check
    // above shows that it made nothing while it waited to go.
    dropDiscarded();
    EXPECT_EQ(main.content(), Content::lock);
    EXPECT_TRUE(main.findChildren<ChatHome *>().isEmpty());
}

// While the lock screen shows, a worker draws the chat list's backdrop at the size its page will
// have after the unlock (beside the sidebar, below the toolbar that grows to hold the toggle), so
// the first frame after the unlock paints a kept picture; nothing of the tab is made meanwhile.
TEST_F(MainViewTest, LockScreenPreparesTheChatBackdropAtThePageSize) {
    model->setOnboardingDone(true);
    model->setAppLockEnabled(true);
    // The page's size, measured in the working layout in the other scheme: the picture looked for
    // is one no page has painted. A window size no other test shows.
    model->setAppearance(design::ColorScheme::light);
    window.resize(1013, 707);
    MainView &main = make();
    ASSERT_TRUE(waitUntil([&] { return main.screen() != nullptr; }));
    QApplication::processEvents();
    // Looks the page up on each call, because the lock destroys the page and the unlock makes
    // another one.
    const auto page = [&] { return main.findChild<QWidget *>(QStringLiteral("chat-list-page")); };
    ASSERT_NE(page(), nullptr);
    const QSize pageSize = page()->size();

    // The event loop does not run between the change of scheme and the lock, so the page gets no
    // turn to paint a dark picture that would satisfy the wait below.
    model->setAppearance(design::ColorScheme::dark);
    model->setIsLocked(true);
    dropDiscarded();
    // The key has to match the one the page will ask for, in scheme, size and stars; a picture
    // kept under another key would not be found.
    const design::Starfield::StillKey still =
        design::backdropStill(main, pageSize, ChatHome::backdropStars);
    // Shows that the picture does not exist yet. Without this check the wait could succeed on one
    // kept earlier.
    EXPECT_FALSE(design::Starfield::keepsStill(still));
    EXPECT_TRUE(waitUntil([&] { return design::Starfield::keepsStill(still); }));
    EXPECT_EQ(main.screen(), nullptr);
    EXPECT_TRUE(main.findChildren<ChatHome *>().isEmpty());

    model->setIsLocked(false);
    ASSERT_TRUE(waitUntil([&] { return main.screen() != nullptr; }));
    QApplication::processEvents();
    ASSERT_NE(page(), nullptr);
    // Closes the loop: the new page has the size the picture was prepared for, with the toolbar
    // and sidebar back in place.
    EXPECT_EQ(page()->size(), pageSize);
}

TEST_F(MainViewTest, FollowsTheAppearanceAndForegroundAndToast) {
    model->setOnboardingDone(true);
    model->setIsForeground(false);
    model->setAppearance(design::ColorScheme::dark);
    MainView &main = make();
    // The model was set to false before the view was made, so this value can only come from making
    // and showing the view.
    EXPECT_TRUE(model->isForeground());
    EXPECT_EQ(design::ZorvaAppearance::of(main.screen()).colorScheme(), design::ColorScheme::dark);
    model->setAppearance(design::ColorScheme::light);
    EXPECT_EQ(design::ZorvaAppearance::of(main.screen()).colorScheme(), design::ColorScheme::light);
}

// Locked, on a private PAM configuration.
class LockViewTest : public MainViewTest {
protected:
    // Puts the model in the locked state first, so the view starts on its lock screen and the
    // returned reference is valid. That reference lasts only until an unlock or the end of the
    // view.
    LockView &lockWith(const std::string &rules) {
        config = std::make_unique<PamConfig>(rules);
        model->setOnboardingDone(true);
        model->setAppLockEnabled(true);
        model->setIsLocked(true);
        MainView &main = make(config->service());
        EXPECT_EQ(main.content(), Content::lock);
        return *main.lockView();
    }

    // Types, presses Return and waits for the outcome.
    void attempt(LockView &lock, const QString &password) {
        // Created before the key press, so even a very quick outcome is counted.
        QSignalSpy finished(&lock, &LockView::unlockFinished);
        lock.passwordField()->setText(password);
        QTest::keyClick(lock.passwordField(), Qt::Key_Return);
        // No events have run since the key press, so the outcome has not been handled yet and the
        // busy state can be checked even with rules that answer at once.
        EXPECT_TRUE(lock.isAuthenticating());
        EXPECT_FALSE(lock.passwordField()->isEnabled());
        EXPECT_FALSE(lock.unlockButton()->isEnabled());
        // The field's copy is gone as soon as the check starts.
        EXPECT_TRUE(lock.passwordField()->text().isEmpty());
        EXPECT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    }

    // A pointer because each test chooses its rules only when it calls lockWith(); it also lets a
    // test ask for the running check program.
    std::unique_ptr<PamConfig> config;
};

TEST_F(LockViewTest, ShowsItsTextsAndFocusesTheField) {
    LockView &lock = lockWith(testing::checkedRules);
    window.activateWindow();
    // Focus arrives only once the window is active, which takes some turns of the event loop, so
    // it is waited for.
    EXPECT_TRUE(waitUntil([&] { return lock.passwordField()->hasFocus(); }, 5));
    EXPECT_EQ(lock.passwordField()->placeholderText(), LockView::reason);
    EXPECT_EQ(lock.passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(lock.unlockButton()->objectName(), QStringLiteral("unlock"));
    EXPECT_FALSE(lock.message().has_value());
    const auto *title = lock.findChild<design::ZorvaText *>(QStringLiteral("lock-title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), LockView::title);
    // Every text of the screen is drawn as plain text.
    EXPECT_TRUE(lock.findChildren<QLabel *>().isEmpty());
}

TEST_F(LockViewTest, RightPasswordUnlocks) {
    LockView &lock = lockWith(testing::checkedRules);
    attempt(lock, QString::fromStdString(testing::rightPassword));
    EXPECT_FALSE(model->isLocked());
    // Unlocking ends this one lock; the setting stays on, so the next request locks again.
    EXPECT_TRUE(model->appLockEnabled());
    EXPECT_EQ(view->content(), Content::working);
}

struct FailureCase {
    const char *name;
    std::string rules;
    QString message;
};

void PrintTo(const FailureCase &c, std::ostream *os) {
    *os << c.name;
}

class LockViewFailures : public LockViewTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LockViewFailures, KeepTheLockWithTheirMessage) {
    const FailureCase &c = GetParam();
    LockView &lock = lockWith(c.rules);
    // The password contains markup, and the message compared below must still be exactly the fixed
    // text.
    attempt(lock, QStringLiteral("<b>wrong</b>"));
    EXPECT_TRUE(model->isLocked());
    EXPECT_TRUE(model->appLockEnabled());
    ASSERT_TRUE(lock.message().has_value());
    EXPECT_EQ(*lock.message(), c.message);
    const auto *text = lock.findChild<design::ZorvaText *>(QStringLiteral("lock-message"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(text->text(), c.message);
    // After a refusal the screen has to be ready for another try, so the busy state set when the
    // check began must be undone.
    EXPECT_FALSE(lock.isAuthenticating());
    EXPECT_TRUE(lock.passwordField()->isEnabled());
    EXPECT_TRUE(lock.unlockButton()->isEnabled());
}

// The first three cases are refusals and share one message, with or without a delay. A missing
// module means that no check could be made, which is told apart so the user does not blame the
// password. The last argument names the cases, and GoogleTest allows only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, LockViewFailures,
    ::testing::Values(
        FailureCase{"wrongPassword", testing::checkedRules, LockView::failureMessage},
        FailureCase{"deny", testing::denyRules, LockView::failureMessage},
        FailureCase{"denyBehindDelay", testing::delayedDenyRules(50'000), LockView::failureMessage},
        FailureCase{"missingModule", testing::missingModuleRules, LockView::unavailableMessage}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

// What the screen says for each state of its controller: a failure's message, kept while the
// next check runs, and nothing without one.
TEST(LockViewMessage, NamesEachFailureAndNothingWithout) {
    using State = LockController::State;
    using Failure = LockController::Failure;
    // The failure alone decides the text. A refusal gives the same message with checking set or
    // not, so a retry does not blank it, while checking without an earlier failure shows nothing.
    const std::vector<std::pair<State, std::optional<QString>>> rows = {
        {State{}, std::nullopt},
        {State{.checking = true, .failure = std::nullopt}, std::nullopt},
        {State{.checking = false, .failure = Failure::refused}, LockView::failureMessage},
        {State{.checking = true, .failure = Failure::refused}, LockView::failureMessage},
        {State{.checking = false, .failure = Failure::unavailable}, LockView::unavailableMessage},
        {State{.checking = false, .failure = Failure::noPassword}, LockView::noPasswordMessage()},
    };
    for (const auto &[state, message] : rows) {
        EXPECT_EQ(LockView::messageFor(state), message);
    }
}

// The rules accept an empty password, so a click with nothing typed succeeds. A lock that opens
// without a password protects nothing, so the view turns the setting off and explains it in a
// toast, as the lock screen is gone by then.
TEST_F(LockViewTest, AccountWithoutPasswordTurnsTheLockOff) {
    LockView &lock = lockWith(testing::permitRules);
    QTest::mouseClick(lock.unlockButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !model->isLocked(); }));
    EXPECT_FALSE(model->appLockEnabled());
    ASSERT_TRUE(model->toast().has_value());
    EXPECT_EQ(model->toast()->text, LockView::noPasswordMessage());
    // The setting reaches the store later than the model, hence the wait. Comparing with
    // optional(false) requires a stored value; a missing key would not pass.
    EXPECT_TRUE(waitUntil([&] {
        return persistence::setting<bool>(*store, "privacy.appLock") == std::optional(false);
    }));
}

TEST_F(LockViewTest, UnlockWhileCheckingOrUnlockedDoesNothing) {
    // The delay keeps the first check running while the second unlock() comes in.
    LockView &lock = lockWith(testing::delayedDenyRules(300'000));
    QSignalSpy finished(&lock, &LockView::unlockFinished);
    lock.passwordField()->setText(QStringLiteral("wrong"));
    lock.unlock();
    // Setting the text from code works on a disabled field, so this leaves something for the
    // second call to take if it were not ignored.
    lock.passwordField()->setText(QStringLiteral("second"));
    lock.unlock();
    EXPECT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    // Gives a second outcome the chance to arrive before the count is checked.
    QApplication::processEvents();
    EXPECT_EQ(finished.size(), 1);
    // The second call left the field alone.
    EXPECT_EQ(lock.passwordField()->text(), QStringLiteral("second"));
}

TEST_F(LockViewTest, ClosingDuringACheckStopsIt) {
    // Far longer than the test waits, so the check cannot end by itself and only the stop can
    // finish it.
    LockView &lock = lockWith(testing::delayedDenyRules(600'000'000));
    lock.passwordField()->setText(QStringLiteral("wrong"));
    lock.unlock();
    std::optional<testing::CheckerParent> program;
    // Waits until the check program really runs, since deleting the view earlier would leave
    // nothing to stop. The predicate also stores what it found, for use after the view is gone.
    EXPECT_TRUE(waitUntil([&] { return (program = config->checkerParent()).has_value(); }));
    // Dropping the window joins the worker, whose stop kills the check program in its failure
    // delay and reaps it.
    delete view.data();
    EXPECT_EQ(view, nullptr);
    ASSERT_TRUE(program.has_value());
    EXPECT_TRUE(testing::processGone(program->pid));
}

// The screen saver and logind on the private bus, which the fixture also takes as the system bus.
class MainViewLockSignals : public MainViewTest {
protected:
    MainViewLockSignals() {
        EXPECT_TRUE(emitter.isConnected());
        // One connection takes all three names, so the signals it sends come from the owner of
        // each service.
        for (const char *name :
             {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver", "org.freedesktop.login1"}) {
            EXPECT_TRUE(emitter.registerService(QString::fromLatin1(name)));
        }
    }
    ~MainViewLockSignals() override {
        // Qt keeps a named connection until it is told to drop it. Left open, the next test would
        // get this same connection back under the name.
        QDBusConnection::disconnectFromBus(QStringLiteral("lock-signal-emitter"));
    }

    void emitSignal(const char *path, const char *interface, const char *name, bool value) {
        QDBusMessage message = QDBusMessage::createSignal(
            QString::fromLatin1(path), QString::fromLatin1(interface), QString::fromLatin1(name));
        message << value;
        // Success means only that the message was sent; it reaches the watcher later through the
        // event loop, so callers wait for its effect.
        EXPECT_TRUE(emitter.send(message));
    }

    // A connection of its own next to the one the view uses, so the signals travel over the bus as
    // they would from another program.
    QDBusConnection emitter = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                            QStringLiteral("lock-signal-emitter"));
};

TEST_F(MainViewLockSignals, ScreenSaverLocksOnlyWithTheAppLockOn) {
    model->setOnboardingDone(true);
    MainView &main = make();
    // D-Bus does not repeat signals for late subscribers, so one sent before the watcher listens
    // would be lost and the test would wait in vain.
    EXPECT_TRUE(waitUntil([&] { return main.lockWatcher().watchesSessionBus(); }));
    QSignalSpy requested(&main.lockWatcher(), &ScreenLockWatcher::lockRequested);

    emitSignal("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged",
               true);
    // Waiting for the request first gives the next check its meaning: the signal did arrive, and
    // the model stayed unlocked because the app lock is off.
    EXPECT_TRUE(waitUntil([&] { return requested.size() == 1; }));
    EXPECT_FALSE(model->isLocked());

    model->setAppLockEnabled(true);
    // The end of the first screen saver, then the start of GNOME's, which uses its own path and
    // interface. The lock has to follow from the second signal.
    emitSignal("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged",
               false);
    emitSignal("/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", true);
    EXPECT_TRUE(waitUntil([&] { return model->isLocked(); }));
    EXPECT_EQ(main.content(), Content::lock);
}

TEST_F(MainViewLockSignals, SleepLocksOnlyWithTheAppLockOn) {
    model->setOnboardingDone(true);
    MainView &main = make();
    // Sleep is announced by logind on the system bus, a separate subscription from the screen
    // saver's, so it has its own readiness check.
    EXPECT_TRUE(waitUntil([&] { return main.lockWatcher().watchesSystemBus(); }));
    QSignalSpy requested(&main.lockWatcher(), &ScreenLockWatcher::lockRequested);

    emitSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
               true);
    EXPECT_TRUE(waitUntil([&] { return requested.size() == 1; }));
    EXPECT_FALSE(model->isLocked());
    EXPECT_EQ(main.content(), Content::working);

    model->setAppLockEnabled(true);
    // The same value again with no false in between, so each announcement has to count as a
    // request by itself rather than only a change.
    emitSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
               true);
    EXPECT_TRUE(waitUntil([&] { return model->isLocked(); }));
    EXPECT_EQ(main.content(), Content::lock);
}

} // namespace mainViewTests
} // namespace
} // namespace zorva::ui
