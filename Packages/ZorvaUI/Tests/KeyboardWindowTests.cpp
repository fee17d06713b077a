// The program's window mapped on a virtual X server, on the application model, driven by the
// keyboard alone: every Tab stop of every page and sheet shows its focus mark and every icon is
// named; Return opens the focused row and Escape goes back from the page it opened; Escape
// closes every sheet wherever its focus is; Ctrl+Comma opens the settings from every tab and
// page, and Ctrl+Q quits from a sheet.
#include "AppModelFixture.hpp"
#include "LibraryTestSupport.hpp"
#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Components/SymbolButton.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaUI/Agents/AgentRoute.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/Arena/ArenaScreen.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatHome/ChatHome.hpp"
#include "ZorvaUI/Lab/LabScreen.hpp"
#include "ZorvaUI/Models/ModelsScreen/ModelsScreen.hpp"
#include "ZorvaUI/Shared/LabLoading.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shell/MainView.hpp"
#include "ZorvaUI/Shell/MainWindow.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace keyboardWindowTests {

// In milliseconds, so 20 seconds for each wait. A wait ends as soon as its condition holds, so the
// length is spent only when something fails.
constexpr int deadline = 20000;
// More stops than any page has: a tour that does not come back round is a failure.
constexpr int mostStops = 80;

// Names a widget in failure messages by class, object name and accessible name. It takes null
// because callers pass the focus widget as it is, and there may be none.
std::string describe(const QWidget *widget) {
    if (widget == nullptr) {
        return "(none)";
    }
    return std::string(widget->metaObject()->className()) + " '" +
           widget->objectName().toStdString() + "' \"" + widget->accessibleName().toStdString() +
           "\"";
}

// Builds a fresh main window for each test on the model and store of the base fixture. The helpers
// below share one pattern: cause a change, then wait for the state it leads to, since booting,
// page reads and window activation all end after the call that started them.
class KeyboardWindow : public testing::AppModelFixture {
protected:
    // The order matters: the data goes in before the window is made, and the window must be active
    // before a test sends keys. A fatal assertion here skips the test body, but TearDown still
    // runs.
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        // Three conversations give the chat list rows to move between; the test that presses Down
        // there needs at least two.
        for (const char *title : {"Trip plan", "Groceries", "Reading list"}) {
            persistence::createConversation(
                *store, title, core::ModelRef(core::ProviderKind::mlx, "tiny"), "", {},
                std::nullopt, core::TruncationStrategy::dropOldest, true, std::nullopt,
                std::nullopt, std::nullopt, std::nullopt, core::now());
        }
        model->library().setLocalModels({testing::model(core::ProviderKind::mlx, "tiny")});
        // The conversations were written straight to the store, so the model's own list is
        // reloaded, and the reload awaited, before a window shows it.
        testing::await(reloadConversations(*model));
        model->setOnboardingDone(true);
        // The window takes a function that returns the future of its model. This one hands over
        // the fixture's model in a promise that is already finished; a QPromise destroyed
        // unfinished would cancel its future instead.
        window = std::make_unique<MainWindow>([shared = model](std::stop_token) {
            QPromise<std::shared_ptr<AppModel>> booted;
            booted.start();
            booted.addResult(shared);
            booted.finish();
            return booted.future();
        });
        window->move(0, 0);
        window->show();
        // Being exposed and being active are separate steps under a window system. Focus and key
        // handling depend on the second, so both are awaited.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // The main view appears after the boot result has been handled in the event loop, so it is
        // polled for before the pointer is taken.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return window->findChild<MainView *>() != nullptr; }, deadline));
        main = window->findChild<MainView *>();
        ASSERT_TRUE(QTest::qWaitFor([&] { return main->isVisible(); }, deadline));
    }
    void TearDown() override {
        // A failed test can leave a sheet open. Those windows are closed first, while the main
        // window still exists; when SetUp failed early, window is null here and the reset does
        // nothing.
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top != window.get() && top->isVisible()) {
                top->close();
            }
        }
        window.reset();
    }

    // The reads a page starts on showing, and the layouts after them, done.
    void settle() {
        // Waits in three steps: a trivial job queued after the page's own reads reports back, no
        // loading state is visible any more, and then the pending events and layouts are run. It
        // returns void because the ASSERT macros need that, and a failed one leaves this function,
        // not the calling test.
        bool drained = false;
        model->jobs().runSerially<bool>([](std::stop_token) { return true; },
                                        [&](JobResult<bool> &) { drained = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return drained; }, deadline));
        // A page or sheet that reads on the runner shows its loading state until the read ends
        // and its content replaces it.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Looked up anew on each poll, because a sheet may have become active meanwhile;
                // its loading state is then the one that counts. Hidden loading widgets are passed
                // over.
                QWidget *active = QApplication::activeWindow();
                for (const auto *loading :
                     (active != nullptr ? active : window.get())->findChildren<LabLoading *>()) {
                    if (loading->isVisible()) {
                        return false;
                    }
                }
                return true;
            },
            deadline));
        // One layout pass can post further layout requests, for instance from a child to its
        // parent, so several passes are made rather than one.
        for (int pass = 0; pass < 8; ++pass) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
    }

    // A key through the window system, to the active window (a sheet over the main one).
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The target is looked up at each press, since the press before may have opened or closed
        // a sheet.
        QWidget *active = QApplication::activeWindow();
        QTest::keyClick(active != nullptr ? active->windowHandle() : window->windowHandle(), key,
                        modifiers);
    }

    // Shows the tab's screen, its first reads done.
    template <class Screen = QWidget>
    Screen *tab(AppTab shown) {
        // The cast gives null when the screen shown is not a Screen, so a caller that names a type
        // must name the one belonging to the tab. With the default, QWidget, the result can be
        // ignored.
        model->setTab(shown);
        settle();
        return qobject_cast<Screen *>(main->screen());
    }

    // The shown button of that name in the main window, once its page has made it.
    QAbstractButton *find(const char *name) const {
        // Several widgets may carry the name, so hidden ones are skipped. The result of the wait
        // is dropped because null already tells the caller that none was shown before the
        // deadline.
        QAbstractButton *shown = nullptr;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                for (auto *found :
                     window->findChildren<QAbstractButton *>(QString::fromLatin1(name))) {
                    if (found->isVisible()) {
                        shown = found;
                        return true;
                    }
                }
                return false;
            },
            deadline));
        return shown;
    }

    // The arena's setup, whatever page the arena showed last.
    void arenaSetup() {
        // Popping changes the page after tab() has settled, hence the second settle.
        tab<ArenaScreen>(AppTab::arena)->stack().popToRoot();
        settle();
    }

    // Clicks a control that opens a sheet, and waits for the sheet to be the active window.
    QWidget *openSheet(QAbstractButton *opener) {
        // An ASSERT cannot be used in a function that returns a value, so a missing opener is
        // recorded and answered with null by hand.
        EXPECT_NE(opener, nullptr);
        if (opener == nullptr) {
            return nullptr;
        }
        opener->click();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                QWidget *active = QApplication::activeWindow();
                // There may briefly be no active window while activation passes from the main
                // window to the sheet, so null does not count as the sheet.
                return active != nullptr && active != window.get();
            },
            deadline));
        // Runs after the sheet is active, so that settle looks for loading states in the sheet and
        // not in the window behind it.
        settle();
        return QApplication::activeWindow();
    }

    std::unique_ptr<MainWindow> window;
    // Belongs to the window, found as its descendant, and is not to be used once the window is
    // reset.
    MainView *main = nullptr;
};

// ---- Tab stops ----

// A page or sheet of the tour: shows it and returns its window.
struct Stop {
    // Not owned: the text must live as long as the tour that prints it.
    const char *name;
    std::function<QWidget *()> open;
};

// Every stop Tab reaches in the active window, round to the first again: each paints otherwise
// with the focus than once Tab has left it, and an icon-only button is named and tipped.
void tourTabStops(const char *page) {
    // The window is taken once and the whole tour stays in it. With stops A, B and C, the first
    // press lands on A and the next two on B and C, each checking the stop before; the fourth
    // lands on A again, checks C and returns.
    QWidget *active = QApplication::activeWindow();
    ASSERT_NE(active, nullptr) << page;
    std::vector<QWidget *> stops;
    QWidget *first = nullptr;
    // The bound is inclusive: a page of exactly 80 stops needs 80 presses to reach them all and
    // one more to come back to the first.
    for (int press = 0; press <= mostStops; ++press) {
        QTest::keyClick(active->windowHandle(), Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr) << page;
        // Runs before the return below, so the last stop of the round is checked as well. The
        // first press has no stop behind it.
        if (!stops.empty()) {
            QWidget *left = stops.back();
            // The stop just left, painted again without the focus.
            EXPECT_NE(left->grab().toImage(), left->property("focusedImage").value<QImage>())
                << page << ": no focus mark on " << describe(left);
        }
        if (focus == first) {
            return;
        }
        if (first == nullptr) {
            first = focus;
        }
        // The picture is kept on the widget itself as a dynamic property, taken while it has the
        // focus and compared after the next press has moved the focus on.
        focus->setProperty("focusedImage", focus->grab().toImage());
        stops.push_back(focus);
        const auto *tool = qobject_cast<QToolButton *>(focus);
        // A symbol button counts whatever its state. A tool button counts if it has an icon and
        // shows no text, so one with an icon and the text "Add" beside it is left out, but the
        // same button in the icon-only style is checked.
        const bool iconOnly =
            qobject_cast<design::SymbolButton *>(focus) != nullptr ||
            (tool != nullptr && !tool->icon().isNull() &&
             (tool->text().isEmpty() || tool->toolButtonStyle() == Qt::ToolButtonIconOnly));
        if (iconOnly) {
            EXPECT_FALSE(focus->accessibleName().isEmpty()) << page << ": " << describe(focus);
            EXPECT_FALSE(focus->toolTip().isEmpty())
                << page << ": no tooltip on " << describe(focus);
        }
    }
    std::string last;
    // Shows the last four stops, which reveal where Tab is caught. After 81 presses there are 81
    // entries, so it starts at 77; the condition keeps the unsigned subtraction from wrapping when
    // there are four or fewer.
    for (std::size_t at = stops.size() > 4 ? stops.size() - 4 : 0; at < stops.size(); ++at) {
        last += "\n  " + describe(stops[at]);
    }
    ADD_FAILURE() << page << ": Tab never came back to " << describe(first) << "; last:" << last;
}

// Adds nothing to the fixture; the separate class gives these tests a suite name of their own to
// run them by.
class KeyboardTabStops : public KeyboardWindow {};

TEST_F(KeyboardTabStops, EveryStopOfEveryPageAndSheetShowsItsMarkAndIconsAreNamed) {
    // Selects the tab first, because the route is pushed on the screen that the tab shows.
    const auto lab = [this](const LabRoute &route) {
        auto *screen = tab<LabScreen>(AppTab::lab);
        screen->push(route);
        settle();
        return window.get();
    };
    const auto agents = [this](AgentRoute route) {
        auto *screen = tab<AgentsScreen>(AppTab::agents);
        screen->push(std::move(route));
        settle();
        return window.get();
    };
    // Pages return the main window and sheets return their own, which is how the loop below tells
    // them apart. In the sheet entries the comma operator runs the tab switch first and yields the
    // sheet.
    std::vector<Stop> pages{
        {"chat list",
         [this] {
             tab(AppTab::chat);
             return window.get();
         }},
        {"models",
         [this] {
             tab(AppTab::models);
             return window.get();
         }},
        {"model advisor",
         [this] {
             tab(AppTab::models);
             find("advisor-open")->click();
             settle();
             return window.get();
         }},
        {"arena setup",
         [this] {
             arenaSetup();
             return window.get();
         }},
        {"arena history",
         [this] {
             arenaSetup();
             find("arena-history")->click();
             settle();
             return window.get();
         }},
        {"agents",
         [this] {
             tab(AppTab::agents);
             return window.get();
         }},
        {"agent editor", [&] { return agents(AgentRoute{AgentRoute::create{}}); }},
        {"run history", [&] { return agents(AgentRoute{AgentRoute::history{std::nullopt}}); }},
        {"knowledge", [&] { return agents(AgentRoute{AgentRoute::knowledge{}}); }},
        {"lab index",
         [this] {
             tab(AppTab::lab);
             return window.get();
         }},
        {"your data", [&] { return lab(LabRoute::data()); }},
        {"about", [&] { return lab(LabRoute::about()); }},
        {"model filters",
         [this] { return (tab(AppTab::models), openSheet(find("models-filter"))); }},
        {"provider key",
         [this] { return (tab(AppTab::models), openSheet(find("provider-openAI"))); }},
        {"endpoint", [this] { return (tab(AppTab::models), openSheet(find("add-endpoint"))); }},
        {"model picker", [this] { return (arenaSetup(), openSheet(find("arena-add-model"))); }},
        {"templates", [this] { return (arenaSetup(), openSheet(find("arena-load-template"))); }},
        {"agents info", [this] { return (tab(AppTab::agents), openSheet(find("agents-info"))); }},
    };
    // Taken from the screen's own groups, so a section added there joins the tour without a change
    // here. The section is captured by copy because the loop variable is gone when the entry is
    // opened.
    for (const LabSectionGroup &group : LabScreen::groups()) {
        for (const LabSection section : group.sections) {
            pages.push_back({labSectionRow(section).title.data(),
                             [&, section] { return lab(LabRoute::section(section)); }});
        }
    }
    for (const Stop &page : pages) {
        SCOPED_TRACE(page.name);
        QWidget *shown = page.open();
        ASSERT_NE(shown, nullptr);
        // A fatal failure inside the tour ends that tour alone; the loop goes on to the remaining
        // pages.
        tourTabStops(page.name);
        // The next tour and the key presses work on the active window, so a sheet has to be gone
        // and the main window active again before the next entry opens.
        if (shown != window.get()) {
            shown->close();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !shown->isVisible(); }, deadline));
            window->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        }
    }
}

// ---- Return and Escape ----

struct Row {
    const char *name;
    // Shows the row's page; the row's name.
    std::function<const char *()> show;
    // The page the row opens is on top.
    std::function<bool()> opened;
    // Back where the row is.
    std::function<bool()> back;
};

class KeyboardRows : public KeyboardWindow {};

TEST_F(KeyboardRows, ReturnOpensTheFocusedRowAndEscapeGoesBackToIt) {
    // Depth of the page stack on the current tab, 0 at its root. A screen without one of these
    // stacks gives -1, which matches no expected depth.
    const auto depth = [this]() -> int {
        if (auto *lab = qobject_cast<LabScreen *>(main->screen())) {
            return lab->stack().depth();
        }
        if (auto *agents = qobject_cast<AgentsScreen *>(main->screen())) {
            return agents->stack()->depth();
        }
        if (auto *models = qobject_cast<ModelsScreen *>(main->screen())) {
            return models->stack()->depth();
        }
        if (auto *arena = qobject_cast<ArenaScreen *>(main->screen())) {
            return arena->stack().depth();
        }
        return -1;
    };
    // Opening a row is seen as one page more on the stack. The settings row is itself on a pushed
    // page, so it goes from 1 to 2 and back to 1, where the others go from 0 to 1 and back to 0.
    const std::vector<Row> rows{
        {"a Lab index row", [this] { return (tab(AppTab::lab), "lab-settings"); },
         [&] { return depth() == 1; }, [&] { return depth() == 0; }},
        {"a row of the settings page",
         [this] {
             tab<LabScreen>(AppTab::lab)->push(LabRoute::section(LabSection::settings));
             settle();
             return "settings-about";
         },
         [&] { return depth() == 2; }, [&] { return depth() == 1; }},
        {"an agent", [this] { return (tab(AppTab::agents), "agent-profile-writing-helper"); },
         [&] { return depth() == 1; }, [&] { return depth() == 0; }},
        {"the Knowledge icon", [this] { return (tab(AppTab::agents), "agents-knowledge"); },
         [&] { return depth() == 1; }, [&] { return depth() == 0; }},
        {"a Models row", [this] { return (tab(AppTab::models), "advisor-open"); },
         [&] { return depth() == 1; }, [&] { return depth() == 0; }},
        {"the arena's history", [this] { return (tab(AppTab::arena), "arena-history"); },
         [&] { return depth() == 1; }, [&] { return depth() == 0; }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const char *name = row.show();
        // A guarded pointer, because going to another page and back might rebuild the row; it
        // would then turn null and be caught after the Escape below.
        QPointer<QAbstractButton> focused = find(name);
        ASSERT_NE(focused, nullptr) << name;
        // Scroll areas can be nested, so every ancestor is tried and each area brings the row into
        // view.
        for (QWidget *up = focused->parentWidget(); up != nullptr; up = up->parentWidget()) {
            if (auto *area = qobject_cast<QScrollArea *>(up)) {
                area->ensureWidgetVisible(focused);
            }
        }
        // The reason Tab itself would give, so that a widget which tells keyboard focus from mouse
        // focus treats this as the keyboard's.
        focused->setFocus(Qt::TabFocusReason);
        // Return is the main key and Enter the keypad's. The focus is not set again in between, so
        // the second round also depends on the first Escape having brought it back.
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            press(key);
            ASSERT_TRUE(QTest::qWaitFor(row.opened, deadline)) << name;
            settle();
            // Read before the Escape, which moves the focus, so that a failure can say where the
            // key was pressed.
            const std::string inside = describe(QApplication::focusWidget());
            press(Qt::Key_Escape);
            ASSERT_TRUE(QTest::qWaitFor(row.back, deadline)) << name << " from " << inside;
            settle();
            // The focus is where it was, with its mark.
            ASSERT_NE(focused, nullptr) << name;
            EXPECT_TRUE(focused->hasFocus()) << describe(QApplication::focusWidget());
            EXPECT_TRUE(design::FocusRing::shows(*focused)) << name;
        }
    }
}

// Tab onto the conversation list marks its current row; Down and Up move the mark, and Return
// opens the marked conversation.
TEST_F(KeyboardRows, DownAndUpMoveTheMarkedRowOfTheConversationList) {
    tab(AppTab::chat);
    auto *list = window->findChild<QAbstractItemView *>(QStringLiteral("conversation-list"));
    ASSERT_NE(list, nullptr);
    // Starts from the search field so that a single Tab has to land on the list.
    window->findChild<QWidget *>(QStringLiteral("chat-search"))->setFocus(Qt::MouseFocusReason);
    press(Qt::Key_Tab);
    ASSERT_TRUE(list->hasFocus()) << describe(QApplication::focusWidget());
    // The picture with the first mark is the reference: Down must change both the current index
    // and the picture, and Up must bring both back exactly, pixel for pixel.
    const QImage first = list->grab().toImage();
    const QModelIndex marked = list->currentIndex();
    ASSERT_TRUE(marked.isValid());
    press(Qt::Key_Down);
    ASSERT_NE(list->currentIndex(), marked);
    EXPECT_NE(list->grab().toImage(), first);
    press(Qt::Key_Up);
    EXPECT_EQ(list->currentIndex(), marked);
    EXPECT_EQ(list->grab().toImage(), first);
    // Read before Return, as the title expected of the chat that opens.
    const QString title = list->currentIndex().data(Qt::DisplayRole).toString();
    press(Qt::Key_Return);
    // The active chat is null until the conversation has opened, so it is awaited before its title
    // is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->activeChat() != nullptr; }, deadline));
    EXPECT_EQ(QString::fromStdString(model->activeChat()->conversation().title), title);
}

// ---- Sheets ----

class KeyboardSheets : public KeyboardWindow {};

TEST_F(KeyboardSheets, EscapeClosesEverySheetWhereverItsFocusIsAndCtrlQQuitsFromOne) {
    // Each opener is paired with the tab its button is on, since find sees shown buttons alone.
    const std::vector<std::pair<AppTab, const char *>> openers{
        {AppTab::models, "models-filter"},      {AppTab::models, "provider-openAI"},
        {AppTab::models, "add-endpoint"},       {AppTab::arena, "arena-add-model"},
        {AppTab::arena, "arena-load-template"}, {AppTab::agents, "agents-info"},
    };
    for (const auto &[shownTab, opener] : openers) {
        SCOPED_TRACE(opener);
        // From the focus it opens with, then from every later Tab stop.
        for (int tabs = 0; tabs < 4; ++tabs) {
            tab(shownTab);
            // The sheet may delete itself on closing, so a pointer that has turned null counts as
            // closed in the checks below.
            QPointer<QWidget> sheet = openSheet(find(opener));
            ASSERT_NE(sheet, nullptr);
            for (int step = 0; step < tabs; ++step) {
                press(Qt::Key_Tab);
            }
            const std::string focus = describe(QApplication::focusWidget());
            press(Qt::Key_Escape);
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return sheet == nullptr || !sheet->isVisible(); }, deadline))
                << "Escape from " << focus;
            // After a failed Escape the sheet is closed directly, so that it does not stand in the
            // way of the next round.
            if (sheet != nullptr && sheet->isVisible()) {
                sheet->close();
            }
            // The Escape must end at the sheet and not close the main window as well.
            EXPECT_TRUE(window->isVisible());
        }
    }

    tab(AppTab::models);
    QPointer<QWidget> sheet = openSheet(find("provider-openAI"));
    ASSERT_NE(sheet, nullptr);
    // The sheet is the active window, so the key goes to it and not to the main window, yet both
    // must end up hidden.
    press(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, deadline));
    EXPECT_TRUE(sheet == nullptr || !sheet->isVisible());
}

// ---- The window's keys ----

class KeyboardWindowKeys : public KeyboardWindow {};

TEST_F(KeyboardWindowKeys, CtrlCommaOpensSettingsFromEveryTabAndPage) {
    // Compares the whole path, not just the top page: settings must be the one page on the Lab's
    // stack. Coming from the About page, a path of About and then settings would fail.
    const auto settingsShown = [this] {
        auto *lab = qobject_cast<LabScreen *>(main->screen());
        return lab != nullptr &&
               lab->path() == std::vector{LabRoute::section(LabSection::settings)};
    };
    for (const AppTab shown :
         {AppTab::chat, AppTab::models, AppTab::arena, AppTab::agents, AppTab::lab}) {
        SCOPED_TRACE(std::string(id(shown)));
        tab(shown);
        press(Qt::Key_Comma, Qt::ControlModifier);
        EXPECT_TRUE(QTest::qWaitFor(settingsShown, deadline));
    }
    // From a page deeper in the Lab, with the focus on it.
    tab<LabScreen>(AppTab::lab)->push(LabRoute::about());
    // Lets the pushed page finish loading and laying out before the key is sent.
    settle();
    press(Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor(settingsShown, deadline));
}

} // namespace keyboardWindowTests
} // namespace
} // namespace zorva::ui
