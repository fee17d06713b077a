#pragma once

// The chat controller's change signal as the tests observe it, one field at a time, and the
// tests' way to put an answer's state directly.

#include "ZorvaUI/Chat/ChatController.hpp"

#include <QObject>

#include <utility>

namespace zorva::ui {

// An answer's state put directly, the way the controller's operations put it.
struct ChatStateProbe {
    // The gate an operation passes: `isBusy` from here to endOperation().
    [[nodiscard]] static bool begin(ChatController &chat) { return chat.begin(); }
    static void endOperation(ChatController &chat) { chat.endOperation(); }
    // Applies `edit` to the state and publishes `changes`.
    template <class Edit>
    static void edit(ChatController &chat, ChatController::Changes changes, Edit edit) {
        edit(chat.m_state);
        chat.note(changes);
    }
    static void clearLive(ChatController &chat) { chat.clearLive(); }
};

} // namespace zorva::ui

namespace zorva::ui::testing {

// Calls `then()` on every change signal of `chat` that touched `change`, while `context` lives.
template <class Then>
QMetaObject::Connection onChange(ChatController &chat, ChatController::Changes change,
                                 const QObject *context, Then then) {
    return QObject::connect(&chat, &ChatController::changed, context,
                            [change, then = std::move(then)](ChatController::Changes changes) {
                                if (changes & change) {
                                    then();
                                }
                            });
}

// Counts the change signals of a controller that touched `change`.
class ChangeSpy {
public:
    ChangeSpy(ChatController &chat, ChatController::Changes change) {
        onChange(chat, change, &m_context, [this] { ++m_count; });
    }
    [[nodiscard]] int count() const noexcept { return m_count; }

private:
    QObject m_context;
    int m_count = 0;
};

} // namespace zorva::ui::testing
