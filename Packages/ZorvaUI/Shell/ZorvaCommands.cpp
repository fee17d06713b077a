/*
 * Builds the menus once, in the constructor, and then keeps their items in step with the
 * application model and its active chat. setApp() connects the model's signals and passes its
 * active chat to watch(), which connects the chat's; both end in recompute(), the one place where
 * items are enabled or disabled. The handlers check the model again when they run, as it is held
 * by a guarded pointer and may be gone. Commands that open a page set the tab first and only then
 * look for the screen, because the lookup finds nothing but the screen on show.
 */
#include "ZorvaUI/Shell/ZorvaCommands.hpp"

#include "ZorvaUI/Agents/AgentRoute.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Knowledge/KnowledgeScreen.hpp"
#include "ZorvaUI/Lab/LabScreen.hpp"
#include "ZorvaUI/Lab/LabSection.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shell/MainView.hpp"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <string>
#include <variant>
#include <vector>

namespace zorva::ui {

namespace {

struct TabCommand {
    ZorvaCommands::Item item;
    AppTab tab;
    const char *title; // with its mnemonic
};

// The order here is the order in the Go menu and also sets the shortcuts: the constructor counts
// up from 1, so Chat gets Ctrl+1 and Lab Ctrl+5. Moving a row changes its shortcut.
constexpr std::array<TabCommand, 5> tabCommands{{
    {ZorvaCommands::Item::chat, AppTab::chat, "&Chat"},
    {ZorvaCommands::Item::models, AppTab::models, "&Models"},
    {ZorvaCommands::Item::arena, AppTab::arena, "A&rena"},
    {ZorvaCommands::Item::agents, AppTab::agents, "&Agents"},
    {ZorvaCommands::Item::lab, AppTab::lab, "&Lab"},
}};

// The menu owns the new action. An empty `keys` leaves the item without a shortcut, as for the Lab
// pages.
QAction *make(QMenu &menu, const QString &title, const QKeySequence &keys, const char *name) {
    QAction *action = menu.addAction(title);
    action->setShortcut(keys);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

// A Lab page's item: the page's title, its mnemonic before the character at `mnemonic`.
struct LabCommand {
    LabSection section;
    qsizetype mnemonic;
};

// In the index's order; Settings has its own item in Edit.
constexpr std::array<LabCommand, 7> labCommands{{
    {LabSection::prompts, 0},
    {LabSection::usage, 0},
    {LabSection::benchmarks, 0},
    {LabSection::diagnostics, 0},
    {LabSection::explorer, 6}, // Model &explorer
    {LabSection::device, 2},   // De&vice
    {LabSection::memory, 0},
}};

// The position counts characters of the converted title, not bytes, and must lie within it:
// QString::insert() pads with spaces when the position is past the end. Check the positions in
// labCommands when a page's title changes.
QString sectionTitle(LabSection section, qsizetype mnemonic) {
    const std::string_view title = labSectionRow(section).title;
    return QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()))
        .insert(mnemonic, QLatin1Char('&'));
}

// The screen the window's main view shows, when it shows one of that kind.
template <class Screen>
Screen *shownScreen(const QMainWindow &window) {
    // Null while the window has no main view, and also when the main view shows a screen of
    // another kind, so callers must expect it.
    const auto *view = window.findChild<MainView *>();
    return view != nullptr ? qobject_cast<Screen *>(view->screen()) : nullptr;
}

// Whether `widget` belongs to a window that `window` owns (a sheet or dialog of it).
bool ownedBy(const QWidget &window, const QWidget *widget) {
    // The walk starts at `widget` itself, so a window counts as its own; both callers rule that
    // case out beforehand. Parent links cross window borders, so a dialog opened from another
    // dialog of the window is found too. A null `widget` gives false.
    for (const QWidget *up = widget; up != nullptr; up = up->parentWidget()) {
        if (up == &window) {
            return true;
        }
    }
    return false;
}

} // namespace

ZorvaCommands::ZorvaCommands(QMainWindow &window)
    : QObject(&window)
    , m_window(window) {
    QMenuBar &bar = *window.menuBar();

    QMenu &file = *bar.addMenu(tr("&File"));
    connect(add(Item::newChat, make(file, tr("&New Chat"), QKeySequence(Qt::CTRL | Qt::Key_N),
                                    "command-new-chat")),
            &QAction::triggered, this, &ZorvaCommands::newChat);
    file.addSeparator();
    QAction *quit = add(
        Item::quit, make(file, tr("&Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), "command-quit"));
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, [this] {
        // The window's sheets and dialogs go first: a hidden window would leave them shown.
        std::vector<QPointer<QWidget>> owned;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top != &m_window && top->isVisible() && ownedBy(m_window, top)) {
                owned.emplace_back(top);
            }
        }
        // Closing one of these windows may destroy another in the list. The guarded pointers turn
        // null then, and the entry is skipped. This is also why the windows are collected first
        // and not closed while looping over the top-level widgets.
        for (const QPointer<QWidget> &top : owned) {
            if (top) {
                top->close();
            }
        }
        m_window.close();
    });
    // The signal reports focus changes in the whole application; lendQuit() picks out those that
    // concern this window.
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget *, QWidget *now) { lendQuit(now); });

    QMenu &edit = *bar.addMenu(tr("&Edit"));
    QAction *settings =
        add(Item::settings, make(edit, sectionTitle(LabSection::settings, 0),
                                 QKeySequence(Qt::CTRL | Qt::Key_Comma), "command-settings"));
    settings->setMenuRole(QAction::PreferencesRole);
    connect(settings, &QAction::triggered, this, [this] { openLab(LabSection::settings); });

    QMenu &go = *bar.addMenu(tr("&Go"));
    int digit = 1;
    for (const TabCommand &command : tabCommands) {
        const auto name = "command-tab-" + std::string(id(command.tab));
        QAction *action =
            add(command.item, make(go, tr(command.title),
                                   QKeySequence(Qt::CTRL | (Qt::Key_0 + digit++)), name.c_str()));
        connect(action, &QAction::triggered, this, [this, tab = command.tab] {
            if (m_app)
                m_app->setTab(tab);
        });
    }
    go.addSeparator();
    connect(add(Item::conversationList,
                make(go, tr("&Back to the Conversation List"), QKeySequence(Qt::CTRL | Qt::Key_0),
                     "command-conversation-list")),
            &QAction::triggered, this, [this] {
                if (!m_app)
                    return;
                m_app->setTab(AppTab::chat);
                // The path is emptied after the tab is set, so the list shows whichever tab the
                // command was used from.
                m_app->setChatPath({});
            });
    // The pages below the tabs, by the titles they show.
    go.addSeparator();
    connect(add(Item::knowledge, make(go, QLatin1Char('&') + KnowledgeScreen::navigationTitle(),
                                      QKeySequence(), "command-knowledge")),
            &QAction::triggered, this, &ZorvaCommands::openKnowledge);
    QMenu &lab = *go.addMenu(tr("Lab &Pages"));
    lab.setObjectName(QStringLiteral("command-lab-pages"));
    for (const LabCommand &command : labCommands) {
        const std::string name = "command-" + labSectionIdentifier(command.section);
        QAction *page = make(lab, sectionTitle(command.section, command.mnemonic), QKeySequence(),
                             name.c_str());
        // These pages have no Item, so they are not in m_actions. action(LabSection) and
        // recompute() go through this list instead.
        m_labActions.emplace_back(command.section, page);
        connect(page, &QAction::triggered, this,
                [this, section = command.section] { openLab(section); });
    }

    QMenu &chat = *bar.addMenu(tr("&Chat"));
    connect(add(Item::stop, make(chat, tr("&Stop the Answer"),
                                 QKeySequence(Qt::CTRL | Qt::Key_Period), "command-stop")),
            &QAction::triggered, this, [this] {
                if (m_app && m_app->activeChat())
                    m_app->activeChat()->stop();
            });
    connect(add(Item::retry, make(chat, tr("&Retry the Last Answer"),
                                  QKeySequence(Qt::CTRL | Qt::Key_R), "command-retry")),
            &QAction::triggered, this, &ZorvaCommands::retry);
    chat.addSeparator();
    connect(add(Item::lock, make(chat, tr("&Lock TEVK Zorva"),
                                 QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L), "command-lock")),
            &QAction::triggered, this, [this] {
                if (m_app)
                    m_app->setIsLocked(true);
            });

    // This must come last, as recompute() uses the pointers that add() has stored. There is no
    // model yet, so it disables everything but Quit.
    recompute();
}

QAction *ZorvaCommands::add(Item item, QAction *action) {
    m_actions[static_cast<std::size_t>(item)] = action;
    return action;
}

// Settings is looked up by its Item because it sits in the Edit menu and not among the Lab pages.
// A section without a menu item gives null.
QAction *ZorvaCommands::action(LabSection section) const {
    if (section == LabSection::settings) {
        return action(Item::settings);
    }
    for (const auto &[shown, page] : m_labActions) {
        if (shown == section) {
            return page;
        }
    }
    return nullptr;
}

void ZorvaCommands::openLab(LabSection section) {
    if (!m_app) {
        return;
    }
    // The tab comes first, since the Lab screen can be found only while the main view shows it. If
    // the tab does not change at once, the lookup below gives null and no page is opened.
    m_app->setTab(AppTab::lab);
    if (auto *lab = shownScreen<LabScreen>(m_window); lab != nullptr) {
        // A page with unsent work asks before it goes.
        const auto open = [shown = QPointer<LabScreen>(lab), section] {
            if (shown != nullptr) {
                // Going back to the index first puts the page directly above it, so using the
                // commands one after another does not pile up pages.
                shown->stack().popToRoot();
                shown->push(LabRoute::section(section));
            }
        };
        // On true the page is opened here. On false the stack keeps `open` and may run it later,
        // once the user agrees; the Lab screen may be gone by then, hence the guarded pointer it
        // captures.
        if (lab->stack().mayLeave(open)) {
            open();
        }
    }
}

void ZorvaCommands::openKnowledge() {
    if (!m_app) {
        return;
    }
    // Pushed over what the tab shows, so an agent being edited stays as it is.
    m_app->setTab(AppTab::agents);
    if (auto *agents = shownScreen<AgentsScreen>(m_window); agents != nullptr) {
        const std::vector<AgentRoute> &path = agents->path();
        // With the Knowledge page already on top nothing is pushed, so using the command twice
        // leaves one page and not two.
        if (path.empty() || !std::holds_alternative<AgentRoute::knowledge>(path.back().value)) {
            agents->push(AgentRoute{AgentRoute::knowledge{}});
        }
    }
}

void ZorvaCommands::lendQuit(QWidget *focused) {
    QWidget *window = focused != nullptr ? focused->window() : nullptr;
    if (window != nullptr && window != &m_window && ownedBy(m_window, window)) {
        // A shortcut with the default context answers only in a window that holds its action, so
        // the dialog is given the same action, with the same handler. Doing this at every focus
        // change is harmless: a widget lists an action once, however often it is added.
        window->addAction(action(Item::quit));
    }
}

// The old connections go first, so a former model no longer reaches the menus and setting the same
// model twice does not double its signals. When the model is destroyed this runs again with null.
void ZorvaCommands::setApp(AppModel *app) {
    for (const QMetaObject::Connection &connection : m_appConnections)
        disconnect(connection);
    m_appConnections.clear();
    m_app = app;
    if (app != nullptr) {
        const ModelLibrary *library = &app->library();
        m_appConnections = {
            connect(app, &AppModel::isLockedChanged, this, &ZorvaCommands::recompute),
            connect(app, &AppModel::appLockEnabledChanged, this, &ZorvaCommands::recompute),
            connect(app, &AppModel::activeChatChanged, this,
                    [this] { watch(m_app->activeChat()); }),
            connect(app, &QObject::destroyed, this, [this] { setApp(nullptr); }),
            // The lists behind selectable().
            connect(library, &ModelLibrary::localModelsChanged, this, &ZorvaCommands::recompute),
            connect(library, &ModelLibrary::providersChanged, this, &ZorvaCommands::recompute),
            connect(library, &ModelLibrary::endpointsChanged, this, &ZorvaCommands::recompute),
            connect(library, &ModelLibrary::endpointModelsChanged, this, &ZorvaCommands::recompute),
        };
    }
    // This runs for a null model too: it lets go of the former chat and brings the items up to
    // date through recompute().
    watch(app != nullptr ? app->activeChat() : nullptr);
}

// Runs at each change of the active chat. Dropping the former chat's connections first keeps a
// chat that is no longer active from driving Stop and Retry.
void ZorvaCommands::watch(ChatController *chat) {
    for (const QMetaObject::Connection &connection : m_chatConnections)
        disconnect(connection);
    m_chatConnections.clear();
    m_chat = chat;
    if (m_chat) {
        m_chatConnections = {
            connect(m_chat, &ChatController::changed, this,
                    [this](ChatController::Changes changes) {
                        using Change = ChatController::Change;
                        // The changes are flags, and only these two lead to a recompute; a change
                        // with neither bit leaves the items as they are.
                        if (changes & (Change::streamingID | Change::isBusy)) {
                            recompute();
                        }
                    }),
            connect(m_chat, &QObject::destroyed, this, [this] { watch(nullptr); }),
        };
    }
    recompute();
}

// Works out every rule afresh from the current model and chat, so it can be called at any time and
// any number of times. For example, an unlocked model with an idle chat has Retry on and Stop off;
// once the chat generates, the two swap.
void ZorvaCommands::recompute() {
    const AppModel *app = m_app;
    const bool unlocked = app != nullptr && !app->isLocked();
    const ChatController *chat = m_chat;
    const bool generating = chat != nullptr && chat->isGenerating();
    // `unlocked` is false for a null model, so the && also keeps app->library() from being reached
    // without one.
    action(Item::newChat)->setEnabled(unlocked && !selectable(app->library()).empty());
    for (const TabCommand &command : tabCommands)
        action(command.item)->setEnabled(unlocked);
    action(Item::conversationList)->setEnabled(unlocked);
    action(Item::settings)->setEnabled(unlocked);
    action(Item::knowledge)->setEnabled(unlocked);
    for (const auto &[section, page] : m_labActions) {
        page->setEnabled(unlocked);
    }
    // Stop asks only whether the chat is generating, so an answer can still be stopped while the
    // application is locked.
    action(Item::stop)->setEnabled(generating);
    // Unlike the other chat items, retry also waits for the unlock: it sends a request.
    action(Item::retry)->setEnabled(unlocked && chat != nullptr && !generating);
    // Lock follows the app lock setting alone, whether or not the application is locked at the
    // moment.
    action(Item::lock)->setEnabled(app != nullptr && app->appLockEnabled());
}

// The work waits for the next turn of the event loop, after the handling of the click or key press
// has ended. The model is checked inside the callback, as it may go in between.
void ZorvaCommands::newChat() {
    QTimer::singleShot(0, this, [this] {
        if (!m_app)
            return;
        m_app->setTab(AppTab::chat);
        newConversation(*m_app, std::nullopt, "", std::nullopt);
    });
}

// Deferred like newChat(). The item was enabled when it was chosen, but the lock may close or the
// chat may go before the callback runs, so both are checked again there.
void ZorvaCommands::retry() {
    QTimer::singleShot(0, this, [this] {
        if (m_app && !m_app->isLocked() && m_app->activeChat())
            m_app->activeChat()->retryLast();
    });
}

} // namespace zorva::ui
