// Runs where no Secret Service answers (scripts/without-secret-service): once without a session
// bus, once on a bus that can start no service.
#include "CredentialStoreContract.hpp"
#include "KeyringTestSupport.hpp"
#include "ZorvaCore/Credentials/KeychainCredentialStore.hpp"
#include "ZorvaCore/Support/UUID.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace zorva::core {
namespace {
namespace keychainUnavailableTests {

using tests::credentialErrorOf;
namespace keyring = tests::keyring;

TEST(KeychainWithoutSecretService, EveryOperationFailsAsNotAvailable) {
    // Uses the application's own service name without a test suffix, which relies on no Secret
    // Service being reachable. On a live keyring the cases below would write and then remove items
    // under that name.
    KeychainCredentialStore store{std::string(KeychainCredentialStore::applicationService)};
    const struct {
        const char *name;
        std::function<void()> operation;
    } cases[] = {
        {"read", [&] { (void)store.secret("provider.openAI"); }},
        {"store", [&] { store.setSecret("sk-nowhere", "provider.openAI"); }},
        {"remove", [&] { store.removeSecret("provider.openAI"); }},
        {"list", [&] { (void)store.accounts(); }},
        {"remove every key", [&] { store.removeAll(); }},
    };
    // Twice: a failed attempt leaves nothing behind that changes the next one.
    for (int round = 0; round < 2; ++round) {
        // The five cases run in both rounds on the same store object, ten calls in all, so a
        // failed connection kept inside the store would show up in the later calls.
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            const auto error = credentialErrorOf(c.operation);
            ASSERT_TRUE(error);
            EXPECT_EQ(*error, CredentialError::keychain(keyringStatus::notAvailable));
            EXPECT_EQ(error->errorDescription(),
                      "The keyring refused the operation (status -25291).");
        }
    }
}

TEST(KeychainWithoutSecretService, RefusesAnEmptySecretBeforeAskingTheKeyring) {
    KeychainCredentialStore store{std::string(KeychainCredentialStore::applicationService)};
    // Blank input is rejected as empty even here, where each call that reaches for the keyring
    // ends in notAvailable. The check therefore needs no connection.
    const auto error = credentialErrorOf([&] { store.setSecret("\t \n", "provider.openAI"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, CredentialError::empty());
}

TEST(KeychainWithoutSecretService, NeverFallsBackToAFile) {
    KeychainCredentialStore store{std::string(KeychainCredentialStore::applicationService)};
    // The random part ties a match to this run; a fixed value could be found in a file left by
    // something else.
    const std::string probe = "sk-probe-" + UUID::random().uuidString();
    const auto error = credentialErrorOf([&] { store.setSecret(probe, "provider.openAI"); });
    ASSERT_TRUE(error);
    // The exception text may end up in logs or on screen, so it must not repeat the secret.
    EXPECT_EQ(std::string(error->what()).find(probe), std::string::npos);
    // Covers the persistent and the per-session place where a fallback file could land. Both
    // variables must be set by the environment that runs the test, or the ASSERT stops it.
    for (const char *folder : {"HOME", "XDG_RUNTIME_DIR"}) {
        const char *path = std::getenv(folder);
        ASSERT_NE(path, nullptr) << folder;
        EXPECT_TRUE(keyring::filesContaining(path, probe).empty()) << folder;
    }
}

} // namespace keychainUnavailableTests
} // namespace
} // namespace zorva::core
