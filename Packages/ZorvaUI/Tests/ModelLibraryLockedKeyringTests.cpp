// Runs under scripts/with-keyring and locks the session's keyring: a locked keyring is not
// "no key", and nothing the library does then replaces or loses a stored key.
#include "LibraryKeyringSupport.hpp"
#include "ZorvaCore/Tests/KeyringTestSupport.hpp"
#include "ZorvaUI/ModelLibrary/Endpoints/CustomEndpoints.hpp"
#include "ZorvaUI/ModelLibrary/Keys/ProviderKeys.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"

#include <gtest/gtest.h>

namespace zorva::ui {
namespace {
namespace modelLibraryLockedKeyringTests {

using core::ProviderKind;
using core::ZorvaError;
using testing::await;
namespace keyring = core::tests::keyring;

class LibraryLockedKeyring : public testing::KeyringLibrary {
protected:
    std::size_t items(const std::string &account) const {
        return keyring::items({{"service", keychain->service()}, {"account", account}}).size();
    }
};

TEST_F(LibraryLockedKeyring, KeysReadAsUnreadableAndAreNeverReplacedOrLost) {
    const std::string key = "sk-locked-000000000000001";
    keychain->setSecret(key, "provider.openAI");
    keychain->setSecret("endpoint-key-0001", "endpoint.E1");
    persistence::saveEndpoint(
        *store, core::EndpointProfile{
                    "E1", "Home", refusedOrigin() + "/v1", std::nullopt, true, {}, core::now()});
    keyring::lockDefaultCollection();
    makeLibrary();
    await(library->load());

    const auto &state = library->providers().at(ProviderKind::openAI);
    EXPECT_FALSE(state.hasKey);
    EXPECT_FALSE(state.maskedKey);
    ASSERT_TRUE(state.error);
    EXPECT_EQ(state.error->errorCase(), ZorvaError::Case::internalFailure);
    EXPECT_NE(state.error->message().find("could not be read"), std::string::npos)
        << state.error->message();
    EXPECT_EQ(state.error->message().find(key), std::string::npos);
    EXPECT_FALSE(endpointHasKey(*library, "E1"));
    ASSERT_TRUE(library->endpointErrors().contains("E1"));

    // The previous key cannot be read, so it is not replaced.
    EXPECT_FALSE(await(setKey(*library, "sk-other-00000000000000002", ProviderKind::openAI)));
    EXPECT_TRUE(library->providers().at(ProviderKind::openAI).error);
    EXPECT_EQ(items("provider.openAI"), 1u);

    // A refused removal leaves the item and says so.
    await(removeKey(*library, ProviderKind::openAI));
    EXPECT_TRUE(library->providers().at(ProviderKind::openAI).error);
    EXPECT_EQ(items("provider.openAI"), 1u);

    // Moving the endpoint to another host while its key cannot be removed fails the save.
    EXPECT_THROW(
        await(saveEndpoint(
            *library,
            core::EndpointProfile{
                "E1", "Home", "https://models.example/v1", std::nullopt, false, {}, core::now()},
            std::nullopt)),
        std::exception);
    EXPECT_NE(persistence::endpoint(*store, "E1")->baseURL, "https://models.example/v1");
    EXPECT_EQ(items("endpoint.E1"), 1u);
}

} // namespace modelLibraryLockedKeyringTests
} // namespace
} // namespace zorva::ui
