// Runs in a private D-Bus session with a gnome-keyring of its own (scripts/with-keyring): the
// registry's key functions read the real keyring at every call, and a locked keyring reaches
// the user as the key-read sentence.
#include "AdapterTestSupport.hpp"
#include "ZorvaCore/Credentials/CredentialError.hpp"
#include "ZorvaCore/Credentials/KeychainCredentialStore.hpp"
#include "ZorvaCore/Tests/KeyringTestSupport.hpp"
#include "ZorvaProviders/ProviderRegistry/ProviderRegistry.hpp"

#include <gtest/gtest.h>

namespace zorva::providers {
namespace {
namespace providerRegistryKeyringTests {

using core::KeychainCredentialStore;
using core::ProviderKind;
using core::ZorvaError;
using testsupport::WireReply;
using testsupport::WireServer;

class RegistryKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        server.on("GET", "/v1beta/models", {WireReply::json(R"({"models":[]})")});
        server.start();
        transport = std::make_shared<testsupport::StandInTransport>(server.url(""));
    }
    std::shared_ptr<core::ChatProvider> gemini() const {
        return ProviderRegistry::makeProvider(ProviderKind::google, std::nullopt, store, {},
                                              transport, nullptr);
    }

    std::shared_ptr<KeychainCredentialStore> store = std::make_shared<KeychainCredentialStore>(
        std::string(KeychainCredentialStore::applicationService) + ".registry-test");
    WireServer server;
    std::shared_ptr<core::HTTPTransport> transport;
};

TEST_F(RegistryKeyring, ReadsTheKeyAtEveryCallThenReportsALockedKeyring) {
    const auto adapter = gemini();
    EXPECT_EQ(testsupport::failureOf([&] { return adapter->verify({}); }),
              ZorvaError::missingCredential(ProviderKind::google));

    store->setSecret("AIza-keyring-key-0001", "provider.google");
    EXPECT_TRUE(adapter->verify({}).ok);
    store->setSecret("AIza-keyring-key-0002", "provider.google");
    EXPECT_TRUE(adapter->verify({}).ok);
    const auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].header("x-goog-api-key"), "AIza-keyring-key-0001");
    EXPECT_EQ(received[1].header("x-goog-api-key"), "AIza-keyring-key-0002");

    core::tests::keyring::lockDefaultCollection();
    const auto locked = testsupport::failureOf([&] { return gemini()->verify({}); });
    ASSERT_TRUE(locked);
    EXPECT_EQ(*locked, ZorvaError::internalFailure(
                           "The saved Google Gemini key could not be read: The keyring refused the "
                           "operation (status -25308). Unlock the device and try again."));
    EXPECT_EQ(server.received().size(), 2u);
}

} // namespace providerRegistryKeyringTests
} // namespace
} // namespace zorva::providers
