#pragma once

#include <QObject>

namespace zorva::ui {

// Whether this computer is offline, as the desktop's network information reports it: only a
// disconnected network counts; local or site-only reach, an unknown state and a desktop without
// a network backend all count as online. Lives on the GUI thread.
class NetworkStatus final : public QObject {
    Q_OBJECT

public:
    // Starts following the network at once; the first state is the backend's current one.
    explicit NetworkStatus(QObject *parent = nullptr);
    ~NetworkStatus() override;

    // Loads the backends' plugins, the slow part of the first construction; any thread. The
    // backend itself is still made on the GUI thread, by the constructor.
    static void loadBackendPlugins();

    NetworkStatus(const NetworkStatus &) = delete;
    NetworkStatus &operator=(const NetworkStatus &) = delete;

    [[nodiscard]] bool isOffline() const noexcept { return m_isOffline; }
    // A backend reports reachability; without one the status stays online.
    [[nodiscard]] bool isMonitoring() const noexcept { return m_monitoring; }

Q_SIGNALS:
    // Only when the value changes.
    void isOfflineChanged(bool isOffline);

private:
    void setOffline(bool offline);

    bool m_isOffline = false;
    bool m_monitoring = false;
};

} // namespace zorva::ui
