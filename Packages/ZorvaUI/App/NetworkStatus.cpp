/*
 * Follows Qt's process-wide reachability backend and reduces its states to one offline flag. The
 * constructor copies the current state, then subscribes; later reports pass through setOffline,
 * which signals real changes only.
 */
#include "ZorvaUI/App/NetworkStatus.hpp"

#include <QNetworkInformation>

namespace zorva::ui {
namespace {

bool isOfflineReachability(QNetworkInformation::Reachability reachability) {
    return reachability == QNetworkInformation::Reachability::Disconnected;
}

} // namespace

NetworkStatus::NetworkStatus(QObject *parent)
    : QObject(parent) {
    // Qt keeps one backend per process; loading again returns the one already there.
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        // Leaving here keeps both flags false, which reads as online and unmonitored.
        return;
    }
    QNetworkInformation *information = QNetworkInformation::instance();
    if (information == nullptr) {
        return;
    }
    m_monitoring = true;
    // Set directly, without a signal, since nothing can be connected to this object yet.
    m_isOffline = isOfflineReachability(information->reachability());
    // Having `this` as context ends the connection when the status is destroyed.
    connect(information, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
                setOffline(isOfflineReachability(reachability));
            });
}

NetworkStatus::~NetworkStatus() = default;

void NetworkStatus::loadBackendPlugins() {
    (void)QNetworkInformation::availableBackends();
}

void NetworkStatus::setOffline(bool offline) {
    if (offline == m_isOffline) {
        return;
    }
    m_isOffline = offline;
    Q_EMIT isOfflineChanged(m_isOffline);
}

} // namespace zorva::ui
