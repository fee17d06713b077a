/*
 * Covers the account names, the error type and the in-memory credential store, then runs the
 * shared store contract against that store. Account names are a prefix plus the provider's stored
 * name or the endpoint identifier. Errors are told apart by case and status together, which
 * equality, hashing and the descriptions all have to respect.
 */
#include "CredentialStoreContract.hpp"
#include "ZorvaCore/Credentials/CredentialAccount.hpp"
#include "ZorvaCore/Credentials/CredentialError.hpp"
#include "ZorvaCore/Credentials/InMemoryCredentialStore.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <unordered_set>

namespace zorva::core {
namespace {
namespace credentialTests {

using tests::CredentialStoreContract;

TEST(CredentialAccount, NamesProviderAndEndpointKeys) {
    EXPECT_EQ(CredentialAccount::provider(ProviderKind::openAI), "provider.openAI");
    EXPECT_EQ(CredentialAccount::provider(ProviderKind::anthropic), "provider.anthropic");
    EXPECT_EQ(CredentialAccount::provider(ProviderKind::google), "provider.google");
    EXPECT_EQ(CredentialAccount::provider(ProviderKind::appleFoundation),
              "provider.appleFoundation");
    // The identifier is appended as it stands: letter case, hyphens and underscores are kept.
    EXPECT_EQ(CredentialAccount::endpoint("Home-Server_2"), "endpoint.Home-Server_2");
    EXPECT_EQ(CredentialAccount::endpoint("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"),
              "endpoint.E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

    // One account per kind, custom and on-device kinds included.
    std::set<std::string> accounts;
    // The set drops duplicates, so equal sizes mean that no two kinds share an account.
    for (const ProviderKind kind : allCases<ProviderKind>()) {
        accounts.insert(CredentialAccount::provider(kind));
    }
    EXPECT_EQ(accounts.size(), allCases<ProviderKind>().size());
}

TEST(CredentialError, DescribesEachCaseInASentence) {
    // A status of 0 is still printed as a status, and the smallest 32-bit value is written out in
    // full with its sign.
    const struct {
        CredentialError error;
        const char *description;
    } cases[] = {
        {CredentialError::keychain(-25308), "The keyring refused the operation (status -25308)."},
        {CredentialError::keychain(0), "The keyring refused the operation (status 0)."},
        {CredentialError::keychain(42), "The keyring refused the operation (status 42)."},
        {CredentialError::keychain(std::numeric_limits<std::int32_t>::min()),
         "The keyring refused the operation (status -2147483648)."},
        {CredentialError::empty(), "The key is empty."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.description);
        EXPECT_STREQ(c.error.what(), c.description);
    }
    EXPECT_EQ(CredentialError::keychain(-25308).status(), -25308);
    EXPECT_EQ(CredentialError::keychain(-25308).errorCase(), CredentialError::Case::keychain);
    // An empty-key error reports status 0, the same as keychain(0), so the status alone does not
    // tell the two apart.
    EXPECT_EQ(CredentialError::empty().status(), 0);
}

TEST(CredentialError, EqualWhenCaseAndStatusAreEqual) {
    EXPECT_EQ(CredentialError::keychain(-25300), CredentialError::keychain(-25300));
    EXPECT_EQ(CredentialError::empty(), CredentialError::empty());
    EXPECT_NE(CredentialError::keychain(-25300), CredentialError::keychain(-25308));
    // Same status, other case.
    EXPECT_NE(CredentialError::keychain(0), CredentialError::empty());

    // Five values go in and four remain: the repeated -25300 collapses, while keychain(0) and
    // empty() both stay despite their equal status.
    const std::unordered_set<CredentialError> set{
        CredentialError::keychain(-25300), CredentialError::keychain(-25300),
        CredentialError::keychain(-25308), CredentialError::keychain(0), CredentialError::empty()};
    EXPECT_EQ(set.size(), 4u);
    EXPECT_EQ(set.count(CredentialError::keychain(-25308)), 1u);
}

TEST(InMemoryCredentialStore, KeepsInitialEntriesAsGiven) {
    // Initial entries skip the trimming and the blank check that setSecret applies, so the spaces
    // and even an empty secret are kept.
    InMemoryCredentialStore store({{"provider.openAI", " sk-untrimmed\n"}, {"search.tavily", ""}});
    EXPECT_TRUE(tests::holds(store, "provider.openAI", " sk-untrimmed\n"));
    EXPECT_TRUE(tests::holds(store, "search.tavily", ""));
    EXPECT_EQ(store.accounts(), (std::vector<std::string>{"provider.openAI", "search.tavily"}));

    // Replacing an initial entry goes through setSecret and is trimmed like any other.
    store.setSecret(" sk-later\n", "provider.openAI");
    EXPECT_TRUE(tests::holds(store, "provider.openAI", "sk-later"));
}

// Runs the contract's cases with a new in-memory store for each, as SetUp calls the maker. The
// cases are defined in another source file, so the test program has to link it too. The 200 is the
// number of rounds per thread in the concurrency case.
INSTANTIATE_TEST_SUITE_P(InMemory, CredentialStoreContract,
                         ::testing::Values(tests::StoreMaker{
                             "InMemory", [] { return std::make_unique<InMemoryCredentialStore>(); },
                             200}),
                         tests::storeName);

} // namespace credentialTests
} // namespace
} // namespace zorva::core
