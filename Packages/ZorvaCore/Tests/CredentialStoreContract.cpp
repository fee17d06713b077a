/*
 * Holds the test cases that a credential store has to pass, whichever store the test parameter
 * makes. The fixture builds a store before a case and TearDown empties it afterwards. The cases
 * cover trimming, refusal of blank secrets, replacement, removal, the order of the account list
 * and use from several threads. Secrets are checked through holds, which yields a plain bool, so a
 * failed check has no key to print.
 */
#include "CredentialStoreContract.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace zorva::core::tests {

// Clearing the accounts matters for a store whose entries outlive the object, since the next case
// expects to start empty. TearDown also runs when SetUp failed to make a store, hence the null
// check.
void CredentialStoreContract::TearDown() {
    if (store == nullptr) {
        return;
    }
    for (const std::string &account : store->accounts()) {
        store->removeSecret(account);
    }
}

namespace {
namespace credentialStoreContract {

TEST_P(CredentialStoreContract, StoresTheSecretTrimmedAtBothEnds) {
    // Trimming covers Unicode spaces such as U+00A0, U+2003, U+3000 and U+2028 as well as ASCII
    // ones, and leaves the two inner spaces alone. The last case has multi-byte characters at its
    // end, which trimming must not cut into.
    const struct {
        const char *stored;
        const char *read;
    } cases[] = {
        {" sk-live-1\n", "sk-live-1"},
        {"\t\r\nsk-live-2 \u00A0\u2003", "sk-live-2"},
        {"\u3000inner  space\u2028", "inner  space"},
        {"clé-🔑", "clé-🔑"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        store->setSecret(cases[i].stored, "provider.openAI");
        EXPECT_TRUE(holds(*store, "provider.openAI", cases[i].read)) << "case " << i;
    }
}

TEST_P(CredentialStoreContract, RefusesAnEmptySecretAndKeepsTheEarlierOne) {
    store->setSecret("sk-earlier", "provider.anthropic");
    // These strings are empty once trimmed, so the check has to come after the trimming.
    for (const char *blank : {"", "   ", "\n\t \r\n", "\u00A0\u2003"}) {
        const auto error =
            credentialErrorOf([&] { store->setSecret(blank, "provider.anthropic"); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), CredentialError::Case::empty);
        EXPECT_EQ(error->errorDescription(), "The key is empty.");
    }
    EXPECT_TRUE(holds(*store, "provider.anthropic", "sk-earlier"));

    // A refused first secret must not leave an account behind, neither readable nor listed.
    EXPECT_THROW(store->setSecret(" ", "provider.google"), CredentialError);
    EXPECT_FALSE(store->secret("provider.google").has_value());
    EXPECT_TRUE(store->accounts() == std::vector<std::string>{"provider.anthropic"});
}

TEST_P(CredentialStoreContract, SettingAgainReplacesTheOneEntry) {
    store->setSecret("sk-first", "endpoint.Local-LLM");
    store->setSecret("sk-second", "endpoint.Local-LLM");
    EXPECT_TRUE(holds(*store, "endpoint.Local-LLM", "sk-second"));
    EXPECT_EQ(store->accounts(), std::vector<std::string>{"endpoint.Local-LLM"});
    // Account names keep their letter case: a differently cased name is another account.
    EXPECT_FALSE(store->secret("endpoint.local-llm").has_value());
}

TEST_P(CredentialStoreContract, MissingAccountsReadAsNothingAndRemoveQuietly) {
    EXPECT_FALSE(store->secret("provider.mistral").has_value());
    EXPECT_NO_THROW(store->removeSecret("provider.mistral"));
    EXPECT_TRUE(store->accounts().empty());

    store->setSecret("sk-gone-soon", "provider.mistral");
    store->setSecret("sk-stays", "provider.xAI");
    store->removeSecret("provider.mistral");
    EXPECT_FALSE(store->secret("provider.mistral").has_value());
    // Removing an account a second time is as quiet as removing one that was never set, and the
    // other account stays.
    EXPECT_NO_THROW(store->removeSecret("provider.mistral"));
    EXPECT_TRUE(holds(*store, "provider.xAI", "sk-stays"));
    EXPECT_EQ(store->accounts(), std::vector<std::string>{"provider.xAI"});
}

TEST_P(CredentialStoreContract, ListsAccountsSortedByPlainComparison) {
    for (const char *account : {"search.tavily", "provider.openAI", "endpoint.b", "endpoint.B",
                                "provider.anthropic", "endpoint.a"}) {
        store->setSecret(std::string("sk-") + account, account);
    }
    // Plain comparison goes by character code, so "endpoint.B" comes before "endpoint.a" ('B' is
    // 66, 'a' is 97). An order that ignores letter case would fail here.
    EXPECT_EQ(store->accounts(),
              (std::vector<std::string>{"endpoint.B", "endpoint.a", "endpoint.b",
                                        "provider.anthropic", "provider.openAI", "search.tavily"}));
}

TEST_P(CredentialStoreContract, ServesSeveralThreadsAtOnce) {
    constexpr int threads = 4;
    const int rounds = GetParam().rounds;
    // One slot per thread: the workers write to different elements, so the counts need no lock.
    std::vector<int> mismatches(threads, 0);
    {
        // The threads join when this vector is destroyed at the end of the block, so the checks
        // below run after the last write.
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            // t is captured by value because the loop changes it while the workers run; the rest
            // is shared by reference and outlives them.
            workers.emplace_back([&, t] {
                const std::string own = "endpoint.worker-" + std::to_string(t);
                for (int r = 0; r < rounds; ++r) {
                    const std::string secret = "sk-" + std::to_string(t) + "-" + std::to_string(r);
                    store->setSecret(" " + secret + "\n", own);
                    if (!holds(*store, own, secret)) {
                        ++mismatches[t];
                    }
                    store->setSecret(secret, "provider.shared");
                    (void)store->accounts();
                }
                // Adds and removes an account while other threads list and write theirs. None of
                // these names may show up in the final list.
                store->setSecret("sk-temporary", own + ".temporary");
                store->removeSecret(own + ".temporary");
            });
        }
    }
    EXPECT_EQ(mismatches, std::vector<int>(threads, 0));

    std::vector<std::string> expected{"provider.shared"};
    for (int t = 0; t < threads; ++t) {
        const std::string own = "endpoint.worker-" + std::to_string(t);
        expected.push_back(own);
        EXPECT_TRUE(
            holds(*store, own, "sk-" + std::to_string(t) + "-" + std::to_string(rounds - 1)))
            << own;
    }
    // "provider.shared" was put in first but sorts after the "endpoint." names, and accounts()
    // returns a sorted list.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(store->accounts(), expected);

    // The shared account holds the last value one of the threads wrote, whole.
    const std::optional<std::string> shared = store->secret("provider.shared");
    ASSERT_TRUE(shared.has_value());
    bool known = false;
    // A thread's writes to the shared account follow its rounds, so the last write overall is some
    // thread's final one. With 200 rounds that leaves "sk-0-199" to "sk-3-199"; an earlier round
    // or a mix of two values matches none of them.
    for (int t = 0; t < threads; ++t) {
        known = known || *shared == "sk-" + std::to_string(t) + "-" + std::to_string(rounds - 1);
    }
    EXPECT_TRUE(known);
}

} // namespace credentialStoreContract
} // namespace
} // namespace zorva::core::tests
