#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <array>
#include <cstddef>
#include <vector>

class QAction;
class QMainWindow;

namespace zorva::ui {

class AppModel;
class ChatController;

// The menu bar's fixed commands, File, Go and Chat, acting on the window's application model;
// with none every item but Quit is disabled. Each item's enabled state is recomputed whenever a
// value its rule reads signals a change, and a disabled item ignores its shortcut.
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
    };
    static constexpr std::size_t itemCount = static_cast<std::size_t>(Item::lock) + 1;

    // Builds the menus on `window.menuBar()`; the window owns this object.
    explicit ZorvaCommands(QMainWindow &window);

    // Null: every item disabled but Quit.
    void setApp(AppModel *app);
    [[nodiscard]] AppModel *app() const { return m_app; }
    [[nodiscard]] QAction *action(Item item) const {
        return m_actions[static_cast<std::size_t>(item)];
    }

private:
    QAction *add(Item item, QAction *action);
    // Follows the open chat's generating state; the model's own chat, or null.
    void watch(ChatController *chat);
    void recompute();
    void newChat();
    void retry();

    std::array<QAction *, itemCount> m_actions{};
    QPointer<AppModel> m_app;
    QPointer<ChatController> m_chat;
    std::vector<QMetaObject::Connection> m_appConnections;
    std::vector<QMetaObject::Connection> m_chatConnections;
};

} // namespace zorva::ui
