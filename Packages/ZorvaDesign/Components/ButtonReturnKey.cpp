/*
 * Clicks the focused button when Return or Enter is pressed without modifiers. guard filters out
 * unsuitable widgets through pressesOnReturn and hooks the rest to one shared ReturnFilter, which
 * judges the key presses as they arrive.
 */
#include "ZorvaDesign/Components/ButtonReturnKey.hpp"

#include "ZorvaDesign/Components/ControlFilter.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>

namespace zorva::design {

namespace {

class ReturnFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto *key = static_cast<QKeyEvent *>(event);
        // Enter on the numeric keypad carries KeypadModifier, so that bit is masked out first;
        // Ctrl+Return still has a modifier left and passes through.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            modifiers != Qt::NoModifier || key->isAutoRepeat()) {
            return false;
        }
        auto *button = qobject_cast<QAbstractButton *>(watched);
        if (button == nullptr || !button->isEnabled() || !button->hasFocus()) {
            return false;
        }
        // Auto-repeats were turned away above, so holding the key clicks once. Returning true then
        // consumes the press, and it does not travel on to the button's own key handling.
        button->click();
        return true;
    }
};

} // namespace

bool ButtonReturnKey::pressesOnReturn(const QWidget &widget) {
    return qobject_cast<const QAbstractButton *>(&widget) != nullptr &&
           qobject_cast<const QPushButton *>(&widget) == nullptr &&
           qobject_cast<const QCheckBox *>(&widget) == nullptr &&
           qobject_cast<const QRadioButton *>(&widget) == nullptr;
}

void ButtonReturnKey::guard(QWidget &widget) {
    if (pressesOnReturn(widget)) {
        widget.installEventFilter(controlFilter<ReturnFilter>());
    }
}

} // namespace zorva::design
