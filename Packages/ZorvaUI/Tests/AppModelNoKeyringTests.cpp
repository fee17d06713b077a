// Runs where no Secret Service answers (scripts/without-secret-service): the model still boots,
// keys read as unavailable, and saving one fails with the keyring's error and stores nothing.
#include "AppTestSupport.hpp"
#include "ZorvaCore/Tests/KeyringTestSupport.hpp"
#include "ZorvaUI/ModelLibrary/Keys/ProviderKeys.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"

#include <gtest/gtest.h>

namespace zorva::ui {
namespace {
namespace appModelNoKeyringTests {

using core::ProviderKind;

class NoKeyring : public testing::AppFolder {};

TEST_F(NoKeyring, TheModelBootsAndKeysReadAsUnavailable) {
    LaunchOptions options;
    // A reset wipes the keyring too; without one that is ignored.
    options.reset = true;
    auto model = booted(options);
    ASSERT_TRUE(model);
    for (const auto &[kind, state] : model->library().providers()) {
        SCOPED_TRACE(std::string(core::rawValue(kind)));
        EXPECT_FALSE(state.hasKey);
        ASSERT_TRUE(state.error);
        EXPECT_EQ(state.error->errorCase(), core::ZorvaError::Case::internalFailure);
    }
}

TEST_F(NoKeyring, SavingAKeyFailsWithTheKeyringsErrorAndStoresNothing) {
    auto model = booted();
    ASSERT_TRUE(model);
    const auto status = testing::await(
        setKey(model->library(), "sk-nowhere-000000000000001", ProviderKind::openAI));
    EXPECT_FALSE(status);
    const auto &state = model->library().providers().at(ProviderKind::openAI);
    EXPECT_FALSE(state.hasKey);
    ASSERT_TRUE(state.error);
    EXPECT_EQ(state.error->errorCase(), core::ZorvaError::Case::internalFailure);
    EXPECT_EQ(state.error->message().find("sk-nowhere"), std::string::npos);
    // Nothing took the keyring's place.
    model.reset();
    EXPECT_TRUE(core::tests::keyring::filesContaining(root.path(), "sk-nowhere").empty());
}

} // namespace appModelNoKeyringTests
} // namespace
} // namespace zorva::ui
