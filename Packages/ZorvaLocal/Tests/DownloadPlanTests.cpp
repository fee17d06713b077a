/*
 * These tests cover how a download plan is made from a catalog card, how two plans are compared by
 * their files, and how a plan is written to and read from JSON. The first test follows one card
 * through the source policies, the second changes a plan piece by piece to see what its
 * fingerprint notices, and the last checks which gaps in the JSON are tolerated and which are
 * refused.
 */
#include "CatalogCards.hpp"
#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadPlan.hpp"

#include <gtest/gtest.h>

namespace zorva::local {
namespace {
namespace downloadPlanTests {

using testing::sha;
using testing::validCard;

TEST(DownloadPlanTest, FromACardUnderEachPolicy) {
    LocalModelCard card = validCard("tiny");
    // The length is right for a SHA-256 digest but the letters are upper case. The other digest is
    // well formed, so the plan keeps one check for this file after dropping the first.
    card.files[0].sha256 = std::string(64, 'A');
    card.files[0].gitBlobSHA1 = std::string(40, 'b');
    card.redistributable = true;
    card.baseURL = "https://mirror.example/tiny/";
    const ModelSourceSettings settings{"mirror.example", "https://hub.test/"};

    const DownloadPlan hub =
        DownloadPlan::fromCard(card, ModelSourcePolicy::mirrorThenHub, settings);
    EXPECT_EQ(hub.id, "tiny");
    ASSERT_EQ(hub.files.size(), 2u);
    EXPECT_EQ(hub.files[0].sha256, std::nullopt) << "an upper-case digest is dropped";
    EXPECT_EQ(hub.files[0].gitBlobSHA1, std::string(40, 'b'));
    EXPECT_EQ(hub.files[1].sha256, sha('2'));
    // The order matters here: the mirror comes first and the hub second, matching the policy. The
    // hub address is the configured base, the repository, "resolve" and the 40-character revision,
    // closed by a slash so that file paths can be appended.
    ASSERT_EQ(hub.sources.size(), 2u);
    EXPECT_EQ(hub.sources[0].string(), "https://mirror.example/tiny/");
    EXPECT_EQ(hub.sources[1].string(),
              "https://hub.test/maker/tiny/resolve/" + std::string(40, 'a') + "/");
    EXPECT_EQ(hub.card, card);
    // The sum of the two file sizes, 10 and 1000.
    EXPECT_EQ(hub.totalBytes(), 1010);

    const DownloadPlan mirror =
        DownloadPlan::fromCard(card, ModelSourcePolicy::mirrorOnly, settings);
    ASSERT_EQ(mirror.sources.size(), 1u);
    EXPECT_EQ(mirror.sources[0].string(), "https://mirror.example/tiny/");
    // A card that may not be redistributed loses its mirror, and this policy has no other source,
    // so the plan is left with an empty list instead of an error.
    card.redistributable = false;
    EXPECT_TRUE(
        DownloadPlan::fromCard(card, ModelSourcePolicy::mirrorOnly, settings).sources.empty());
}

TEST(DownloadPlanTest, FingerprintIgnoresOrderIdentitySourcesAndCard) {
    DownloadPlan plan = DownloadPlan::fromCard(validCard("tiny"), ModelSourcePolicy::mirrorThenHub);
    // Each entry is path, size, SHA-256 and git digest, joined by bars. These files have no git
    // digest, which is why the entries end in a bar.
    const std::vector<std::string> expected{"config.json|10|" + sha('1') + "|",
                                            "model.safetensors|1000|" + sha('2') + "|"};
    EXPECT_EQ(plan.fingerprint(), expected);
    DownloadPlan other = plan;
    // After the swap the first file is the weights, so the size change further down turns 1000
    // into 1001. That single byte must be enough to change the fingerprint.
    std::swap(other.files[0], other.files[1]);
    other.id = "renamed";
    other.sources.clear();
    other.card.reset();
    EXPECT_EQ(other.fingerprint(), expected);
    other.files[0].size += 1;
    EXPECT_NE(other.fingerprint(), expected);
    EXPECT_TRUE(DownloadPlan{}.fingerprint().empty());
    EXPECT_EQ(DownloadPlan{}.totalBytes(), 0);
}

TEST(DownloadPlanTest, JSONRoundTripAndReading) {
    const DownloadPlan plan =
        DownloadPlan::fromCard(validCard("tiny"), ModelSourcePolicy::mirrorThenHub);
    const core::JSONValue json = plan.toJSON();
    EXPECT_EQ(json["card"]->objectValue() != nullptr, true);
    // A missing digest leaves its key out altogether instead of writing null.
    EXPECT_EQ((*json["files"])[std::int64_t{0}]->objectValue()->count("gitBlobSHA1"), 0u);
    EXPECT_EQ(DownloadPlan::fromJSON(json), plan);

    DownloadPlan bare = plan;
    bare.card.reset();
    EXPECT_FALSE(bare.toJSON()["card"]);
    EXPECT_EQ(DownloadPlan::fromJSON(bare.toJSON()), bare);

    auto text = [](std::string_view s) { return *core::JSONValue::parse(s); };
    // Reading is more lenient than writing: null counts as absent for the digest and the card, and
    // unknown keys are skipped at both levels.
    const DownloadPlan read = DownloadPlan::fromJSON(
        text(R"({"id":"x","files":[{"path":"a","size":1,"sha256":null,"extra":1}],)"
             R"("sources":["https://h/"],"card":null,"other":true})"));
    EXPECT_EQ(read.files[0].sha256, std::nullopt);
    EXPECT_FALSE(read.card);
    // A source that does not parse as an address is refused, and so is a plan without its list of
    // files.
    EXPECT_THROW(
        (void)DownloadPlan::fromJSON(text(R"({"id":"x","files":[],"sources":["not a url"]})")),
        core::DecodingError);
    EXPECT_THROW((void)DownloadPlan::fromJSON(text(R"({"id":"x","sources":[]})")),
                 core::DecodingError);
}

} // namespace downloadPlanTests
} // namespace
} // namespace zorva::local
