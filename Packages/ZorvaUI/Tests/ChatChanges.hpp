#pragma once

// The chat controller's change signal as the tests observe it: one field at a time.

#include "ZorvaUI/Chat/ChatController.hpp"

#include <QObject>

#include <utility>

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
