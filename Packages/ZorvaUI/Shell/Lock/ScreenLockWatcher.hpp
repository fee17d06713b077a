#pragma once

#include <QObject>
#include <QString>

namespace zorva::ui {

// Reports the moments the app lock engages on its own: the screen saver turning active
// (org.freedesktop.ScreenSaver, org.gnome.ScreenSaver on the session bus), logind locking this
// session, and logind preparing for sleep (system bus). Connects on the first turn of the event
// loop and asks for this session without waiting, so a missing bus or service changes nothing
// and delays nothing.
class ScreenLockWatcher final : public QObject {
    Q_OBJECT

public:
    explicit ScreenLockWatcher(QObject *parent = nullptr);

    // Set once logind has named this process's session and its Lock is connected.
    [[nodiscard]] const QString &sessionPath() const { return m_sessionPath; }
    [[nodiscard]] bool watchesSessionBus() const { return m_sessionBus; }
    [[nodiscard]] bool watchesSystemBus() const { return m_systemBus; }

Q_SIGNALS:
    void lockRequested();
    // The session's Lock is connected (or logind gave no session).
    void sessionResolved();

private Q_SLOTS:
    void screenSaverActiveChanged(bool active);
    void sessionLock();
    void prepareForSleep(bool start);

private:
    void connectBuses();
    void askForSession();

    QString m_sessionPath;
    bool m_sessionBus = false;
    bool m_systemBus = false;
};

} // namespace zorva::ui
