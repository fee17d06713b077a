#pragma once

#include "ZorvaUI/Shell/Lock/LoginCheck.hpp"

#include <QDialog>

#include <functional>

class QLineEdit;
class QPushButton;

namespace zorva::ui {

// Asks for the login password before the app lock changes: window-modal over the page, the
// reason as its heading, a password field with the keyboard. "OK" (the default) hands the
// password over and clears the field; Cancel and Escape cancel. It deletes itself on closing.
class LockPasswordDialog final : public QDialog {
    Q_OBJECT

public:
    LockPasswordDialog(const QString &reason, std::function<void(SecretBuffer)> submit,
                       std::function<void()> cancel, QWidget *parent);

    [[nodiscard]] QLineEdit *field() const noexcept { return m_field; }
    // Closes without telling either callback, for a change that ended elsewhere.
    void dismiss();

private:
    QLineEdit *m_field;
    std::function<void(SecretBuffer)> m_submit;
    std::function<void()> m_cancel;
};

} // namespace zorva::ui
