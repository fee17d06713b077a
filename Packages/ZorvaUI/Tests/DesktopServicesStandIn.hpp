#pragma once

// Small stand-ins for the desktop's file manager (org.freedesktop.FileManager1) and the
// desktop portal (org.freedesktop.portal.Desktop) on the test's private session bus: each
// owns its name on a connection of its own, answers every call and keeps the calls. They run on
// the GUI thread, so calls are received while the test runs the event loop.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zorva::ui::testing {

class RecordingObject final : public QDBusVirtualObject {
public:
    std::vector<QDBusMessage> calls;

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
        calls.push_back(message);
        QDBusMessage reply = message.createReply();
        if (message.member() == QStringLiteral("OpenFile") ||
            message.member() == QStringLiteral("ComposeEmail")) {
            reply << QVariant::fromValue(
                QDBusObjectPath(QStringLiteral("/org/freedesktop/portal/desktop/request/1/t")));
        }
        QDBusConnection(connection).send(reply);
        return true;
    }
};

class ServiceStandIn {
public:
    ServiceStandIn(QString service, QString path)
        : m_service(std::move(service))
        , m_path(std::move(path))
        , m_name(QStringLiteral("stand-in-") + m_service) {
        m_connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name));
        EXPECT_TRUE(m_connection->isConnected());
        EXPECT_TRUE(m_connection->registerVirtualObject(m_path, &m_object));
        EXPECT_TRUE(m_connection->registerService(m_service));
    }
    ~ServiceStandIn() {
        m_connection->unregisterService(m_service);
        m_connection->unregisterObject(m_path);
        m_connection.reset();
        QDBusConnection::disconnectFromBus(m_name);
    }
    ServiceStandIn(const ServiceStandIn &) = delete;
    ServiceStandIn &operator=(const ServiceStandIn &) = delete;

    [[nodiscard]] const std::vector<QDBusMessage> &calls() const { return m_object.calls; }

private:
    QString m_service;
    QString m_path;
    QString m_name;
    RecordingObject m_object;
    std::unique_ptr<QDBusConnection> m_connection;
};

inline std::unique_ptr<ServiceStandIn> fileManagerStandIn() {
    return std::make_unique<ServiceStandIn>(QStringLiteral("org.freedesktop.FileManager1"),
                                            QStringLiteral("/org/freedesktop/FileManager1"));
}

inline std::unique_ptr<ServiceStandIn> portalStandIn() {
    return std::make_unique<ServiceStandIn>(QStringLiteral("org.freedesktop.portal.Desktop"),
                                            QStringLiteral("/org/freedesktop/portal/desktop"));
}

} // namespace zorva::ui::testing
