/*
 * Checks that pieces of held keys are replaced by bullets, first on separate mask objects and then
 * through the mask that the credential store, the redactor and the stored errors share. A key has
 * to be held before text containing it can be masked, so the last test looks at the same text
 * before and after that moment. The shared mask outlives a single test, which is why that test
 * uses keys of its own.
 */
#include "ZorvaCore/Credentials/CredentialAccount.hpp"
#include "ZorvaCore/Credentials/InMemoryCredentialStore.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Errors/KeyMask.hpp"
#include "ZorvaCore/Errors/Redactor.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zorva::core {
namespace {
namespace keyMaskTests {

const std::string bullets = "\u2022\u2022\u2022";
// A key of no vendor's shape, as a custom endpoint may have one.
const std::string key = "Qx7hTm2VbLp9ZrWc4NdYkF3sJg8AeUo6";

struct Case {
    const char *name;
    std::string text;
    std::string expected;
};

TEST(KeyMask, MasksEveryRunOfEightOrMoreCharactersOfAHeldKey) {
    KeyMask mask;
    mask.hold(key);
    // The key has 32 characters, so substr(28) is its last four. Pieces on both sides of an
    // elision count together if they follow the key's order: 3 + 5 = 8 is masked, along with the
    // marks between, as one group of bullets, while 3 + 4 = 7 stays. Separate runs each get their
    // own bullets.
    const std::vector<Case> cases{
        {"whole", "Invalid key " + key + ".", "Invalid key " + bullets + "."},
        {"its first 12 and last 4 starred", "key " + key.substr(0, 12) + "****" + key.substr(28),
         "key " + bullets},
        {"without its first 4", "Bad key: " + key.substr(4) + " (401)",
         "Bad key: " + bullets + " (401)"},
        {"cut at both ends", "x" + key.substr(5, 9) + "y", "x" + bullets + "y"},
        {"exactly 8 characters", "[" + key.substr(10, 8) + "]", "[" + bullets + "]"},
        {"7 characters stay", "[" + key.substr(10, 7) + "]", "[" + key.substr(10, 7) + "]"},
        {"4 and 4 around an ellipsis",
         "key " + key.substr(0, 4) + "\u2026" + key.substr(28) + " no", "key " + bullets + " no"},
        {"3 and 5 around bullets", key.substr(0, 3) + "\u2022\u2022\u2022\u2022" + key.substr(27),
         bullets},
        {"two and six around dots", "(" + key.substr(2, 2) + "..." + key.substr(20, 6) + ")",
         "(" + bullets + ")"},
        {"pieces out of the key's order stay", key.substr(28) + "****" + key.substr(0, 4),
         key.substr(28) + "****" + key.substr(0, 4)},
        {"3 and 4 are too few", key.substr(0, 3) + "***" + key.substr(28),
         key.substr(0, 3) + "***" + key.substr(28)},
        {"a lone dot elides nothing", key.substr(0, 4) + "." + key.substr(28),
         key.substr(0, 4) + "." + key.substr(28)},
        {"twice in one text", key.substr(0, 9) + " and " + key.substr(20),
         bullets + " and " + bullets},
        {"beside accented text", "caf\u00e9" + key.substr(3, 10) + "\u00e9t\u00e9",
         "caf\u00e9" + bullets + "\u00e9t\u00e9"},
        {"text without the key", "The model does not exist.", "The model does not exist."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(mask.mask(c.text), c.expected) << c.name;
    }
}

TEST(KeyMask, HoldsOnlyKeysLongEnoughAndNoTextOfThem) {
    KeyMask mask;
    EXPECT_TRUE(mask.empty());
    mask.hold("short12");
    // One character past the longest accepted key. Like the seven-character one before it, it is
    // ignored without an error, and the mask stays empty.
    const std::string paste(KeyMask::longestKey + 1, 'k');
    mask.hold(paste);
    EXPECT_TRUE(mask.empty());
    EXPECT_EQ(mask.mask("short12"), "short12");
    mask.hold(key);
    mask.hold(key);
    EXPECT_FALSE(mask.empty());
    // Another mask holds other hashes: what one holds says nothing of another's.
    KeyMask other;
    other.hold("a-completely-different-key-0000");
    EXPECT_EQ(other.mask(key), key);
    EXPECT_EQ(mask.mask(key), bullets);
}

TEST(KeyMask, MasksFromManyThreadsWhileKeysAreAdded) {
    KeyMask mask;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The mask is captured by reference because the threads must share it; `t` is copied
        // because the loop goes on changing it.
        threads.emplace_back([&mask, t] {
            for (int i = 0; i < 200; ++i) {
                // Thread t uses the numbers from t * 1000 to t * 1000 + 199, so all 800 keys
                // differ while sharing the same first 32 characters.
                mask.hold(key + std::to_string(t * 1000 + i));
                (void)mask.mask("text with " + key.substr(2, 12));
            }
        });
    }
    for (auto &thread : threads) {
        // Joining keeps the mask alive for as long as a thread uses it, and a std::thread
        // destroyed while still joinable would end the process.
        thread.join();
    }
    EXPECT_EQ(mask.mask(key.substr(2, 12)), bullets);
}

// The stores hold what they keep and what they read, and the redactor masks it everywhere.
TEST(KeyMask, KeysAStoreKeepsOrReadsAreMaskedByTheRedactor) {
    const std::string kept = "zv-endpoint-7Hq2Lm9XcR4tWb8N";
    const std::string read = "Rt5Yh8Kp2Wm6Qz9Bv3Nx7Lc4";
    // Nothing holds this key yet, so the text passes unchanged. That shows the bullets further
    // down come from the store and not from a general pattern.
    EXPECT_EQ(Redactor::redact("echo " + kept.substr(3)), "echo " + kept.substr(3));
    InMemoryCredentialStore store({{"read", read}});
    store.setSecret(kept, CredentialAccount::endpoint("E1"));
    EXPECT_EQ(Redactor::redact("echo " + kept.substr(3)), "echo " + bullets);
    // Passing a secret to the store's constructor does not hold it: the text is still unchanged
    // here, and is masked once secret() has returned the key.
    EXPECT_EQ(Redactor::redact("got " + read.substr(0, 12) + "****" + read.substr(20)),
              "got " + read.substr(0, 12) + "****" + read.substr(20));
    EXPECT_EQ(store.secret("read"), read);
    EXPECT_EQ(Redactor::redact("got " + read.substr(0, 12) + "****" + read.substr(20)),
              "got " + bullets);

    // A failure stored before the key was held is masked when it is read back.
    const std::string late = "Lk8Pq3Zt6Wn1Xr5Cv9Bm2Hd";
    const auto stored = ZorvaError::unauthorized("Incorrect key: " + late.substr(4)).toJSON();
    heldKeys().hold(late);
    const auto readBack = ZorvaError::fromJSON(stored);
    // fromJSON has to apply the mask itself, because the JSON was made before the key was held.
    EXPECT_EQ(readBack, ZorvaError::unauthorized("Incorrect key: " + bullets));
    EXPECT_EQ(readBack.message().find(late.substr(4)), std::string::npos);
}

} // namespace keyMaskTests
} // namespace
} // namespace zorva::core
