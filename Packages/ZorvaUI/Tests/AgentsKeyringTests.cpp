// Under a keyring of its own: the agents' web-search key is stored under its account, read back
// by service and account, and blanks remove it.
#include "AppTestSupport.hpp"
#include "ZorvaCore/Credentials/KeychainCredentialStore.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"

#include <gtest/gtest.h>

namespace zorva::ui {
namespace {
namespace agentsKeyringTests {

class AgentsKeyring : public testing::AppFolder {};

TEST_F(AgentsKeyring, TheSearchKeyIsStoredUnderItsAccountAndBlanksRemoveIt) {
    auto model = booted();
    ASSERT_TRUE(model);
    AgentsController &controller = AgentsController::shared(*model);
    testing::await(controller.load());
    EXPECT_FALSE(controller.state().hasSearchKey);

    testing::await(controller.setSearchKey(std::string(" tvly-abc123 \n")));
    EXPECT_TRUE(controller.state().hasSearchKey);
    const core::KeychainCredentialStore keyring(
        std::string(core::KeychainCredentialStore::applicationService));
    EXPECT_EQ(keyring.secret(AgentsController::searchKeyAccount), "tvly-abc123");

    for (const std::optional<std::string> &blank :
         {std::optional<std::string>(" \t\n"), std::optional<std::string>(""),
          std::optional<std::string>()}) {
        testing::await(controller.setSearchKey(std::string("tvly-again")));
        ASSERT_TRUE(controller.state().hasSearchKey);
        testing::await(controller.setSearchKey(blank));
        EXPECT_FALSE(controller.state().hasSearchKey);
        EXPECT_EQ(keyring.secret(AgentsController::searchKeyAccount), std::nullopt);
    }
}

} // namespace agentsKeyringTests
} // namespace
} // namespace zorva::ui
