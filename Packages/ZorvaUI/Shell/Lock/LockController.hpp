#pragma once

// The lock screen's controller: the one state the lock view renders and the login check, which
// runs on the application's runner. Dropping the controller stops the check under way and waits
// for it, so that a stopped check program is killed and reaped before the controller is gone.

#include "ZorvaUI/Shared/RunnerScope.hpp"
#include "ZorvaUI/Shell/Lock/LoginCheck.hpp"

#include <QObject>
#include <QString>

#include <optional>

namespace zorva::ui {

class AppModel;

class LockController final : public QObject {
    Q_OBJECT

public:
    // Why the last check did not unlock.
    enum class Failure {
        // The password or the account was refused.
        refused,
        // The check could not run, or was stopped.
        unavailable,
        // The account has no login password: the app lock is turned off and the app unlocked.
        noPassword,
    };

    // Idle with no failure, checking, or failed with its failure (kept while the next check
    // runs).
    struct State {
        bool checking = false;
        std::optional<Failure> failure;

        bool operator==(const State &) const = default;
    };

    // "This computer has no login password, ..."; toasted once the lock is off.
    static QString noPasswordMessage();

    explicit LockController(AppModel &app, PamService service = {}, QObject *parent = nullptr);
    ~LockController() override;

    [[nodiscard]] const State &state() const noexcept { return m_state; }
    // The app is locked and no check runs.
    [[nodiscard]] bool canUnlock() const;
    // Checks `password`; does nothing unless canUnlock().
    void unlock(SecretBuffer password);

Q_SIGNALS:
    void changed();
    // A check has ended and its outcome is applied.
    void unlockFinished();

private:
    void finish(LoginCheckResult result);
    void setState(State state);

    AppModel &m_app;
    const PamService m_service;
    State m_state;
    // The check runs here; it is stopped and waited for when the controller goes.
    RunnerScope m_jobs;
};

} // namespace zorva::ui
