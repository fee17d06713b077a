#pragma once

// A stand-in for the desktop portal's Settings on the session bus, on a connection of its own:
// the colour scheme alone, read as the program reads it and changed by its SettingChanged
// signal. Made after the program's design set-up, as a desktop's portal would come up later.
#include "ZorvaDesign/Tokens/DesktopAppearance.hpp"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QString>

#include <memory>

namespace zorva::ui::testing {

class PortalStandIn final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // The portal's codes: no preference, prefers dark, prefers light.
    static constexpr uint noPreference = 0;
    static constexpr uint prefersDark = 1;
    static constexpr uint prefersLight = 2;

    PortalStandIn()
        : m_connection(std::make_unique<QDBusConnection>(
              QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName()))) {
        m_registered = m_connection->isConnected() &&
                       m_connection->registerObject(design::DesktopAppearance::portalPath(), this,
                                                    QDBusConnection::ExportAllSlots) &&
                       m_connection->registerService(design::DesktopAppearance::portalService());
    }
    ~PortalStandIn() override {
        m_connection->unregisterObject(design::DesktopAppearance::portalPath());
        m_connection->unregisterService(design::DesktopAppearance::portalService());
        m_connection.reset();
        QDBusConnection::disconnectFromBus(connectionName());
    }
    PortalStandIn(const PortalStandIn &) = delete;
    PortalStandIn &operator=(const PortalStandIn &) = delete;

    // Whether it owns the portal's name with its object in place.
    [[nodiscard]] bool registered() const { return m_registered; }

    // Takes the scheme and says so on the bus; false when the signal could not be sent.
    bool signalScheme(uint value) {
        scheme = value;
        QDBusMessage signal = QDBusMessage::createSignal(
            design::DesktopAppearance::portalPath(), design::DesktopAppearance::settingsInterface(),
            QStringLiteral("SettingChanged"));
        signal << group() << key() << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
        return m_connection->send(signal);
    }

    uint scheme = noPreference;

public Q_SLOTS:
    QDBusVariant Read(const QString &readGroup, const QString &readKey) {
        if (readGroup != group() || readKey != key()) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("no such setting"));
            return {};
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme))));
    }

private:
    static QString connectionName() { return QStringLiteral("stand-in-portal"); }
    static QString group() { return QStringLiteral("org.freedesktop.appearance"); }
    static QString key() { return QStringLiteral("color-scheme"); }

    std::unique_ptr<QDBusConnection> m_connection;
    bool m_registered = false;
};

} // namespace zorva::ui::testing
