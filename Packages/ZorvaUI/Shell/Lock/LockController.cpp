/*
 * Runs one login check at a time on the application's runner and turns its result into the state a
 * view renders and the app's lock flag. unlock() marks the state as checking and starts the job,
 * whose completion calls finish() to settle the state, lift the lock where the result allows it
 * and report the end.
 */
#include "ZorvaUI/Shell/Lock/LockController.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <memory>
#include <utility>

namespace zorva::ui {

QString LockController::noPasswordMessage() {
    return QStringLiteral("This %1 has no login password, so the app lock cannot be used. It has "
                          "been turned off.")
        .arg(toQString(core::DeviceName::noun));
}

LockController::LockController(AppModel &app, PamService service, QObject *parent)
    : QObject(parent)
    , m_app(app)
    , m_service(std::move(service))
    , m_jobs(*this, app.runner()) {}

LockController::~LockController() = default;

bool LockController::canUnlock() const {
    return !m_state.checking && m_app.isLocked();
}

void LockController::unlock(SecretBuffer password) {
    if (!canUnlock()) {
        return;
    }
    // Set before the job starts, so canUnlock() turns away a second call until finish() clears the
    // flag.
    setState({.checking = true, .failure = m_state.failure});
    m_jobs.run<LoginCheckResult>(
        // Shared, as a job is copied and the password is not.
        [service = m_service, password = std::make_shared<SecretBuffer>(std::move(password))](
            std::stop_token stop) { return checkLoginPassword(service, *password, stop); },
        [this](JobResult<LoginCheckResult> &result) {
            // A check that threw could not run.
            finish(result.value.value_or(LoginCheckResult::unavailable));
        });
}

void LockController::finish(LoginCheckResult result) {
    switch (result) {
    case LoginCheckResult::authenticated:
        // The state settles before the lock lifts, so whatever reacts to the unlock finds the
        // check already over.
        setState({});
        m_app.setIsLocked(false);
        break;
    case LoginCheckResult::noPassword:
        setState({.checking = false, .failure = Failure::noPassword});
        static_cast<void>(setAppLock(m_app, false));
        m_app.setIsLocked(false);
        ui::show(m_app, noPasswordMessage(), design::Toast::Kind::info);
        break;
    case LoginCheckResult::refused:
        setState({.checking = false, .failure = Failure::refused});
        break;
    // Both leave the app locked and ready for another try.
    case LoginCheckResult::unavailable:
    case LoginCheckResult::cancelled:
        setState({.checking = false, .failure = Failure::unavailable});
        break;
    }
    Q_EMIT unlockFinished();
}

// Two refusals in a row still emit changed, as checking goes true and then false between them
// while the failure stays refused.
void LockController::setState(State state) {
    if (state == m_state) {
        return;
    }
    m_state = state;
    Q_EMIT changed();
}

} // namespace zorva::ui
