// Under a keyring of its own: removing the keys takes every item of the application's service,
// provider, endpoint (one whose endpoint is gone) and web-search keys alike, and leaves another
// service's item where it is.
#include "AppTestSupport.hpp"
#include "ZorvaCore/Credentials/KeychainCredentialStore.hpp"
#include "ZorvaUI/Lab/SettingsLab/DataDeletion.hpp"
#include "ZorvaUI/ModelLibrary/Endpoints/CustomEndpoints.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace dataControlsKeyringTests {

class DataControlsKeyring : public testing::AppFolder {};

TEST_F(DataControlsKeyring, EveryKeyOfTheServiceGoesAndOtherServicesStay) {
    core::KeychainCredentialStore keyring(
        std::string(core::KeychainCredentialStore::applicationService));
    core::KeychainCredentialStore other("org.example.other-program");
    keyring.setSecret("sk-provider-0001", "provider.openAI");
    keyring.setSecret("ep-key-0001", "endpoint.E1");
    keyring.setSecret("ep-orphan-0001", "endpoint.ORPHAN");
    keyring.setSecret("tvly-0001", "search.tavily");
    other.setSecret("kept-0001", "provider.openAI");

    auto model = booted();
    ASSERT_TRUE(model);
    ASSERT_TRUE(model->library().providers().at(core::ProviderKind::openAI).hasKey);
    const KeyDeletion keys = testing::await(deleteKeys(*model));
    EXPECT_EQ(keys.removed, 4);
    EXPECT_EQ(keys.stayed, 0);
    EXPECT_TRUE(keyring.accounts().empty());
    EXPECT_EQ(other.secret("provider.openAI"), "kept-0001");
    EXPECT_FALSE(model->library().providers().at(core::ProviderKind::openAI).hasKey);
    EXPECT_FALSE(endpointHasKey(model->library(), "E1"));
    other.removeSecret("provider.openAI");
}

} // namespace dataControlsKeyringTests
} // namespace
} // namespace zorva::ui
