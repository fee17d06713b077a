#pragma once

// A NetworkManager of the test's own on a private bus that the test's process takes as its
// system bus: the manager object with its State property, served from a thread of its own
// because the network backend reads the properties with a blocking call from the GUI thread.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>

namespace zorva::ui::testing {

// NetworkManager's NMState values.
enum class ManagerState : unsigned {
    unknown = 0,
    asleep = 10,
    disconnected = 20,
    disconnecting = 30,
    connecting = 40,
    connectedLocal = 50,
    connectedSite = 60,
    connectedGlobal = 70,
};

inline const QString managerService = QStringLiteral("org.freedesktop.NetworkManager");
inline const QString managerPath = QStringLiteral("/org/freedesktop/NetworkManager");

// Points the system bus at the private bus the program runs on (dbus-run-session), before
// anything in the process connects to a system bus; the real one is never reached.
inline void useSessionBusAsSystemBus() {
    const char *session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(session, nullptr) << "needs a private session bus";
    ASSERT_EQ(::setenv("DBUS_SYSTEM_BUS_ADDRESS", session, 1), 0);
}

class ManagerObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(uint State READ state)
    Q_PROPERTY(uint Connectivity READ connectivity)

public:
    std::atomic<unsigned> stateValue{static_cast<unsigned>(ManagerState::connectedGlobal)};

    [[nodiscard]] uint state() const { return stateValue.load(); }
    [[nodiscard]] uint connectivity() const { return 4; } // full
};

// Owns the service name on a connection of its own; with `serveObject` false the name answers
// no call at all.
class NetworkManagerStandIn {
public:
    explicit NetworkManagerStandIn(bool serveObject = true) {
        m_thread.start();
        m_connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SystemBus, connectionName()));
        EXPECT_TRUE(m_connection->isConnected());
        m_manager->moveToThread(&m_thread);
        if (serveObject) {
            EXPECT_TRUE(m_connection->registerObject(managerPath, m_manager.get(),
                                                     QDBusConnection::ExportAllProperties));
        }
        EXPECT_TRUE(m_connection->registerService(managerService));
    }

    // The object goes before the connection: the connection's thread ends its own part
    // later, when nothing of the object is left for it to touch.
    ~NetworkManagerStandIn() {
        m_connection->unregisterService(managerService);
        m_connection->unregisterObject(managerPath);
        m_thread.quit();
        m_thread.wait();
        m_manager.reset();
        m_connection.reset();
        QDBusConnection::disconnectFromBus(connectionName());
    }

    NetworkManagerStandIn(const NetworkManagerStandIn &) = delete;
    NetworkManagerStandIn &operator=(const NetworkManagerStandIn &) = delete;

    // Changes the state and announces it as NetworkManager does.
    void setState(ManagerState state) {
        m_manager->stateValue = static_cast<unsigned>(state);
        QDBusMessage signal = QDBusMessage::createSignal(
            managerPath, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("PropertiesChanged"));
        signal << managerService
               << QVariantMap{{QStringLiteral("State"),
                               QVariant::fromValue(static_cast<uint>(state))}}
               << QStringList{};
        EXPECT_TRUE(m_connection->send(signal));
    }

private:
    static QString connectionName() { return QStringLiteral("network-manager-stand-in"); }

    QThread m_thread;
    std::unique_ptr<ManagerObject> m_manager = std::make_unique<ManagerObject>();
    std::unique_ptr<QDBusConnection> m_connection;
};

} // namespace zorva::ui::testing
