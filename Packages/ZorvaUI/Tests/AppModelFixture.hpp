#pragma once

// A real application model on a store file in a private data folder, for the tests of the
// application's operations and screens. The network status its chats read follows a stand-in
// NetworkManager on a private bus (run the program under dbus-run-session).
#include "NetworkManagerStandIn.hpp"
#include "ScopedEnvironment.hpp"
#include "TemporaryDirectory.hpp"
#include "ZorvaCore/Credentials/InMemoryCredentialStore.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Bootstrap/ResolveProvider.hpp"
#include "ZorvaUI/App/NetworkStatus.hpp"
#include "ZorvaUI/App/StoreDiagnosticsSink.hpp"
#include "ZorvaUI/App/Support/AppModelAccess.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/Tests/TestRunner.hpp"

#include <QLockFile>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace zorva::ui::testing {

// The variable naming a parent test's data folder to the child process it starts.
inline constexpr const char *inheritedDataHome = "ZORVA_TEST_INHERITED_DATA_HOME";

class AppModelFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        useSessionBusAsSystemBus();
        standIn = std::make_unique<NetworkManagerStandIn>();
    }
    static void TearDownTestSuite() { standIn.reset(); }

    AppModelFixture()
        : AppModelFixture(local::ModelSourcePolicy::mirrorOnly, {}) {}
    // Keys in the given store (the private keyring's) instead of memory.
    explicit AppModelFixture(std::shared_ptr<core::CredentialStore> credentials)
        : AppModelFixture(local::ModelSourcePolicy::mirrorOnly, {}, std::move(credentials)) {}
    // Answers from the given resolve (a scripted provider's) through the real orchestrator.
    explicit AppModelFixture(core::InferenceOrchestrator::Resolve givenResolve)
        : AppModelFixture(local::ModelSourcePolicy::mirrorOnly, {},
                          std::make_shared<core::InMemoryCredentialStore>(), nullptr, std::nullopt,
                          std::move(givenResolve)) {}
    // Over on-device options of the test's own; an empty models folder is the data folder's. A
    // given transport (one that trusts a test server's certificate) replaces the default one;
    // given device facts replace this machine's (for images alike on every machine); a given
    // resolve replaces the one the application makes; the store keeps `diagnosticsCapacity`
    // request log rows.
    AppModelFixture(local::ModelSourcePolicy policy, LocalModelsOptions localOptions,
                    std::shared_ptr<core::CredentialStore> credentials =
                        std::make_shared<core::InMemoryCredentialStore>(),
                    std::shared_ptr<core::HTTPTransport> givenTransport = nullptr,
                    std::optional<local::DeviceFacts> device = std::nullopt,
                    core::InferenceOrchestrator::Resolve givenResolve = nullptr,
                    bool logRequests = false, std::int64_t diagnosticsCapacity = 500) {
        const std::filesystem::path database = AppModel::databaseURL();
        std::filesystem::create_directories(database.parent_path());
        store = std::make_shared<persistence::ZorvaStore>(
            database, std::nullopt,
            persistence::ZorvaStore::Options(26'214'400, diagnosticsCapacity));
        requestLog = std::make_shared<StoreDiagnosticsSink>(store);
        std::shared_ptr<core::HTTPTransport> transport =
            givenTransport ? std::move(givenTransport)
                           : std::make_shared<core::URLSessionTransport>();
        if (localOptions.modelsRoot.empty()) {
            localOptions.modelsRoot = data / "Models";
        }
        LocalModels::Services services =
            LocalModels::makeServices(transport, store, policy, std::move(localOptions));
        if (device) {
            // A given machine is named by its identifier alone.
            services.device = std::move(*device);
            services.deviceName.clear();
        }
        auto local = std::make_shared<LocalModels>(std::move(services), *testRunner());
        auto resolve = givenResolve
                           ? std::move(givenResolve)
                           : makeResolve(local->engine(), store, credentials, transport,
                                         logRequests ? requestLog : nullptr);
        model =
            AppModelAccess::make(AppModel::Services{.runner = testRunner(),
                                                    .store = store,
                                                    .credentials = std::move(credentials),
                                                    .transport = std::move(transport),
                                                    .local = std::move(local),
                                                    .options = {},
                                                    .network = std::make_unique<NetworkStatus>(),
                                                    .resolve = std::move(resolve),
                                                    .instanceLock = nullptr,
                                                    .requestLog = requestLog},
                                 false);
    }
    ~AppModelFixture() override { model.reset(); }

    static inline std::unique_ptr<NetworkManagerStandIn> standIn;
    persistence::testing::TemporaryDirectory data;
    // A child process this program starts works on the data folder its parent names in
    // `inheritedDataHome`.
    persistence::testing::ScopedEnvironment environment{
        {"XDG_DATA_HOME", std::getenv(inheritedDataHome)
                              ? std::string(std::getenv(inheritedDataHome))
                              : data.path().string()}};
    std::shared_ptr<persistence::ZorvaStore> store;
    // The model's request log; a given resolve's providers may report to it.
    std::shared_ptr<StoreDiagnosticsSink> requestLog;
    std::shared_ptr<AppModel> model;
};

} // namespace zorva::ui::testing
