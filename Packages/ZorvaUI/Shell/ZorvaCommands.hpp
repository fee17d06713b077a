#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

class QAction;
class QMainWindow;
class QWidget;

namespace zorva::ui {

class AppModel;
class ChatController;
enum class LabSection;

// The menu bar's fixed commands, File, Edit, Go and Chat, acting on the window's application
// model; with none every item but Quit is disabled. Each item's enabled state is recomputed
// whenever a value its rule reads signals a change, and a disabled item ignores its shortcut.
// Beside the tabs the menus reach every page the Lab index lists and the Knowledge page, each
// shown by its title; settings take the desktop's place, Edit, and its shortcut, Ctrl+Comma.
// Quit also answers its shortcut in the window's sheets and dialogs.
class ZorvaCommands final : public QObject {
    Q_OBJECT

public:
    enum class Item : std::size_t {
        newChat,
        quit,
        chat,
        models,
        arena,
        agents,
        lab,
        conversationList,
        stop,
        retry,
        lock,
        settings,
        knowledge,
    };
    static constexpr std::size_t itemCount = static_cast<std::size_t>(Item::knowledge) + 1;

    // Builds the menus on `window.menuBar()`; the window owns this object.
    explicit ZorvaCommands(QMainWindow &window);

    // Null: every item disabled but Quit.
    void setApp(AppModel *app);
    [[nodiscard]] AppModel *app() const { return m_app; }
    [[nodiscard]] QAction *action(Item item) const {
        return m_actions[static_cast<std::size_t>(item)];
    }
    // The item of a page of the Lab index (settings is `Item::settings`).
    [[nodiscard]] QAction *action(LabSection section) const;

private:
    QAction *add(Item item, QAction *action);
    // Shows the Lab's page of `section` over the Lab index.
    void openLab(LabSection section);
    void openKnowledge();
    // Lends Quit to the window's sheet or dialog that takes the focus.
    void lendQuit(QWidget *focused);
    // Follows the open chat's generating state; the model's own chat, or null.
    void watch(ChatController *chat);
    void recompute();
    void newChat();
    void retry();

    QMainWindow &m_window;
    std::array<QAction *, itemCount> m_actions{};
    std::vector<std::pair<LabSection, QAction *>> m_labActions;
    QPointer<AppModel> m_app;
    QPointer<ChatController> m_chat;
    std::vector<QMetaObject::Connection> m_appConnections;
    std::vector<QMetaObject::Connection> m_chatConnections;
};

} // namespace zorva::ui
