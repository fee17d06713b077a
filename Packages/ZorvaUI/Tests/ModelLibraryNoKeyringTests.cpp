// Runs under scripts/without-secret-service: with no keyring to answer, the library still
// loads, keys read as unavailable, and saving a key fails without storing it anywhere else.
#include "LibraryKeyringSupport.hpp"
#include "ZorvaCore/Tests/KeyringTestSupport.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaUI/ModelLibrary/Endpoints/CustomEndpoints.hpp"
#include "ZorvaUI/ModelLibrary/Keys/ProviderKeys.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"

#include <gtest/gtest.h>

namespace zorva::ui {
namespace {
namespace modelLibraryNoKeyringTests {

using core::ProviderKind;
using core::ZorvaError;
using testing::await;

using NoSecretService = testing::KeyringLibrary;

TEST_F(NoSecretService, KeysAreUnavailableAndSavingStoresThemNowhere) {
    const std::string key = "sk-nowhere-0000000000001";
    makeLibrary();
    await(library->load());
    for (const auto kind : core::cloudKeyed) {
        const auto &state = library->providers().at(kind);
        EXPECT_FALSE(state.hasKey);
        ASSERT_TRUE(state.error);
        EXPECT_EQ(state.error->errorCase(), ZorvaError::Case::internalFailure);
    }
    EXPECT_FALSE(await(setKey(*library, key, ProviderKind::openAI)));
    EXPECT_FALSE(library->providers().at(ProviderKind::openAI).hasKey);
    EXPECT_FALSE(library->hasAnyUsableModel());

    // The profile is stored; its key is not, and nothing keeps it in its place.
    EXPECT_THROW(
        await(saveEndpoint(
            *library,
            core::EndpointProfile{
                "E1", "Home", refusedOrigin() + "/v1", std::nullopt, true, {}, core::now()},
            key)),
        std::exception);
    EXPECT_TRUE(persistence::endpoint(*store, "E1"));
    EXPECT_FALSE(endpointHasKey(*library, "E1"));
    await(library->writesSettled());
    library.reset();
    EXPECT_TRUE(core::tests::keyring::filesContaining(folder.path(), key).empty());
}

} // namespace modelLibraryNoKeyringTests
} // namespace
} // namespace zorva::ui
