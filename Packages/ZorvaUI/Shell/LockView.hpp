#pragma once

#include "ZorvaUI/Shell/Lock/LockController.hpp"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QLineEdit;

namespace zorva::design {
class ZorvaButton;
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;

// The lock screen over the whole window: the app mark on the star backdrop, "TEVK Zorva is
// locked", the last reason an unlock did not happen, the login password field and "Unlock".
// Return or "Unlock" hands the password to the view's LockController, which checks it with PAM;
// meanwhile the field and the button are disabled. Dropping the view drops the controller, which
// stops the check and waits for it.
class LockView final : public QWidget {
    Q_OBJECT

public:
    static const QString title;
    static const QString reason;
    static const QString failureMessage;
    static const QString unavailableMessage;
    // "This computer has no login password, ..."; shown as a toast once the lock is off.
    static QString noPasswordMessage();
    // The message the screen shows for the controller's state; none without a failure.
    [[nodiscard]] static std::optional<QString> messageFor(const LockController::State &state);

    explicit LockView(AppModel &app, PamService service = {}, QWidget *parent = nullptr);
    ~LockView() override;

    [[nodiscard]] const std::optional<QString> &message() const { return m_message; }
    [[nodiscard]] bool isAuthenticating() const { return m_controller->state().checking; }
    [[nodiscard]] QLineEdit *passwordField() const { return m_field; }
    [[nodiscard]] design::ZorvaButton *unlockButton() const { return m_button; }

    // Starts a check of the field's password; does nothing while one runs or once unlocked.
    void unlock();

Q_SIGNALS:
    // A check has ended and its outcome is applied.
    void unlockFinished();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render();
    void follow();

    AppModel &m_app;
    std::optional<QString> m_message;
    design::ZorvaText *m_title;
    design::ZorvaText *m_messageText;
    QLineEdit *m_field;
    design::ZorvaButton *m_button;
    std::unique_ptr<LockController> m_controller;
};

} // namespace zorva::ui
