#pragma once

#include <QPointer>

#include <functional>
#include <vector>

class QAbstractButton;
class QWidget;

namespace zorva::ui {

// The keyboard focus of buttons that take each other's place (Load and Unload) kept across a
// change that hides or disables the focused one: Qt would hand it to the next control in line
// (a Remove button); the holder takes it before the change, and it goes on to the first of the
// places given that is shown and enabled, or stays with the holder until one is.
class HeldFocus {
public:
    explicit HeldFocus(QWidget &holder);

    // Before the change: the one of `buttons` that has the focus, or the one whose focus the
    // holder keeps; none when the focus is elsewhere. The holder takes the focus of a button
    // that will not stay shown and enabled.
    [[nodiscard]] QAbstractButton *take(const std::vector<QAbstractButton *> &buttons,
                                        const std::function<bool(QAbstractButton *)> &stays);
    // After it: gives `was`'s focus to the first of `places` shown and enabled, or to the holder.
    void keep(QAbstractButton *was, const std::vector<QAbstractButton *> &places);

private:
    QWidget &m_holder;
    QPointer<QAbstractButton> m_held;
    bool m_fromKeyboard = false;
};

} // namespace zorva::ui
