// Runs in a private D-Bus session with an unlocked gnome-keyring of its own (scripts/with-keyring).
#include "CredentialStoreContract.hpp"
#include "KeyringTestSupport.hpp"
#include "ZorvaCore/Credentials/KeychainCredentialStore.hpp"
#include "ZorvaCore/Support/UUID.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace zorva::core {
namespace {
namespace keychainCredentialStoreTests {

using tests::credentialErrorOf;
using tests::CredentialStoreContract;
using tests::holds;
namespace keyring = tests::keyring;

// A service of its own for every store, so that no test sees another's items.
std::string freshService() {
    return std::string(KeychainCredentialStore::applicationService) + ".test-" +
           UUID::random().uuidString();
}

// Runs the shared contract suite against the real keyring. The lambda picks a new service name at
// each call, so two stores made within a single contract test share no items either.
INSTANTIATE_TEST_SUITE_P(
    Keyring, CredentialStoreContract,
    ::testing::Values(tests::StoreMaker{
        "Keyring", [] { return std::make_unique<KeychainCredentialStore>(freshService()); }, 5}),
    tests::storeName);

// googletest builds a new fixture object for each test, so the member initializer of store gives
// each test its own random service name.
class KeychainCredentialStoreTest : public ::testing::Test {
protected:
    // Items live in the keyring and not in the store object, so they would outlast the test.
    // googletest also calls this after a failed ASSERT in the test body.
    void TearDown() override { store.removeAll(); }

    // Asks the Secret Service directly instead of the store, so a duplicate that the store might
    // hide still shows up as a second element. Extra attributes on an item do not keep it from
    // matching.
    [[nodiscard]] std::vector<keyring::Item> itemsOf(const std::string &account) const {
        return keyring::items({{"service", store.service()}, {"account", account}});
    }

    KeychainCredentialStore store{freshService()};
};

TEST_F(KeychainCredentialStoreTest, KeepsOneItemPerAccountInTheDefaultCollection) {
    store.setSecret("  sk-first-value\n", "provider.openAI");
    store.setSecret("sk-second-value", "provider.openAI");

    // The second setSecret must replace the first item, not add one beside it. The size is an
    // ASSERT because found[0] is read below.
    const auto found = itemsOf("provider.openAI");
    ASSERT_EQ(found.size(), 1u);
    const auto collection = keyring::defaultCollection();
    ASSERT_NE(collection, nullptr);
    const std::string collectionPath = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get()));
    // rfind with start position 0 can match only at the front, so this is a starts-with test. The
    // added slash keeps a collection path ending in "/login" from matching an item under
    // "/login2".
    EXPECT_EQ(found[0].path.rfind(collectionPath + "/", 0), 0u) << found[0].path;
    EXPECT_EQ(found[0].attributes.at("service"), store.service());
    EXPECT_EQ(found[0].attributes.at("account"), "provider.openAI");
    EXPECT_TRUE(holds(store, "provider.openAI", "sk-second-value"));

    // The keyring keeps the key encrypted on disk, never in the clear.
    const char *home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    // Both values are searched for, as the replaced one could linger in a file after the update.
    // The first is looked up without its surrounding blanks, so it is found whether or not it was
    // trimmed before being written.
    EXPECT_TRUE(keyring::filesContaining(home, "sk-second-value").empty());
    EXPECT_TRUE(keyring::filesContaining(home, "sk-first-value").empty());
}

TEST_F(KeychainCredentialStoreTest, ReadsAndReplacesAnItemMadeOutsideTheStore) {
    // Carries the same two attributes that itemsOf searches by; the label and creator differ from
    // the store's own items. The store must therefore find items by attributes alone.
    keyring::createItem({{"service", store.service()}, {"account", "endpoint.home"}},
                        "sk-from-elsewhere");
    EXPECT_TRUE(holds(store, "endpoint.home", "sk-from-elsewhere"));
    EXPECT_EQ(store.accounts(), std::vector<std::string>{"endpoint.home"});

    store.setSecret("sk-replaced", "endpoint.home");
    // Still one item: the store took over the foreign one instead of creating its own next to it.
    EXPECT_EQ(itemsOf("endpoint.home").size(), 1u);
    EXPECT_TRUE(holds(store, "endpoint.home", "sk-replaced"));
}

TEST_F(KeychainCredentialStoreTest, ReadsDataThatIsNotUTF8AsNothing) {
    // The explicit length of 7 covers three bytes that cannot start or form UTF-8 text here, plus
    // the four of " key".
    keyring::createItem({{"service", store.service()}, {"account", "provider.deepSeek"}},
                        std::string_view("\xff\xfe\x80 key", 7));
    // Unreadable data counts as no secret and raises no error, yet the account stays listed and
    // can be removed. Without that, such an item could not be cleared through the store.
    EXPECT_FALSE(store.secret("provider.deepSeek").has_value());
    EXPECT_EQ(store.accounts(), std::vector<std::string>{"provider.deepSeek"});
    store.removeSecret("provider.deepSeek");
    EXPECT_TRUE(itemsOf("provider.deepSeek").empty());
}

TEST_F(KeychainCredentialStoreTest, KeepsServicesApart) {
    // The fixture cleans up only its own store, so this one has to be emptied at the end of the
    // test.
    KeychainCredentialStore other(freshService());
    store.setSecret("sk-mine", "search.tavily");
    other.setSecret("sk-theirs", "search.tavily");
    // An item of the service without an account is no account, but it belongs to the service.
    keyring::createItem({{"service", store.service()}}, "sk-nameless");

    EXPECT_TRUE(holds(store, "search.tavily", "sk-mine"));
    EXPECT_TRUE(holds(other, "search.tavily", "sk-theirs"));
    EXPECT_EQ(store.accounts(), std::vector<std::string>{"search.tavily"});

    store.removeAll();
    // Searches by service alone, which also matches the item without an account. An itemsOf call
    // for the account would miss it.
    EXPECT_TRUE(keyring::items({{"service", store.service()}}).empty());
    EXPECT_TRUE(store.accounts().empty());
    // Clearing a service that holds nothing is a success, not an error.
    EXPECT_NO_THROW(store.removeAll());
    EXPECT_TRUE(holds(other, "search.tavily", "sk-theirs"));
    other.removeAll();
}

TEST_F(KeychainCredentialStoreTest, RefusesNamesThatDBusCannotCarry) {
    // This is the key that the name with the NUL byte would reach if it were cut: 15 characters,
    // then the NUL, then ".other", which makes the length of 22 given below.
    store.setSecret("sk-openai", "provider.openAI");
    // A NUL byte would cut the name short and name another account's key.
    const std::string cut("provider.openAI\0.other", 22);
    // The byte 0xff never occurs in UTF-8, and D-Bus strings must be valid UTF-8.
    const std::string invalid = "provider.\xff";
    for (const std::string &account : {cut, invalid}) {
        for (const auto &operation : std::vector<std::function<void()>>{
                 [&] { (void)store.secret(account); },
                 [&] { store.setSecret("sk-other", account); },
                 [&] { store.removeSecret(account); },
             }) {
            const auto error = credentialErrorOf(operation);
            ASSERT_TRUE(error);
            EXPECT_EQ(*error, CredentialError::keychain(keyringStatus::invalidName));
        }
    }
    // The refused calls included a write and a removal under the cut name; the original key must
    // have survived both.
    EXPECT_TRUE(holds(store, "provider.openAI", "sk-openai"));
    EXPECT_EQ(store.accounts(), std::vector<std::string>{"provider.openAI"});
}

// A keyring without a default collection has nowhere to put a new key.
class KeychainWithoutDefaultCollection : public KeychainCredentialStoreTest {
protected:
    // The order matters. The key is stored while a default collection still exists, then the
    // collection is kept for the way back, and only then is the alias removed. If the ASSERT
    // fails, googletest skips the test body but still calls TearDown.
    void SetUp() override {
        store.setSecret("sk-existing", "provider.cerebras");
        saved = keyring::defaultCollection();
        ASSERT_NE(saved, nullptr);
        keyring::setDefaultAlias(nullptr);
    }
    // The alias belongs to the keyring session, not to this test, so later tests would fail to
    // store new keys if it were not put back. saved is null when SetUp stopped early, and setting
    // a null alias would remove it.
    void TearDown() override {
        if (saved != nullptr) {
            keyring::setDefaultAlias(saved.get());
        }
        KeychainCredentialStoreTest::TearDown();
    }

    // Has to be held from before the alias is removed, since defaultCollection returns null
    // afterwards and could not supply it.
    keyring::ObjectPtr<SecretCollection> saved;
};

TEST_F(KeychainWithoutDefaultCollection, RefusesNewKeysAndServesExistingOnes) {
    ASSERT_EQ(keyring::defaultCollection(), nullptr);
    const auto error = credentialErrorOf([&] { store.setSecret("sk-new", "provider.moonshot"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, CredentialError::keychain(keyringStatus::noDefaultCollection));
    EXPECT_FALSE(store.secret("provider.moonshot").has_value());

    // An update needs no default collection, because the item already exists and lies in a
    // collection of its own. Only the creation of an item depends on the alias.
    store.setSecret("sk-updated", "provider.cerebras");
    EXPECT_TRUE(holds(store, "provider.cerebras", "sk-updated"));
    EXPECT_EQ(store.accounts(), std::vector<std::string>{"provider.cerebras"});
}

} // namespace keychainCredentialStoreTests
} // namespace
} // namespace zorva::core
