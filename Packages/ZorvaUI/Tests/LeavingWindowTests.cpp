// Leaving a screen by the ways a main window offers, mapped on a virtual X server over the real
// application model and store: each form is filled by keys and clicks, left by the sidebar, the
// tab shortcuts, the lock and the form's own ways, and come back to. What a form keeps comes back
// as it was; a form that starts afresh each time asks first, and "Keep editing" keeps it. A
// toast ends, is dismissed by a click, and stays behind on the screen it was shown on.
#include "AgentRunTestSupport.hpp"
#include "AppModelFixture.hpp"
#include "DiscardQuestion.hpp"
#include "PamTestSupport.hpp"
#include "RealWindow.hpp"
#include "WindowTestSupport.hpp"
#include "ZorvaDesign/Components/ToastPill.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Projects/ProjectStore.hpp"
#include "ZorvaPersistence/PromptStudio/PromptStudioStore.hpp"
#include "ZorvaUI/Agents/AgentEditorScreen.hpp"
#include "ZorvaUI/Agents/AgentStarters.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/Arena/ArenaScreen.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatHome/ChatHome.hpp"
#include "ZorvaUI/Chat/ChatHome/ConversationList.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/Chat/Composer/Composer.hpp"
#include "ZorvaUI/Chat/Composer/ComposerField.hpp"
#include "ZorvaUI/Chat/Composer/DraftStrip.hpp"
#include "ZorvaUI/Lab/LabScreen.hpp"
#include "ZorvaUI/Lab/PromptStudio/TemplateEditorView.hpp"
#include "ZorvaUI/Models/ModelsScreen/ModelsScreen.hpp"
#include "ZorvaUI/Projects/ProjectDetailController.hpp"
#include "ZorvaUI/Projects/ProjectDetailScreen.hpp"
#include "ZorvaUI/Projects/ProjectsScreen.hpp"
#include "ZorvaUI/Shared/LabTextArea.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"
#include "ZorvaUI/Shell/Lock/ScreenLockWatcher.hpp"
#include "ZorvaUI/Shell/LockView.hpp"
#include "ZorvaUI/Shell/MacSidebar.hpp"
#include "ZorvaUI/Shell/MainView.hpp"
#include "ZorvaUI/Shell/ZorvaCommands.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTest>
#include <QToolBar>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace leavingWindowTests {

using testing::discardQuestion;
using testing::shownWidget;

// Milliseconds, so 20 seconds. This is the limit for a wait that fails; a wait whose condition
// holds returns early, so a generous value costs passing tests nothing.
constexpr int deadline = 20000;

// Runs the event loop while it polls, so clicks, timers and repaints go on during the wait. The
// condition is evaluated repeatedly, and many callers use it to store what they found in a
// captured variable. False means that the time ran out.
bool soon(const std::function<bool()> &condition) {
    return QTest::qWaitFor(condition, deadline);
}

// Matches the visible label exactly. A missing button gives null, which `click` reports as a
// failure.
QAbstractButton *questionButton(QMessageBox &box, const QString &text) {
    for (QAbstractButton *button : box.findChildren<QAbstractButton *>()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

// Builds a real main window around the fixture's model, and gives the tests input helpers, ways to
// leave a tab, and lookups that wait. Input travels through the window system, so its effect comes
// later and has to be awaited before the next step. A failed ASSERT in a helper ends that helper
// and not the test that called it.
class LeavingWindow : public testing::AppModelFixture {
protected:
    void SetUp() override {
        // The tests depend on real window activation and native input, so another platform plugin
        // stops them here, before any window is made.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        testing::offerAgentModel(*model);
        // Set before the view is built, since the tests expect its working content from the start.
        model->setOnboardingDone(true);
        window = std::make_unique<QMainWindow>();
        auto *toolbar = new QToolBar(window.get());
        window->addToolBar(toolbar);
        commands = new ZorvaCommands(*window);
        commands->setApp(model.get());
        // The view is a child of the window and refers to the model and the PAM service, so both
        // must outlive the window.
        view = new MainView(*model, *toolbar, pam.service(), window.get());
        window->setCentralWidget(view);
        window->resize(1180, 900);
        window->move(0, 0);
        window->show();
        // Native input needs a mapped window, so exposure is awaited first and activation second.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        activate(window.get());
    }
    void TearDown() override {
        // The clipboard belongs to the application and not to the window, so a file pasted in one
        // test would still be there in the next.
        QGuiApplication::clipboard()->clear();
        // The window goes while the model and the PAM service that its view was built on still
        // exist.
        window.reset();
    }

    // Without a window manager nothing hands the keys back to a window once a dialog has gone.
    static void activate(QWidget *top) {
        top->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(top));
    }
    // A click through the window system in the middle of the widget once it stands still.
    static void click(QWidget *widget) {
        ASSERT_NE(widget, nullptr);
        // The widget may sit in a sheet or a message box, so its own top-level window is activated
        // and clicked, not the main window by default.
        QWidget *top = widget->window();
        activate(top);
        QScrollArea *scroll = nullptr;
        // Climbs the parents and stops at the first scroll area, so the innermost one is passed
        // on, or null if the widget is in none.
        for (QWidget *up = widget->parentWidget(); up != nullptr && scroll == nullptr;
             up = up->parentWidget()) {
            scroll = qobject_cast<QScrollArea *>(up);
        }
        ASSERT_TRUE(testing::clickPlaced(*top, widget, scroll));
    }
    static void press(QWidget *top, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        activate(top);
        // The key goes to the native window and not to a chosen widget, so shortcuts and focus
        // decide who receives it, as with a real keyboard. The handle exists once the window has
        // been created, so sheets are awaited before a key is sent to them.
        QTest::keyClick(top->windowHandle(), key, modifiers);
    }
    // ASCII text, key by key through the window system, into the focused field of `top`.
    static void type(QWidget *top, const std::string &text) {
        // Does not activate the window or set the focus; the caller must have done both, or the
        // text lands in another field.
        for (const char key : text) {
            QTest::keyClick(top->windowHandle(), key);
        }
    }
    // Clicks `field`, puts the cursor at its end and types `text` there.
    void typeInto(QWidget *field, const std::string &text) {
        click(field);
        // The click takes effect later, and keys sent before the focus has moved would go to the
        // field that had it.
        ASSERT_TRUE(soon([&] { return field->hasFocus(); }));
        // A click in the middle can put the cursor inside existing text. With Control, End goes to
        // the end of the whole text and not just of the line, so " notes" typed into "Thesis"
        // gives "Thesis notes".
        QTest::keyClick(field->window()->windowHandle(), Qt::Key_End, Qt::ControlModifier);
        type(field->window(), text);
    }

    template <class T = QWidget>
    T *shown(const char *name) {
        // The result of the wait is dropped because the pointer says the same: it stays null if no
        // such widget was shown in time.
        T *found = nullptr;
        (void)soon([&] {
            found = shownWidget<T>(*window, QString::fromLatin1(name));
            return found != nullptr;
        });
        return found;
    }
    template <class Screen>
    Screen *screenOf() const {
        // Null when the current screen is of another type, which lets `awaitScreen` poll during a
        // change of tabs.
        return qobject_cast<Screen *>(view->screen());
    }
    template <class Screen>
    Screen *awaitScreen() {
        Screen *found = nullptr;
        (void)soon([&] {
            // While the lock or other content is up, no screen counts, even if the view still has
            // one. The pointer is set anew on each poll, so a screen replaced in the meantime is
            // not kept.
            found = view->content() == MainView::Content::working ? screenOf<Screen>() : nullptr;
            return found != nullptr && found->isVisible();
        });
        return found;
    }

    // ---- the ways out of a tab and back ----

    void bySidebar(AppTab away, AppTab back) {
        click(view->sidebar()->row(away));
        // Two outcomes end the wait: the tab has changed, or a form has asked its question. In the
        // second case this returns with the question open, and the caller has to answer it.
        ASSERT_TRUE(soon([&] { return model->tab() == away || discardQuestion() != nullptr; }));
        if (model->tab() == away) {
            // The way back is not awaited here; the callers' checks wait for the screen they need.
            click(view->sidebar()->row(back));
        }
    }
    void byShortcut(AppTab away, AppTab back) {
        const auto digit = [](AppTab tab) {
            // Relies on the tab values running from zero in the order of the number keys: value 0
            // is Ctrl+1, value 2 is Ctrl+3. Reordering the enum without the shortcuts would break
            // this.
            return static_cast<Qt::Key>(Qt::Key_1 + static_cast<int>(tab));
        };
        press(window.get(), digit(away), Qt::ControlModifier);
        ASSERT_TRUE(soon([&] { return model->tab() == away || discardQuestion() != nullptr; }));
        if (model->tab() == away) {
            press(window.get(), digit(back), Qt::ControlModifier);
        }
    }
    // The menu's Lock, or the desktop's screen lock when a sheet keeps the menu from the keys;
    // then the login password typed on the lock screen (the private configuration takes any).
    enum class Lock { menu, screen };
    void byLock(Lock how = Lock::menu) {
        model->setAppLockEnabled(true);
        if (how == Lock::menu) {
            press(window.get(), Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
        } else {
            // Emits the watcher's own signal, so the view reacts as to a lock of the desktop,
            // without any key being pressed.
            Q_EMIT view->lockWatcher().lockRequested();
        }
        ASSERT_TRUE(soon([&] { return view->lockView() != nullptr; }));
        QLineEdit *password = view->lockView()->passwordField();
        activate(window.get());
        // The password is typed into whatever has the focus, so the field must have it first.
        ASSERT_TRUE(soon([&] { return password->hasFocus(); }));
        type(window.get(), "password");
        QTest::keyClick(window->windowHandle(), Qt::Key_Return);
        // Returns once the working content is back, so the caller can look for its screen at once.
        ASSERT_TRUE(soon([&] { return view->content() == MainView::Content::working; }));
    }

    // Leaves the tab by the sidebar, the tab shortcuts and the lock, and comes back each time.
    void leaveAndReturn(AppTab tab, const std::function<void(const char *)> &kept) {
        // The tab to go to must differ from the one under test, so Models is used, or Lab when
        // Models itself is tested.
        const AppTab away = tab == AppTab::models ? AppTab::lab : AppTab::models;
        bySidebar(away, tab);
        // The check runs after each way separately, and its argument names the way in the failure
        // message.
        kept("the sidebar");
        byShortcut(away, tab);
        kept("the tab shortcuts");
        byLock();
        kept("the lock");
    }

    // The question is asked and "Keep editing" answered; nothing went.
    void keepEditing(AppTab tab) {
        QMessageBox *question = nullptr;
        // The assignment inside the condition keeps the box that ended the wait, so the pointer is
        // not null after the check.
        ASSERT_TRUE(soon([&] { return (question = discardQuestion()) != nullptr; }));
        click(questionButton(*question, QStringLiteral("Keep editing")));
        ASSERT_TRUE(soon([&] { return discardQuestion() == nullptr; }));
        EXPECT_EQ(model->tab(), tab);
        // The click that raised the question was on another row, so the mark in the sidebar must
        // be back on this tab, in line with the model.
        EXPECT_TRUE(view->sidebar()->row(tab)->isChecked());
    }
    // Tries to leave the tab by the sidebar and by the tab shortcuts; each time the question
    // comes and "Keep editing" keeps the form.
    void askedOnLeaving(AppTab tab, const std::function<void()> &kept) {
        // The other tab is never reached here. Each attempt stops at the question, `keepEditing`
        // answers it, and the form is checked before the next attempt.
        const AppTab away = tab == AppTab::models ? AppTab::lab : AppTab::models;
        bySidebar(away, tab);
        keepEditing(tab);
        kept();
        byShortcut(away, tab);
        keepEditing(tab);
        kept();
    }
    // Answers the question and waits until it is gone. Where the discarded form leads to differs
    // by test, so the caller checks that.
    void discardChanges() {
        QMessageBox *question = nullptr;
        ASSERT_TRUE(soon([&] { return (question = discardQuestion()) != nullptr; }));
        click(questionButton(*question, QStringLiteral("Discard changes")));
        ASSERT_TRUE(soon([&] { return discardQuestion() == nullptr; }));
    }

    // ---- the chat ----

    persistence::ConversationRecord stored(const std::string &title) {
        auto record = persistence::createConversation(
            *store, title, core::ModelRef(core::ProviderKind::openAI, "agent-test"), "", {},
            std::nullopt, core::TruncationStrategy::dropOldest, false, std::nullopt, std::nullopt,
            std::nullopt, std::nullopt, core::now());
        // The record is written straight to the store, past the model, so the model has to reload
        // before the list can show it.
        testing::await(reloadConversations(*model));
        return record;
    }
    ChatHome *home() { return awaitScreen<ChatHome>(); }
    // Opens the conversation by a click on its row in the list.
    void openRow(const std::string &id) {
        ChatHome *chat = home();
        ASSERT_NE(chat, nullptr);
        // The row may appear some time after the screen does. It is found by its identifier, so
        // the order of the list does not matter.
        ASSERT_TRUE(soon([&] {
            const ConversationListModel &list = chat->listModel();
            for (int row = 0; row < list.rowCount(); ++row) {
                if (list.index(row).data(ConversationListModel::conversationIDRole).toString() ==
                    QString::fromStdString(id)) {
                    return true;
                }
            }
            return false;
        }));
        const ConversationListModel &list = chat->listModel();
        for (int row = 0; row < list.rowCount(); ++row) {
            const QModelIndex index = list.index(row);
            if (index.data(ConversationListModel::conversationIDRole).toString().toStdString() ==
                id) {
                // Scrolling comes before the position is read, because the rectangle of a row out
                // of view lies outside the viewport.
                chat->list()->scrollTo(index);
                // `visualRect` is in viewport coordinates and the click is sent to the main
                // window, so the centre is mapped from one to the other.
                const QPoint at = chat->list()->viewport()->mapTo(
                    window.get(), chat->list()->visualRect(index).center());
                activate(window.get());
                QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
            }
        }
        // Comparing the identifier matters when another conversation was open before: a visible
        // chat screen alone could still be the old one.
        ASSERT_TRUE(soon([&] {
            ChatHome *now = home();
            return now != nullptr && now->chatScreen() != nullptr &&
                   now->chatScreen()->isVisible() &&
                   now->chatScreen()->chat().conversation().id == id;
        }));
    }
    ChatScreen *chatScreen() {
        ChatHome *chat = home();
        ChatScreen *screen = nullptr;
        (void)soon([&] {
            // Home and chat screen are both looked up again on each poll, since either may be
            // rebuilt after a lock or a change of tabs.
            chat = home();
            screen = chat != nullptr ? chat->chatScreen() : nullptr;
            return screen != nullptr && screen->isVisible();
        });
        return screen;
    }
    // Looked up on each call, so tests should call this again after leaving and not hold on to the
    // pointer. Null if no chat screen came up.
    Composer *composer() {
        ChatScreen *screen = chatScreen();
        return screen != nullptr ? qobject_cast<Composer *>(screen->composer()) : nullptr;
    }

    // Declared before the window, so it is also destroyed after it; the view uses its service.
    testing::PamConfig pam{testing::permitRules};
    persistence::testing::TemporaryDirectory files;
    std::unique_ptr<QMainWindow> window;
    ZorvaCommands *commands = nullptr;
    // Owned by the window as its central widget, and valid until `TearDown` resets the window.
    MainView *view = nullptr;
};

// ---- forms that keep what was typed ----

TEST_F(LeavingWindow, TheComposerKeepsItsTextAndAttachmentsPerConversation) {
    const auto first = stored("First");
    const auto second = stored("Second");
    openRow(first.id);

    // Typed, and a file pasted with the platform's shortcut.
    typeInto(composer()->field(), "Half a thought");
    const std::filesystem::path notes = files.path() / "notes.txt";
    // The temporary stream is destroyed at the end of this statement, so the text is written out
    // and the file closed before it is pasted.
    std::ofstream(notes) << "Remember the milk.";
    auto *clipboard = new QMimeData;
    clipboard->setUrls({QUrl::fromLocalFile(QString::fromStdString(notes.string()))});
    // The clipboard takes ownership of the data.
    QGuiApplication::clipboard()->setMimeData(clipboard);
    press(window.get(), Qt::Key_V, Qt::ControlModifier);
    // The attachment appears some time after the key. Leaving before that would test a draft
    // without it.
    ASSERT_TRUE(soon([&] { return composer()->draftStrip()->count() == 1; }));

    const auto kept = [&](const char *way) {
        SCOPED_TRACE(way);
        ChatScreen *screen = chatScreen();
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(screen->chat().conversation().id, first.id);
        EXPECT_EQ(composer()->field()->toPlainText(), QStringLiteral("Half a thought"));
        // The strip may fill after the text is back, so its count is awaited. The size check below
        // then guards the call to `front()`.
        ASSERT_TRUE(soon([&] { return composer()->draftStrip()->count() == 1; }));
        ASSERT_EQ(screen->state().drafts.size(), 1U);
        EXPECT_EQ(screen->state().drafts.front().filename, "notes.txt");
    };

    leaveAndReturn(AppTab::chat, kept);

    // Another conversation has a composer of its own; coming back shows this one's again.
    ASSERT_NE(home(), nullptr);
    click(home()->backButton());
    openRow(second.id);
    // An empty field and strip here show that the first draft belongs to its conversation and not
    // to a composer that all of them share.
    EXPECT_TRUE(composer()->field()->toPlainText().isEmpty());
    EXPECT_EQ(composer()->draftStrip()->count(), 0U);
    // This key leads out of the open conversation, and the empty path confirms that the list is
    // showing before the next row is clicked.
    press(window.get(), Qt::Key_0, Qt::ControlModifier);
    ASSERT_TRUE(soon([&] { return model->chatPath().empty(); }));
    openRow(first.id);
    kept("another conversation");

    // A sheet over the conversation, closed again.
    click(chatScreen()->settingsButton());
    // A closed sheet may be deleted or just hidden. The guarded pointer turns null on deletion, so
    // the wait below can accept both.
    QPointer<ZorvaSheet> sheet;
    ASSERT_TRUE(soon([&] { return (sheet = chatScreen()->settingsSheet()) != nullptr; }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    press(sheet, Qt::Key_Escape);
    ASSERT_TRUE(soon([&] { return sheet.isNull() || !sheet->isVisible(); }));
    kept("the settings sheet");
}

TEST_F(LeavingWindow, TheArenaSetupKeepsItsPrompt) {
    click(view->sidebar()->row(AppTab::arena));
    ASSERT_NE(awaitScreen<ArenaScreen>(), nullptr);
    typeInto(shown("arena-prompt"), "Which is faster?");
    const auto kept = [&](const char *way) {
        SCOPED_TRACE(way);
        ASSERT_NE(awaitScreen<ArenaScreen>(), nullptr);
        // Found by name again after each way, because the screen that comes back need not be the
        // same object.
        auto *prompt = shown<QPlainTextEdit>("arena-prompt");
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(prompt->toPlainText(), QStringLiteral("Which is faster?"));
    };
    leaveAndReturn(AppTab::arena, kept);
}

TEST_F(LeavingWindow, TheProjectEditorSavesWhatWasTypedAsItGoes) {
    // The project is created in the store before its sheet is first opened, so its row can be
    // found there.
    persistence::createProject(*store, "Thesis", "", "folder", std::nullopt, std::nullopt,
                               core::now());
    const auto openProject = [&](const QString &name) {
        ChatHome *chat = home();
        ASSERT_NE(chat, nullptr);
        chat->projectsAction()->trigger();
        QPointer<ZorvaSheet> sheet;
        ASSERT_TRUE(soon([&] { return (sheet = home()->projectsSheet()) != nullptr; }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        auto *projects = qobject_cast<ProjectsScreen *>(sheet->content());
        QWidget *row = nullptr;
        ASSERT_TRUE(soon([&] {
            // The row's object name contains the project's name. Finding "Thesis notes" on the
            // second opening therefore already shows that the new name was saved.
            row = projects->findChild<QWidget *>(QStringLiteral("project-row-") + name);
            return row != nullptr && row->isVisible();
        }));
        click(row);
        // Typing has to wait until the controller holds the project, not just until the detail
        // screen exists.
        ASSERT_TRUE(soon([&] {
            return projects->detail() != nullptr &&
                   projects->detail()->controller().state().project.has_value();
        }));
    };
    // Each opening can bring a new sheet, so the detail screen is fetched at each use. It is null
    // while no sheet is open.
    const auto detail = [&] {
        ZorvaSheet *sheet = home()->projectsSheet();
        return sheet != nullptr ? qobject_cast<ProjectsScreen *>(sheet->content())->detail()
                                : nullptr;
    };

    openProject(QStringLiteral("Thesis"));
    typeInto(detail()->nameField(), " notes");
    press(home()->projectsSheet(), Qt::Key_Escape);
    // Escape closes this sheet without a question: the editor has nothing to discard, as it saves
    // while one types.
    ASSERT_TRUE(soon([&] { return home()->projectsSheet() == nullptr; }));
    openProject(QStringLiteral("Thesis notes"));
    EXPECT_EQ(detail()->nameField()->text(), QStringLiteral("Thesis notes"));

    typeInto(detail()->instructionsEditor(), "Cite sources.");
    byLock(Lock::screen);
    // The project is opened again after the lock, so the instructions are compared in a newly
    // opened editor.
    openProject(QStringLiteral("Thesis notes"));
    EXPECT_EQ(detail()->instructionsEditor()->toPlainText(), QStringLiteral("Cite sources."));
}

// ---- forms that start afresh and ask first ----

TEST_F(LeavingWindow, TheAgentEditorAsksBeforeItsChangesGo) {
    click(view->sidebar()->row(AppTab::agents));
    ASSERT_NE(awaitScreen<AgentsScreen>(), nullptr);
    click(shown("agent-new"));
    // One typed word is enough to make the new agent a changed form, which is what brings up the
    // question.
    typeInto(shown("agent-name"), "Draft");
    const auto kept = [&] {
        auto *name = shown<QLineEdit>("agent-name");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text(), QStringLiteral("Draft"));
    };
    askedOnLeaving(AppTab::agents, kept);
}

TEST_F(LeavingWindow, ThePromptStudiosEditorAsksBeforeItsChangesGo) {
    // Saved with a text of its own, so the test edits an existing template and can tell the old
    // part from the added one.
    persistence::saveTemplate(*store, std::nullopt, "Digest", "", "Summarise {{topic}}.", {},
                              std::nullopt, core::now());
    click(view->sidebar()->row(AppTab::lab));
    auto *lab = awaitScreen<LabScreen>();
    ASSERT_NE(lab, nullptr);
    click(lab->findChild<QAbstractButton *>(
        QString::fromStdString(labSectionIdentifier(LabSection::prompts))));
    click(shown("template-row"));
    TemplateEditorView *editor = nullptr;
    ASSERT_TRUE(soon([&] {
        // Until the editor has been pushed, the top of the stack is another page and the cast
        // gives null, so the wait goes on.
        editor = dynamic_cast<TemplateEditorView *>(lab->stack().top());
        return editor != nullptr && editor->userArea() != nullptr &&
               editor->userArea()->isVisible();
    }));
    typeInto(editor->userArea(), " Briefly.");
    // The question depends on this state. Checking it here makes a missed edit fail at once, not
    // later as a question that never came.
    ASSERT_TRUE(editor->controller().dirty());
    const auto kept = [&] {
        // The same editor object must still be on top; a rebuilt one with equal text would not
        // prove that the page was kept.
        EXPECT_EQ(lab->stack().top(), editor);
        EXPECT_EQ(editor->userArea()->toPlainText(),
                  QStringLiteral("Summarise {{topic}}. Briefly."));
    };
    askedOnLeaving(AppTab::lab, kept);
    click(lab->stack().backButton());
    // Back stays within the Lab tab, so this covers leaving the page and not the tab. The checks
    // are the same.
    keepEditing(AppTab::lab);
    kept();
    // Escape and the menus' way to another Lab page ask as Back does.
    press(window.get(), Qt::Key_Escape);
    keepEditing(AppTab::lab);
    kept();
    press(window.get(), Qt::Key_Comma, Qt::ControlModifier);
    keepEditing(AppTab::lab);
    kept();

    // "Discard changes" goes where it was asked to.
    click(view->sidebar()->row(AppTab::models));
    discardChanges();
    EXPECT_EQ(model->tab(), AppTab::models);
    EXPECT_NE(awaitScreen<ModelsScreen>(), nullptr);
}

TEST_F(LeavingWindow, TheEndpointSheetAsksBeforeEscapeDropsItsInput) {
    click(view->sidebar()->row(AppTab::models));
    ASSERT_NE(awaitScreen<ModelsScreen>(), nullptr);
    click(shown("add-endpoint"));
    QPointer<ZorvaSheet> sheet;
    ASSERT_TRUE(soon([&] {
        // `findChild` searches all descendants, so it finds the sheet although that is a window of
        // its own. It may exist before it is visible, hence the second condition.
        sheet = window->findChild<ZorvaSheet *>(QStringLiteral("endpoint-editor"));
        return sheet != nullptr && sheet->isVisible();
    }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    auto *name = sheet->findChild<QLineEdit *>(QStringLiteral("endpoint-name"));
    typeInto(name, "Home server");
    press(sheet, Qt::Key_Escape);
    keepEditing(AppTab::models);
    // Checked before the sheet and its field are used again, since closing could have deleted
    // both.
    ASSERT_FALSE(sheet.isNull());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(name->text(), QStringLiteral("Home server"));

    press(sheet, Qt::Key_Escape);
    discardChanges();
    // Both a deleted and a hidden sheet count as closed.
    EXPECT_TRUE(soon([&] { return sheet.isNull() || !sheet->isVisible(); }));
}

// ---- notices ----

TEST_F(LeavingWindow, AToastEndsIsDismissedByAClickAndStaysOnItsScreen) {
    // Looks once and does not wait, unlike `shown`, so the same lookup can be polled for the
    // pill's arrival and for its absence.
    const auto pill = [&]() -> design::ToastPill * {
        return shownWidget<design::ToastPill>(*window, QStringLiteral("toast-pill"));
    };
    // The model's toast and the pill on screen must both be gone; either alone could lag behind
    // the other.
    const auto gone = [&] { return soon([&] { return !model->toast() && pill() == nullptr; }); };

    // An agent that searches the web, started without a search key.
    click(view->sidebar()->row(AppTab::agents));
    ASSERT_NE(awaitScreen<AgentsScreen>(), nullptr);
    AgentsController &agents = AgentsController::shared(*model);
    // The start must fail for the notice to appear. `preferredModel()` can be dereferenced because
    // `SetUp` has offered a model.
    EXPECT_FALSE(testing::await(
        agents.start(AgentStarters::researcher(*agents.preferredModel()), "Find the news")));
    ASSERT_TRUE(soon([&] { return pill() != nullptr; }));
    EXPECT_TRUE(pill()->text()->text().startsWith(QStringLiteral("Web search needs a Tavily key")));
    // Goes to Models and back, so the check below also shows that the toast does not return with
    // its screen.
    bySidebar(AppTab::models, AppTab::agents);
    EXPECT_TRUE(gone()) << "the toast followed to another tab";

    // By the tab shortcuts and the lock alike.
    show(*model, QStringLiteral("Something failed."), design::Toast::Kind::error);
    ASSERT_TRUE(soon([&] { return pill() != nullptr; }));
    // One way only, to the tab with value 1, which is enough to end the toast.
    press(window.get(), Qt::Key_2, Qt::ControlModifier);
    EXPECT_TRUE(gone()) << "the toast followed to another tab";
    show(*model, QStringLiteral("Something failed."), design::Toast::Kind::error);
    byLock();
    EXPECT_TRUE(gone()) << "the toast stayed over the lock";

    // An error stays until it is clicked; an info ends by itself.
    show(*model, QStringLiteral("Something failed."), design::Toast::Kind::error);
    ASSERT_TRUE(soon([&] { return pill() != nullptr; }));
    // Nothing else in this step could end an error, so its disappearance is due to the click.
    click(pill());
    EXPECT_TRUE(gone());
    show(*model, QStringLiteral("Saved."), design::Toast::Kind::info);
    ASSERT_TRUE(soon([&] { return pill() != nullptr; }));
    // No click and no change of tabs this time: the info has to end by its own timing, within the
    // 20 second limit of the wait.
    EXPECT_TRUE(gone());
}

} // namespace leavingWindowTests
} // namespace
} // namespace zorva::ui
