/*
 * Funnels screen saver, session lock and sleep signals from D-Bus into the one lockRequested
 * signal. The constructor only queues connectBuses(), which subscribes on both buses and then asks
 * logind for this process's session. The session's own Lock signal can be connected only once that
 * answer gives its object path.
 */
#include "ZorvaUI/Shell/Lock/ScreenLockWatcher.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>

#include <unistd.h>

namespace zorva::ui {

namespace {

const QString logind = QStringLiteral("org.freedesktop.login1");
const QString logindPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");

// The service name serves as the interface name too when connecting.
struct ScreenSaver {
    QString service;
    QString path;
};

// The paths each screen saver emits ActiveChanged on.
const ScreenSaver screenSavers[] = {
    {QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver")},
    {QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/ScreenSaver")},
    {QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("/org/gnome/ScreenSaver")},
};

} // namespace

ScreenLockWatcher::ScreenLockWatcher(QObject *parent)
    : QObject(parent) {
    // Leaves the constructor without touching D-Bus, so the owner can connect its slots before a
    // signal can arrive.
    QTimer::singleShot(0, this, &ScreenLockWatcher::connectBuses);
}

void ScreenLockWatcher::connectBuses() {
    // Signals are matched on the owner of the service name, so no other peer can lock or
    // unlock anything by sending them.
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected()) {
        for (const ScreenSaver &saver : screenSavers) {
            // True once one of the subscriptions is made; a later one that fails does not clear
            // it.
            m_sessionBus |= session.connect(saver.service, saver.path, saver.service,
                                            QStringLiteral("ActiveChanged"), this,
                                            SLOT(screenSaverActiveChanged(bool)));
        }
    }
    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected()) {
        // Tells of the sleep subscription alone; the session is asked for whatever it returns.
        m_systemBus =
            system.connect(logind, logindPath, managerInterface, QStringLiteral("PrepareForSleep"),
                           this, SLOT(prepareForSleep(bool)));
        askForSession();
    }
}

void ScreenLockWatcher::askForSession() {
    QDBusMessage call = QDBusMessage::createMethodCall(logind, logindPath, managerInterface,
                                                       QStringLiteral("GetSessionByPID"));
    call << static_cast<uint>(::getpid());
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        // Deleted later, as the watcher is still emitting the signal this lambda handles.
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (!reply.isError()) {
            const QString path = reply.value().path();
            if (QDBusConnection::systemBus().connect(logind, path, sessionInterface,
                                                     QStringLiteral("Lock"), this,
                                                     SLOT(sessionLock()))) {
                // Stored only after the connect succeeded, so a non-empty path means Lock is being
                // watched.
                m_sessionPath = path;
            }
        }
        // Sent on an error reply or a failed connect too, so sessionPath() tells which it was.
        Q_EMIT sessionResolved();
    });
}

void ScreenLockWatcher::screenSaverActiveChanged(bool active) {
    // The saver turning off sends false, which must not unlock or lock anything.
    if (active) {
        Q_EMIT lockRequested();
    }
}

void ScreenLockWatcher::sessionLock() {
    Q_EMIT lockRequested();
}

// logind sends true before sleeping and false after waking; only the first asks for the lock.
void ScreenLockWatcher::prepareForSleep(bool start) {
    if (start) {
        Q_EMIT lockRequested();
    }
}

} // namespace zorva::ui
