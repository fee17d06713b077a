/*
 * Makes Return or keypad Enter in a text control run an action, through an event filter that sees
 * each key press before the control does. The filter is a child of the control and lives as long
 * as it.
 */
#include "ZorvaUI/Shared/ZorvaSendOnReturn.hpp"

#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

#include <utility>

namespace zorva::ui {

namespace {

class SendOnReturn final : public QObject {
public:
    SendOnReturn(std::function<void()> action, QObject *parent)
        : QObject(parent)
        , m_action(std::move(action)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::KeyPress) {
            return QObject::eventFilter(watched, event);
        }
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) {
            return false;
        }
        // Control is not tested here, so Control with Return also runs the action.
        if (key->modifiers() & (Qt::ShiftModifier | Qt::AltModifier)) {
            return false;
        }
        // A held key never inserts line breaks either, but only its first press acts.
        if (!key->isAutoRepeat() && m_action) {
            m_action();
        }
        // Also reached for repeats and for an empty action, so the control gets no line break then
        // either.
        return true;
    }

private:
    std::function<void()> m_action;
};

} // namespace

QObject *zorvaSendOnReturn(QWidget *field, std::function<void()> action) {
    auto *filter = new SendOnReturn(std::move(action), field);
    field->installEventFilter(filter);
    return filter;
}

} // namespace zorva::ui
