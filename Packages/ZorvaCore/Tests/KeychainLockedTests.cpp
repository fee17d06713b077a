// Runs in a private D-Bus session with a gnome-keyring of its own (scripts/with-keyring), whose
// default collection the suite locks: a locked keyring is a failure, never an empty one.
#include "CredentialStoreContract.hpp"
#include "KeyringTestSupport.hpp"
#include "ZorvaCore/Credentials/KeychainCredentialStore.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace zorva::core {
namespace {
namespace keychainLockedTests {

using tests::credentialErrorOf;
namespace keyring = tests::keyring;

constexpr std::string_view lockedSecret = "sk-locked-away-4711";

// The tests share one store and one locked item. Nothing here unlocks the collection, so the item
// stays as the suite setup left it, whatever order the tests run in.
class KeychainLockedCollection : public ::testing::Test {
protected:
    // The key has to be stored before the lock, as a locked keyring refuses writes.
    static void SetUpTestSuite() {
        store.emplace(std::string(KeychainCredentialStore::applicationService) + ".locked-test");
        store->setSecret(lockedSecret, "provider.openAI");
        keyring::lockDefaultCollection();
    }

    // Empty until SetUpTestSuite fills it, so the keyring is not involved during static
    // initialisation. Being static, it is reachable from the capture-free lambdas below.
    static inline std::optional<KeychainCredentialStore> store;
};

TEST_F(KeychainLockedCollection, EveryOperationFailsAsLocked) {
    const struct {
        const char *name;
        std::function<void()> operation;
    } cases[] = {
        {"read a stored key", [] { (void)store->secret("provider.openAI"); }},
        {"read a missing key", [] { (void)store->secret("provider.google"); }},
        {"replace a stored key", [] { store->setSecret("sk-new", "provider.openAI"); }},
        {"add a key", [] { store->setSecret("sk-new", "provider.google"); }},
        {"remove a stored key", [] { store->removeSecret("provider.openAI"); }},
        {"remove a missing key", [] { store->removeSecret("provider.google"); }},
        {"list the accounts", [] { (void)store->accounts(); }},
        {"remove every key", [] { store->removeAll(); }},
    };
    // Stored and missing accounts must fail alike. If a missing key read as absent, a caller could
    // not tell a locked keyring from one without that key.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = credentialErrorOf(c.operation);
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, CredentialError::keychain(keyringStatus::locked));
        EXPECT_EQ(error->errorDescription(), "The keyring refused the operation (status -25308).");
    }
}

TEST_F(KeychainLockedCollection, RefusesAnEmptySecretBeforeAskingTheKeyring) {
    // The secret is blank once trimmed. Getting the empty error and not the locked one shows that
    // the value is checked first.
    const auto error = credentialErrorOf([] { store->setSecret(" \n", "provider.openAI"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, CredentialError::empty());
}

TEST_F(KeychainLockedCollection, LeavesTheLockedItemInPlace) {
    (void)credentialErrorOf([] { store->removeAll(); });
    // The search neither unlocks nor loads secrets, so it still finds a locked item by its
    // attributes. One match after removeAll shows that the refused call deleted nothing.
    const auto found = keyring::items({{"service", store->service()}});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].locked);
}

} // namespace keychainLockedTests
} // namespace
} // namespace zorva::core
