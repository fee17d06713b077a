#pragma once

#include "ZorvaUI/Shell/Lock/LoginCheck.hpp"

#include <QString>
#include <QWidget>

#include <future>
#include <optional>
#include <stop_token>

class QLineEdit;

namespace zorva::design {
class ZorvaButton;
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;

// The lock screen over the whole window: the app mark on the star backdrop, "TEVK Zorva is
// locked", the last reason an unlock did not happen, the login password field and "Unlock".
// Return or "Unlock" checks the password with PAM on a worker the view owns; meanwhile the
// field and the button are disabled. Dropping the view stops the check and joins the worker.
class LockView final : public QWidget {
    Q_OBJECT

public:
    static const QString title;
    static const QString reason;
    static const QString failureMessage;
    static const QString unavailableMessage;
    // "This computer has no login password, ..."; shown as a toast once the lock is off.
    static QString noPasswordMessage();

    explicit LockView(AppModel &app, PamService service = {}, QWidget *parent = nullptr);
    ~LockView() override;

    [[nodiscard]] const std::optional<QString> &message() const { return m_message; }
    [[nodiscard]] bool isAuthenticating() const { return m_isAuthenticating; }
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
    void finish(LoginCheckResult result);
    void setMessage(std::optional<QString> message);
    void setAuthenticating(bool authenticating);
    void follow();

    AppModel &m_app;
    const PamService m_service;
    std::optional<QString> m_message;
    bool m_isAuthenticating = false;
    design::ZorvaText *m_title;
    design::ZorvaText *m_messageText;
    QLineEdit *m_field;
    design::ZorvaButton *m_button;
    // Stops the password check under way when the view goes; its result is dropped then.
    std::stop_source m_checking;
    // Ready once the check's job has ended (or was dropped unrun): the view waits for it as it
    // goes, so that a stopped check program is killed and reaped before the view is gone.
    std::shared_future<void> m_checkEnded;
};

} // namespace zorva::ui
