/*
 * Holds the settings page's state and carries out its changes, telling through changed() which
 * parts moved. Store jobs capture the store rather than the controller, and their results come
 * back to update m_state. The defaults, the routing mode and the profile are shown first and
 * stored afterwards. The app lock goes the other way: setLock asks for the password, checkPassword
 * verifies it, finishCheck stores the row, and only then does the application's lock setting
 * change. lockBusy spans that whole sequence and endLock closes it.
 */
#include "ZorvaUI/Lab/SettingsLab/SettingsLabController.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngine.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/Shared/LatestWrites.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QPointer>
#include <QScopeGuard>

#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace zorva::ui {
namespace {

QString settingsFailure(const std::exception_ptr &failure) {
    return QString::fromStdString(core::ZorvaError::wrap(failure).message());
}

// What the routing card reads: the stored mode and the engine's profile (absent without one).
struct RoutingRead {
    core::RoutingMode routing = core::RoutingMode::manual;
    std::optional<local::InferenceProfile> profile;
};

} // namespace

SettingsLabController::SettingsLabController(AppModel &app, PamService service, QObject *parent)
    : QObject(parent)
    , m_app(app)
    , m_service(std::move(service)) {
    // Taken directly, as nobody can be connected to changed() yet; followSnapshot compares later
    // notes with this one.
    m_state.profileNote = profileNote(app.local().snapshot());
    connect(&app, &AppModel::appLockEnabledChanged, this,
            [this] { Q_EMIT changed(SettingsChange::lock); });
    connect(&app, &AppModel::appearanceChanged, this,
            [this] { Q_EMIT changed(SettingsChange::appearance); });
    connect(&app, &AppModel::isLockedChanged, this, &SettingsLabController::followLocked);
    connect(&app.local(), &LocalModels::snapshotChanged, this,
            &SettingsLabController::followSnapshot);
}

// The stop is requested before the wait, or the wait would last as long as the check itself. When
// no check was ever started the future is not valid, and waiting on it would be undefined.
SettingsLabController::~SettingsLabController() {
    m_checking.request_stop();
    if (m_checkEnded.valid()) {
        m_checkEnded.wait();
    }
}

bool SettingsLabController::appLockEnabled() const {
    return m_app.appLockEnabled();
}

SettingsAppearance SettingsLabController::appearance() const {
    return appearanceOf(m_app.appearance());
}

// Reads and writes of the page share the serial lane, so a read sees every write queued before.
void SettingsLabController::loadDefaults() {
    // The view calls this at each showing, so a finished read is not repeated and a running one is
    // not doubled.
    if (m_state.defaultsLoaded || m_readingDefaults) {
        return;
    }
    m_readingDefaults = true;
    m_app.jobs().runSeriallyFor<std::optional<core::GenerationParameters>>(
        *this,
        [store = m_app.sharedStore()](std::stop_token) {
            return persistence::setting<core::GenerationParameters>(*store, settingsKeys::defaults);
        },
        [this](JobResult<std::optional<core::GenerationParameters>> &result) {
            // Cleared on failure too, so "Try again" can start another read.
            m_readingDefaults = false;
            try {
                m_state.defaults = acceptedDefaults(result.get());
                m_state.defaultsLoaded = true;
                m_state.defaultsError.reset();
            } catch (...) {
                // Until a read succeeds nothing is shown to edit, so nothing overwrites the row.
                m_state.defaultsError = settingsFailure(std::current_exception());
            }
            Q_EMIT changed(SettingsChange::defaults);
        });
}

void SettingsLabController::setDefaults(const core::GenerationParameters &defaults) {
    // The equality test also ends the echo from an editor that reports a value the state already
    // holds.
    if (!m_state.defaultsLoaded || m_state.defaults == defaults) {
        return;
    }
    m_state.defaults = defaults;
    Q_EMIT changed(SettingsChange::defaults);
    LatestWrites::of(m_app).write(
        std::string(settingsKeys::defaults),
        [store = m_app.sharedStore(), defaults] {
            persistence::setSetting(*store, settingsKeys::defaults, defaults);
        },
        [app = &m_app](std::exception_ptr failure) {
            show(*app, settingsFailure(failure), design::Toast::Kind::error);
        });
}

void SettingsLabController::loadRouting() {
    m_app.jobs().runSeriallyFor<RoutingRead>(
        *this,
        [store = m_app.sharedStore(), engine = m_app.local().engine()](std::stop_token) {
            RoutingRead read;
            // A missing row falls back to manual, the same value the state starts with.
            read.routing =
                persistence::readableSetting<core::RoutingMode>(*store, settingsKeys::routing)
                    .value_or(core::RoutingMode::manual);
            if (engine) {
                read.profile = engine->currentInferenceProfile();
            }
            // The counters are copied when the read starts. If m_routingChoices was 3 then and a
            // choice makes it 4 before the result arrives, the routing that was read is discarded,
            // while the profile is judged by its own counter.
            return read;
        },
        [this, routingChoices = m_routingChoices,
         profileChoices = m_profileChoices](JobResult<RoutingRead> &result) {
            // A failed read leaves what is shown as it was.
            if (!result.value) {
                return;
            }
            SettingsChanges what;
            if (routingChoices == m_routingChoices &&
                m_state.defaultRouting != result.value->routing) {
                m_state.defaultRouting = result.value->routing;
                what |= SettingsChange::routing;
            }
            // Without an engine the read carries no profile, and the one shown stays.
            if (profileChoices == m_profileChoices && result.value->profile &&
                m_state.profile != *result.value->profile) {
                m_state.profile = *result.value->profile;
                what |= SettingsChange::profile;
            }
            if (what) {
                Q_EMIT changed(what);
            }
        });
}

void SettingsLabController::chooseRouting(core::RoutingMode mode) {
    // Counted before the comparison, so a read under way cannot replace the choice even when it
    // equals the mode already shown.
    ++m_routingChoices;
    if (m_state.defaultRouting == mode) {
        return;
    }
    m_state.defaultRouting = mode;
    Q_EMIT changed(SettingsChange::routing);
    LatestWrites::of(m_app).write(std::string(settingsKeys::routing),
                                  [store = m_app.sharedStore(), mode] {
                                      persistence::setSetting(*store, settingsKeys::routing, mode);
                                  });
}

void SettingsLabController::chooseProfile(local::InferenceProfile profile) {
    ++m_profileChoices;
    if (m_state.profile == profile) {
        return;
    }
    m_state.profile = profile;
    Q_EMIT changed(SettingsChange::profile);
    // The engine call sits in the write job, after the row, so the engine receives the profile as
    // part of the same queued work and not on the caller's thread of control.
    LatestWrites::of(m_app).write(
        std::string(settingsKeys::profile),
        [store = m_app.sharedStore(), engine = m_app.local().engine(), profile] {
            try {
                persistence::setSetting(*store, settingsKeys::profile, profile);
            } catch (...) {
                // The engine takes the profile whether or not the row was written.
            }
            if (engine) {
                engine->setInferenceProfile(profile);
            }
        });
}

void SettingsLabController::setAppearance(SettingsAppearance appearance) {
    // The ui:: qualifier picks the free function; the bare name would find this method. The page
    // redraws when the application model emits appearanceChanged.
    static_cast<void>(ui::setAppearance(m_app, scheme(appearance)));
}

// Only opens the request: lockAsking brings up the dialog, and the flow goes on in checkPassword
// or cancelLock. The application's lock setting is not touched here.
void SettingsLabController::setLock(bool wanted) {
    if (m_state.lockBusy || wanted == m_app.appLockEnabled()) {
        return;
    }
    m_state.lockBusy = true;
    m_state.lockMessage.reset();
    m_state.lockAsking = wanted;
    Q_EMIT changed(SettingsChange::lock | SettingsChange::lockAsking);
}

void SettingsLabController::checkPassword(SecretBuffer password) {
    if (!m_state.lockAsking) {
        return;
    }
    // Copied before the reset, since the answer is needed again when the check has finished.
    // lockBusy stays true, so setLock refuses a second change in the meantime.
    const bool wanted = *m_state.lockAsking;
    m_state.lockAsking.reset();
    Q_EMIT changed(SettingsChange::lockAsking);
    // A stop source that has been stopped stays stopped, so each check needs a fresh one.
    m_checking = std::stop_source();
    // Broken, so ready, when the job is dropped unrun; set when it has run.
    auto ended = std::make_shared<std::promise<void>>();
    m_checkEnded = ended->get_future().share();
    m_app.jobs().runFor<LoginCheckResult>(
        *this,
        // Shared, as a job is copied and the password is not.
        [service = m_service, password = std::make_shared<SecretBuffer>(std::move(password)),
         stop = m_checking.get_token(), ended](std::stop_token) {
            // Sets the promise on a normal return and on an exception alike; the destructor waits
            // for this.
            const auto signal = qScopeGuard([&] { ended->set_value(); });
            return checkLoginPassword(service, *password, stop);
        },
        [this, wanted](JobResult<LoginCheckResult> &result) {
            // A check that threw could not run.
            finishCheck(wanted, result.value.value_or(LoginCheckResult::unavailable));
        });
}

void SettingsLabController::cancelLock() {
    if (!m_state.lockAsking) {
        return;
    }
    // Reset before endLock emits, so the view finds no request left and closes the dialog.
    m_state.lockAsking.reset();
    endLock(std::nullopt);
}

// Any result but authenticated ends the change here with its notice, if it has one. Success leaves
// lockBusy set until the store job has finished.
void SettingsLabController::finishCheck(bool wanted, LoginCheckResult result) {
    if (result != LoginCheckResult::authenticated) {
        endLock(lockNotice(result));
        return;
    }
    // The lock follows the row only once it is stored; the write outlives the page.
    m_app.jobs().runSerially<bool>(
        [store = m_app.sharedStore(), wanted](std::stop_token) {
            persistence::setSetting(*store, settingsKeys::appLock, wanted);
            return true;
        },
        [app = &m_app, self = QPointer<SettingsLabController>(this),
         wanted](JobResult<bool> &stored) {
            try {
                // get() rethrows a failed write, which skips setAppLockEnabled: the lock keeps its
                // old state and a toast gives the reason.
                static_cast<void>(stored.get());
                app->setAppLockEnabled(wanted);
            } catch (...) {
                show(*app, settingsFailure(std::current_exception()), design::Toast::Kind::error);
            }
            if (self) {
                self->endLock(std::nullopt);
            }
        });
}

void SettingsLabController::endLock(std::optional<QString> message) {
    m_state.lockBusy = false;
    m_state.lockMessage = std::move(message);
    // lockAsking is announced along with lock, so a dialog still open is dismissed.
    Q_EMIT changed(SettingsChange::lock | SettingsChange::lockAsking);
}

// Locking the application cancels a change under way, as the system's cancel would: silently.
void SettingsLabController::followLocked() {
    if (!m_app.isLocked() || !m_state.lockBusy) {
        return;
    }
    // The two phases end differently. While the dialog is up cancelLock ends the change at once;
    // while a check is running only the stop is requested, and its result comes through
    // finishCheck.
    m_checking.request_stop();
    if (m_state.lockAsking) {
        cancelLock();
    }
}

void SettingsLabController::followSnapshot() {
    auto note = profileNote(m_app.local().snapshot());
    // Snapshots can change without touching the note, so the page is told only when the text
    // differs.
    if (note != m_state.profileNote) {
        m_state.profileNote = std::move(note);
        Q_EMIT changed(SettingsChange::profile);
    }
}

} // namespace zorva::ui
