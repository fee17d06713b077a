// The lock signals on buses of the test's own: the screen savers on the private session bus, and
// logind on a second bus the process takes as its system bus, where the test owns
// org.freedesktop.login1 and names this process's session.

#include "ComposerTestSupport.hpp"
#include "ZorvaUI/Shell/Lock/ScreenLockWatcher.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace zorva::ui {
namespace {
namespace screenLockWatcherTests {

using testing::waitUntil;

const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");

// Stands in for logind's manager object. The class info gives the exported slot its D-Bus
// interface name; without it QtDBus would derive a name from the C++ class, and a call addressed
// to org.freedesktop.login1.Manager would find no such method.
class Logind final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public Q_SLOTS:
    // The process id is ignored, so whoever asks gets the same session and the test needs no real
    // login.
    QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(sessionPath); }
};

class ScreenLockWatcherTest : public ::testing::Test {
protected:
    // Starts one bus daemon for the whole suite. It stays in the foreground so that it remains the
    // child QProcess can kill, and it prints its address on standard output, where the loop below
    // picks it up.
    static void SetUpTestSuite() {
        daemon = std::make_unique<QProcess>();
        daemon->start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
        ASSERT_TRUE(daemon->waitForStarted());
        // The output may arrive in pieces, so this waits for a complete line. A wait of ten
        // seconds without new data fails the set-up instead of hanging it.
        while (!daemon->canReadLine()) {
            ASSERT_TRUE(daemon->waitForReadyRead(10'000));
        }
        address = QString::fromUtf8(daemon->readLine().trimmed());
        ASSERT_FALSE(address.isEmpty());
        // Before anything in the process reaches a system bus.
        ASSERT_EQ(::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8().constData(), 1), 0);
    }
    // QtDBus keeps named connections open until they are disconnected by name, even after the
    // handles in the tests are gone. They are closed first, then the daemon is killed and waited
    // for, so the QProcess is not destroyed while its child still runs.
    static void TearDownTestSuite() {
        QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
        QDBusConnection::disconnectFromBus(QStringLiteral("spoofer"));
        daemon->kill();
        daemon->waitForFinished();
        daemon.reset();
    }

    // Success here means the message was queued for sending, not that anyone has received it.
    // Callers therefore wait for the effect or make a round trip before they judge it.
    static void emitOn(QDBusConnection &bus, const QString &path, const char *interface,
                       const char *name, const QVariantList &arguments) {
        QDBusMessage message = QDBusMessage::createSignal(path, QString::fromLatin1(interface),
                                                          QString::fromLatin1(name));
        message.setArguments(arguments);
        EXPECT_TRUE(bus.send(message));
    }

    static inline std::unique_ptr<QProcess> daemon;
    static inline QString address;
};

// Six signals go out and two may count: PrepareForSleep with true, and Lock on this process's own
// session, both from the owner of logind's name.
TEST_F(ScreenLockWatcherTest, LogindLockOfThisSessionAndSleepRequestALock) {
    QDBusConnection logindBus = QDBusConnection::connectToBus(address, QStringLiteral("logind"));
    ASSERT_TRUE(logindBus.isConnected());
    Logind logind;
    // The object is exported before the name is taken, so a peer that sees the name can already
    // call it.
    ASSERT_TRUE(logindBus.registerObject(QStringLiteral("/org/freedesktop/login1"), &logind,
                                         QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(logindBus.registerService(QStringLiteral("org.freedesktop.login1")));

    ScreenLockWatcher watcher;
    // The spies attach before the event loop runs again, so an answer that arrives through the
    // loop cannot be missed.
    QSignalSpy requested(&watcher, &ScreenLockWatcher::lockRequested);
    QSignalSpy resolved(&watcher, &ScreenLockWatcher::sessionResolved);
    ASSERT_TRUE(waitUntil([&] { return !resolved.isEmpty(); }));
    EXPECT_TRUE(watcher.watchesSystemBus());
    EXPECT_EQ(watcher.sessionPath(), sessionPath);

    // A peer that does not own logind's name is not listened to.
    QDBusConnection spoofer = QDBusConnection::connectToBus(address, QStringLiteral("spoofer"));
    emitOn(spoofer, QStringLiteral("/org/freedesktop/login1"), "org.freedesktop.login1.Manager",
           "PrepareForSleep", {true});
    emitOn(spoofer, sessionPath, "org.freedesktop.login1.Session", "Lock", {});
    // A round trip through the bus: the spoofed signals are routed before what follows.
    static_cast<void>(spoofer.interface()->isServiceRegistered(QStringLiteral("org.example")));

    emitOn(logindBus, QStringLiteral("/org/freedesktop/login1/session/_32"),
           "org.freedesktop.login1.Session", "Lock", {});
    emitOn(logindBus, QStringLiteral("/org/freedesktop/login1"), "org.freedesktop.login1.Manager",
           "PrepareForSleep", {false});
    emitOn(logindBus, QStringLiteral("/org/freedesktop/login1"), "org.freedesktop.login1.Manager",
           "PrepareForSleep", {true});
    // Signals from one connection arrive in the order they were sent. Once this one is counted,
    // the other session's Lock and the PrepareForSleep with false have been handled too, and
    // either of them counting would push the final total past 2.
    ASSERT_TRUE(waitUntil([&] { return requested.size() == 1; }));
    emitOn(logindBus, sessionPath, "org.freedesktop.login1.Session", "Lock", {});
    ASSERT_TRUE(waitUntil([&] { return requested.size() == 2; }));
    // One more pass over pending events gives a surplus request the chance to show before the
    // final count.
    QApplication::processEvents();
    EXPECT_EQ(requested.size(), 2);
}

TEST_F(ScreenLockWatcherTest, ScreenSaversRequestALockWhenTheyTurnActive) {
    QDBusConnection saver =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("saver"));
    ASSERT_TRUE(saver.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    ASSERT_TRUE(saver.registerService(QStringLiteral("org.gnome.ScreenSaver")));
    ScreenLockWatcher watcher;
    QSignalSpy requested(&watcher, &ScreenLockWatcher::lockRequested);
    // A bus does not replay signals to late subscribers, so nothing is emitted until the watcher
    // reports that it is connected.
    ASSERT_TRUE(waitUntil([&] { return watcher.watchesSessionBus(); }));

    emitOn(saver, QStringLiteral("/ScreenSaver"), "org.freedesktop.ScreenSaver", "ActiveChanged",
           {false});
    emitOn(saver, QStringLiteral("/ScreenSaver"), "org.freedesktop.ScreenSaver", "ActiveChanged",
           {true});
    // The false sent just before comes from the same connection and is handled first, so it must
    // not have added a request. Each of the three paths then adds exactly one.
    ASSERT_TRUE(waitUntil([&] { return requested.size() == 1; }));
    emitOn(saver, QStringLiteral("/org/freedesktop/ScreenSaver"), "org.freedesktop.ScreenSaver",
           "ActiveChanged", {true});
    ASSERT_TRUE(waitUntil([&] { return requested.size() == 2; }));
    emitOn(saver, QStringLiteral("/org/gnome/ScreenSaver"), "org.gnome.ScreenSaver",
           "ActiveChanged", {true});
    ASSERT_TRUE(waitUntil([&] { return requested.size() == 3; }));
    // The connection lives on under its name after this scope, so without these steps the process
    // would go on owning both screen saver names.
    saver.unregisterService(QStringLiteral("org.gnome.ScreenSaver"));
    saver.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
    QDBusConnection::disconnectFromBus(QStringLiteral("saver"));
}

} // namespace screenLockWatcherTests
} // namespace
} // namespace zorva::ui

#include "ScreenLockWatcherTests.moc"
