#pragma once

#include "ZorvaDesign/Tokens/ColorScheme.hpp"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>

namespace zorva::design {

// The desktop's appearance from the xdg-desktop-portal Settings interface: the colour scheme
// (org.freedesktop.appearance color-scheme) and reduce motion (GNOME's enable-animations off,
// or KDE's animation factor 0). Read asynchronously with a short timeout; without a bus, a
// portal or a preference the scheme is light and motion is not reduced. Changes arrive through
// SettingChanged, accepted only from the portal's own bus name.
class DesktopAppearance : public QObject {
    Q_OBJECT

public:
    static constexpr int defaultTimeoutMs = 500;

    explicit DesktopAppearance(QDBusConnection connection, int timeoutMs = defaultTimeoutMs,
                               QObject *parent = nullptr);

    // Sends the reads; ready() follows once each has answered, failed or timed out.
    void start();

    [[nodiscard]] ColorScheme colorScheme() const { return m_scheme; }
    [[nodiscard]] bool reduceMotion() const { return m_gnomeReduce || m_kdeReduce; }
    [[nodiscard]] bool isReady() const { return m_pending == 0 && m_started; }

    static const QString &portalService();
    static const QString &portalPath();
    static const QString &settingsInterface();

Q_SIGNALS:
    void colorSchemeChanged(zorva::design::ColorScheme scheme);
    void reduceMotionChanged(bool reduce);
    void ready();

private Q_SLOTS:
    void onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void read(const QString &group, const QString &key);
    void take(const QString &group, const QString &key, const QVariant &value);
    void finishOne();

    QDBusConnection m_connection;
    int m_timeoutMs;
    int m_pending = 0;
    bool m_started = false;
    ColorScheme m_scheme = ColorScheme::light;
    bool m_gnomeReduce = false;
    bool m_kdeReduce = false;
};

} // namespace zorva::design
