#pragma once

// The settings page's state and work: the defaults for new chats read once per page and stored
// on every change, the routing mode and the on-device profile read each time the page shows and
// stored on each choice, the appearance through the application model, and the app lock, which
// changes only after the login password has been checked with PAM.

#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Router/RoutingMode.hpp"
#include "ZorvaLocal/Lifecycle/InferenceProfile.hpp"
#include "ZorvaUI/Lab/SettingsLab/SettingsLabContent.hpp"
#include "ZorvaUI/Shell/Lock/LoginCheck.hpp"

#include <QFlags>
#include <QObject>
#include <QString>

#include <cstdint>
#include <future>
#include <optional>
#include <stop_token>

namespace zorva::ui {

class AppModel;

enum class SettingsChange {
    defaults = 1,
    lock = 2,
    routing = 4,
    profile = 8,
    appearance = 16,
    // The password dialog is wanted, or no longer.
    lockAsking = 32,
};
Q_DECLARE_FLAGS(SettingsChanges, SettingsChange)
Q_DECLARE_OPERATORS_FOR_FLAGS(SettingsChanges)

struct SettingsLabState {
    core::GenerationParameters defaults;
    // True once `defaults` has been read; gates the editor and the saving of changes.
    bool defaultsLoaded = false;
    // The message of the last failed read of the defaults, until a read succeeds.
    std::optional<QString> defaultsError;
    // From the start of an app-lock change to its end.
    bool lockBusy = false;
    // The last app-lock notice shown under the switch.
    std::optional<QString> lockMessage;
    // The lock state the password is being asked for, while the dialog is wanted.
    std::optional<bool> lockAsking;
    core::RoutingMode defaultRouting = core::RoutingMode::manual;
    local::InferenceProfile profile = local::InferenceProfile::balanced;
    // The engine's note on shorter limits.
    std::optional<QString> profileNote;
    friend bool operator==(const SettingsLabState &, const SettingsLabState &) = default;
};

class SettingsLabController final : public QObject {
    Q_OBJECT

public:
    // `app` must outlive the controller; `service` is where PAM checks the password.
    explicit SettingsLabController(AppModel &app, PamService service = {},
                                   QObject *parent = nullptr);
    // Stops a password check under way and waits until its program has been reaped.
    ~SettingsLabController() override;

    [[nodiscard]] const SettingsLabState &state() const noexcept { return m_state; }
    [[nodiscard]] bool appLockEnabled() const;
    [[nodiscard]] SettingsAppearance appearance() const;

    // Reads the stored defaults unless they are loaded or being read.
    void loadDefaults();
    // Shows the value and stores it, once the defaults are loaded; the last value set is the
    // one stored.
    void setDefaults(const core::GenerationParameters &defaults);

    // Reads the stored routing mode and the engine's profile again.
    void loadRouting();
    // Shown at once, then stored; a failed write is ignored.
    void chooseRouting(core::RoutingMode mode);
    // Shown at once, then stored (a failure ignored) and given to the engine.
    void chooseProfile(local::InferenceProfile profile);

    // Applied and stored by the application model.
    void setAppearance(SettingsAppearance appearance);

    // Starts a change of the app lock to `wanted`: asks for the login password (`lockAsking`),
    // unless a change is under way or the lock already is so.
    void setLock(bool wanted);
    // The password the dialog was given: checked on the runner; the lock changes on success.
    void checkPassword(SecretBuffer password);
    // The dialog's Cancel: ends the change with nothing shown.
    void cancelLock();

Q_SIGNALS:
    void changed(zorva::ui::SettingsChanges what);

private:
    friend struct SettingsLabProbe;

    void finishCheck(bool wanted, LoginCheckResult result);
    void endLock(std::optional<QString> message);
    void followLocked();
    void followSnapshot();

    AppModel &m_app;
    const PamService m_service;
    SettingsLabState m_state;
    bool m_readingDefaults = false;
    // Choices made since the routing card's read started win over what it read.
    std::uint64_t m_routingChoices = 0;
    std::uint64_t m_profileChoices = 0;
    // Stops the password check under way: a lock, or the controller going.
    std::stop_source m_checking;
    // Ready once the check's job has ended, or was dropped unrun.
    std::shared_future<void> m_checkEnded;
};

} // namespace zorva::ui
