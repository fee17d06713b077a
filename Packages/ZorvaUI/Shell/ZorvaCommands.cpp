#include "ZorvaUI/Shell/ZorvaCommands.hpp"

#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"

#include <QAction>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

namespace zorva::ui {

namespace {

struct TabCommand {
    ZorvaCommands::Item item;
    AppTab tab;
    const char *title; // with its mnemonic
};

constexpr std::array<TabCommand, 5> tabCommands{{
    {ZorvaCommands::Item::chat, AppTab::chat, "&Chat"},
    {ZorvaCommands::Item::models, AppTab::models, "&Models"},
    {ZorvaCommands::Item::arena, AppTab::arena, "A&rena"},
    {ZorvaCommands::Item::agents, AppTab::agents, "&Agents"},
    {ZorvaCommands::Item::lab, AppTab::lab, "&Lab"},
}};

QAction *make(QMenu &menu, const QString &title, const QKeySequence &keys, const char *name) {
    QAction *action = menu.addAction(title);
    action->setShortcut(keys);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

} // namespace

ZorvaCommands::ZorvaCommands(QMainWindow &window)
    : QObject(&window) {
    QMenuBar &bar = *window.menuBar();

    QMenu &file = *bar.addMenu(tr("&File"));
    connect(add(Item::newChat, make(file, tr("&New Chat"), QKeySequence(Qt::CTRL | Qt::Key_N),
                                    "command-new-chat")),
            &QAction::triggered, this, &ZorvaCommands::newChat);
    file.addSeparator();
    QAction *quit = add(
        Item::quit, make(file, tr("&Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), "command-quit"));
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, &window, &QMainWindow::close);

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
                m_app->setChatPath({});
            });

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

    recompute();
}

QAction *ZorvaCommands::add(Item item, QAction *action) {
    m_actions[static_cast<std::size_t>(item)] = action;
    return action;
}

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
    watch(app != nullptr ? app->activeChat() : nullptr);
}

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
                        if (changes & (Change::streamingID | Change::isBusy)) {
                            recompute();
                        }
                    }),
            connect(m_chat, &QObject::destroyed, this, [this] { watch(nullptr); }),
        };
    }
    recompute();
}

void ZorvaCommands::recompute() {
    const AppModel *app = m_app;
    const bool unlocked = app != nullptr && !app->isLocked();
    const ChatController *chat = m_chat;
    const bool generating = chat != nullptr && chat->isGenerating();
    action(Item::newChat)->setEnabled(unlocked && !selectable(app->library()).empty());
    for (const TabCommand &command : tabCommands)
        action(command.item)->setEnabled(unlocked);
    action(Item::conversationList)->setEnabled(unlocked);
    action(Item::stop)->setEnabled(generating);
    // Unlike the other chat items, retry also waits for the unlock: it sends a request.
    action(Item::retry)->setEnabled(unlocked && chat != nullptr && !generating);
    action(Item::lock)->setEnabled(app != nullptr && app->appLockEnabled());
}

void ZorvaCommands::newChat() {
    QTimer::singleShot(0, this, [this] {
        if (!m_app)
            return;
        m_app->setTab(AppTab::chat);
        newConversation(*m_app, std::nullopt, "", std::nullopt);
    });
}

void ZorvaCommands::retry() {
    QTimer::singleShot(0, this, [this] {
        if (m_app && !m_app->isLocked() && m_app->activeChat())
            m_app->activeChat()->retryLast();
    });
}

} // namespace zorva::ui
