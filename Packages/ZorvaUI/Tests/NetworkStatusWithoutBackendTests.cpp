// The network status on a desktop whose one network backend is Qt's NetworkManager one, where
// no NetworkManager serves the system bus: no backend loads and the status stays online.
#include "NetworkManagerStandIn.hpp"
#include "TemporaryDirectory.hpp"
#include "ZorvaUI/App/NetworkStatus.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QNetworkInformation>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace zorva::ui {
namespace {
namespace networkStatusWithoutBackendTests {

class NetworkStatusWithoutBackend : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testing::useSessionBusAsSystemBus();
        // Before the first look for backends: a plugin folder with Qt's NetworkManager backend
        // alone, so that no other backend (one reading this machine's routes) stands in.
        plugins = std::make_unique<persistence::testing::TemporaryDirectory>();
        const std::filesystem::path installed =
            QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString();
        const std::filesystem::path backends = *plugins / "networkinformation";
        std::filesystem::create_directory(backends);
        std::filesystem::create_symlink(installed / "networkinformation" / "libqnetworkmanager.so",
                                        backends / "libqnetworkmanager.so");
        QCoreApplication::setLibraryPaths({QString::fromStdString(plugins->path().string())});
        ASSERT_EQ(QNetworkInformation::availableBackends(),
                  QStringList{QStringLiteral("networkmanager")});
    }
    static void TearDownTestSuite() { plugins.reset(); }

    static inline std::unique_ptr<persistence::testing::TemporaryDirectory> plugins;
};

// One test: a backend, once loaded, stays for the process.
TEST_F(NetworkStatusWithoutBackend, NoNetworkManagerStaysOnlineAsDoesOneWithoutProperties) {
    ASSERT_FALSE(
        QDBusConnection::systemBus().interface()->isServiceRegistered(testing::managerService));
    {
        NetworkStatus status;
        EXPECT_FALSE(status.isMonitoring());
        EXPECT_FALSE(status.isOffline());
        EXPECT_EQ(QNetworkInformation::instance(), nullptr);
    }
    // A manager that answers no property call gives no state: unknown reads as online.
    const testing::NetworkManagerStandIn silent(false);
    NetworkStatus status;
    EXPECT_FALSE(status.isOffline());
}

} // namespace networkStatusWithoutBackendTests
} // namespace
} // namespace zorva::ui
