/*
 * Carries keyboard focus across a change in two calls: take() before it, then keep() after it with
 * what take() returned. m_held and m_fromKeyboard last between calls, so focus parked on the
 * holder can still reach a button at a later change.
 */
#include "ZorvaUI/Shared/HeldFocus.hpp"

#include "ZorvaDesign/Components/FocusRing.hpp"

#include <QAbstractButton>

#include <algorithm>

namespace zorva::ui {

HeldFocus::HeldFocus(QWidget &holder)
    : m_holder(holder) {}

QAbstractButton *HeldFocus::take(const std::vector<QAbstractButton *> &buttons,
                                 const std::function<bool(QAbstractButton *)> &stays) {
    for (QAbstractButton *button : buttons) {
        if (button != nullptr && button->hasFocus()) {
            // Read before the holder takes the focus, while the button still has it.
            m_fromKeyboard = design::FocusRing::shows(*button);
            if (!stays(button)) {
                m_holder.setFocus(Qt::OtherFocusReason);
            }
            return button;
        }
    }
    // A held button counts only while the holder still has the focus. Once the user has moved on,
    // null is returned and keep() leaves the focus alone.
    if (m_held && m_holder.hasFocus() &&
        std::find(buttons.begin(), buttons.end(), m_held.data()) != buttons.end()) {
        return m_held;
    }
    return nullptr;
}

void HeldFocus::keep(QAbstractButton *was, const std::vector<QAbstractButton *> &places) {
    m_held.clear();
    if (was == nullptr) {
        return;
    }
    for (QAbstractButton *place : places) {
        if (place != nullptr && place->isVisibleTo(&m_holder) && place->isEnabled()) {
            if (!place->hasFocus()) {
                place->setFocus(m_fromKeyboard ? Qt::ShortcutFocusReason : Qt::OtherFocusReason);
            }
            return;
        }
    }
    // No place can take the focus yet: remembered for the next take().
    m_held = was;
    m_holder.setFocus(Qt::OtherFocusReason);
}

} // namespace zorva::ui
