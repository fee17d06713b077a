// The network status over Qt's NetworkManager backend, against a stand-in NetworkManager.
#include "NetworkManagerStandIn.hpp"
#include "ZorvaUI/App/NetworkStatus.hpp"

#include <QNetworkInformation>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zorva::ui {
namespace {
namespace networkStatusTests {

using testing::ManagerState;
using testing::NetworkManagerStandIn;

class NetworkStatusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testing::useSessionBusAsSystemBus();
        standIn = std::make_unique<NetworkManagerStandIn>();
    }
    static void TearDownTestSuite() { standIn.reset(); }

    // Changes the state and runs the event loop until the backend has taken it.
    static void change(ManagerState state) {
        QNetworkInformation *information = QNetworkInformation::instance();
        ASSERT_NE(information, nullptr);
        // The spy is attached before the state changes, so the signal cannot slip past. It waits
        // for a change of reachability: a state that the backend maps to the reachability it
        // already holds would run into the ten-second timeout.
        QSignalSpy taken(information, &QNetworkInformation::reachabilityChanged);
        standIn->setState(state);
        ASSERT_TRUE(taken.wait(10000)) << static_cast<unsigned>(state);
    }

    static inline std::unique_ptr<NetworkManagerStandIn> standIn;
};

TEST_F(NetworkStatusTest, OnlyADisconnectedNetworkIsOfflineAndOnlyChangesSignal) {
    NetworkStatus status;
    ASSERT_TRUE(status.isMonitoring());
    EXPECT_EQ(QNetworkInformation::instance()->backendName(), QStringLiteral("networkmanager"));
    EXPECT_FALSE(status.isOffline());
    QSignalSpy changes(&status, &NetworkStatus::isOfflineChanged);

    // Each step changes the backend's reachability, so each is seen to arrive.
    struct Step {
        ManagerState state;
        bool offline;
    };
    const std::vector<Step> steps{
        {ManagerState::disconnected, true},     {ManagerState::connectedLocal, false},
        {ManagerState::connectedSite, false},   {ManagerState::connecting, false},
        {ManagerState::disconnecting, true},    {ManagerState::asleep, false},
        {ManagerState::connectedGlobal, false}, {ManagerState::disconnected, true},
        {ManagerState::unknown, false},
    };
    // Tracks the last expected answer, so that a signal is counted only when the answer flips. The
    // nine steps flip it six times: connectedSite after connectedLocal, for example, stays online
    // and adds none.
    bool offline = false;
    int expectedSignals = 0;
    for (const Step &step : steps) {
        change(step.state);
        if (step.offline != offline) {
            ++expectedSignals;
            offline = step.offline;
        }
        EXPECT_EQ(status.isOffline(), step.offline) << static_cast<unsigned>(step.state);
        ASSERT_EQ(changes.size(), expectedSignals) << static_cast<unsigned>(step.state);
        EXPECT_EQ(changes.back().at(0).toBool(), offline);
    }
}

TEST_F(NetworkStatusTest, ANewStatusStartsFromTheCurrentStateWithoutSignalling) {
    // Going online first makes the following step to disconnected a real change, which change()
    // needs in order to return.
    change(ManagerState::connectedGlobal);
    change(ManagerState::disconnected);
    auto status = std::make_unique<NetworkStatus>();
    EXPECT_TRUE(status->isOffline());
    QSignalSpy changes(status.get(), &NetworkStatus::isOfflineChanged);
    change(ManagerState::connectedGlobal);
    EXPECT_FALSE(status->isOffline());
    EXPECT_EQ(changes.size(), 1);
    // A status that has gone is no longer called.
    status.reset();
    change(ManagerState::disconnected);
}

} // namespace networkStatusTests
} // namespace
} // namespace zorva::ui
