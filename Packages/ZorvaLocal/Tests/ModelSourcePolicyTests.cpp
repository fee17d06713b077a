/*
 * Checks which download addresses a model card yields under the two source policies, and how the
 * same rule narrows a whole catalogue. The card tests start from validCard, set the fields that
 * decide the outcome and pass one fixed settings value, so the expected addresses can be written
 * out in full. One table drives both the source lists and the question whether a card is on the
 * mirror, since the two must agree. The last test decodes the catalog.json of the resources
 * folder.
 */
#include "CatalogCards.hpp"
#include "TestPaths.hpp"
#include "ZorvaLocal/ModelCatalog/ModelCatalog.hpp"
#include "ZorvaLocal/ModelSourcePolicy/ModelSourcePolicy.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace zorva::local {
namespace {
namespace modelSourcePolicyTests {

using testing::validCard;

// The mirror is a bare host name, matched against the host of a card's base URL; the hub is a URL
// prefix whose closing slash lets the repository path follow directly.
const ModelSourceSettings settings{"mirror.example", "https://hub.test/"};

std::vector<std::string> texts(const std::vector<core::URL> &urls) {
    std::vector<std::string> out;
    for (const auto &url : urls) {
        out.push_back(url.string());
    }
    return out;
}

TEST(ModelSourcePolicyTest, RawTextsAndFileNames) {
    EXPECT_EQ(core::fromRawValue<ModelSourcePolicy>("mirrorOnly"), ModelSourcePolicy::mirrorOnly);
    // Raw texts are matched with their letter case, and an unknown one gives nullopt instead of a
    // default policy.
    EXPECT_EQ(core::fromRawValue<ModelSourcePolicy>("MirrorOnly"), std::nullopt);
    EXPECT_TRUE(allowsHubDiscovery(ModelSourcePolicy::mirrorThenHub));
    EXPECT_FALSE(allowsHubDiscovery(ModelSourcePolicy::mirrorOnly));
    EXPECT_EQ(catalogFileName(ModelSourcePolicy::mirrorThenHub), "catalog.json");
    EXPECT_EQ(catalogFileName(ModelSourcePolicy::mirrorOnly), "catalog-mac.json");
}

TEST(ModelSourcePolicyTest, SourcesOfACard) {
    const std::string hub = "https://hub.test/maker/m/resolve/" + std::string(40, 'a') + "/";
    // The base URL counts only for a redistributable card: "not re-hostable" has the base of the
    // first row and still gets just the hub. A fallback takes the hub's place, and one equal to
    // the base is listed once. The mirror host matches in any letter case, but a user name in
    // front of it rules the address out.
    const struct {
        const char *name;
        bool redistributable;
        std::optional<std::string> base;
        std::optional<std::string> fallback;
        std::vector<std::string> sources;
        std::vector<std::string> mirrorOnly;
    } cases[] = {
        {"mirror then hub",
         true,
         "https://mirror.example/m/",
         std::nullopt,
         {"https://mirror.example/m/", hub},
         {"https://mirror.example/m/"}},
        {"not re-hostable", false, "https://mirror.example/m/", std::nullopt, {hub}, {}},
        {"capital host",
         true,
         "https://MIRROR.example/m/",
         std::nullopt,
         {"https://MIRROR.example/m/", hub},
         {"https://MIRROR.example/m/"}},
        {"other host",
         true,
         "https://elsewhere.example/m/",
         std::nullopt,
         {"https://elsewhere.example/m/", hub},
         {}},
        {"user name",
         true,
         "https://me@mirror.example/m/",
         std::nullopt,
         {"https://me@mirror.example/m/", hub},
         {}},
        {"fallback", false, std::nullopt, "https://cdn.example/m/", {"https://cdn.example/m/"}, {}},
        {"fallback equals base",
         true,
         "https://mirror.example/m/",
         "https://mirror.example/m/",
         {"https://mirror.example/m/"},
         {"https://mirror.example/m/"}},
    };
    for (const auto &c : cases) {
        LocalModelCard card = validCard("m");
        card.redistributable = c.redistributable;
        card.baseURL = c.base;
        card.fallbackBaseURL = c.fallback;
        EXPECT_EQ(texts(sourceURLs(card, settings)), c.sources) << c.name;
        // The overload without a policy must give the same list as mirrorThenHub, so both are held
        // to one expectation.
        EXPECT_EQ(texts(sourceURLs(card, ModelSourcePolicy::mirrorThenHub, settings)), c.sources)
            << c.name;
        EXPECT_EQ(texts(sourceURLs(card, ModelSourcePolicy::mirrorOnly, settings)), c.mirrorOnly)
            << c.name;
        EXPECT_EQ(isOnOfficialMirror(card, settings), !c.mirrorOnly.empty()) << c.name;
    }
    // Without a mirror host set, nothing is on the mirror.
    LocalModelCard card = validCard("m");
    card.redistributable = true;
    card.baseURL = "https://mirror.example/m/";
    EXPECT_FALSE(isOnOfficialMirror(card));
}

TEST(ModelSourcePolicyTest, RestrictingACatalogue) {
    LocalModelCard onMirror = validCard("on");
    onMirror.redistributable = true;
    onMirror.baseURL = "https://mirror.example/on/";
    const ModelCatalog catalog(core::Date{}, {{validCard("off"), ModelCatalog::Origin::bundled},
                                              {onMirror, ModelCatalog::Origin::onlineCatalog}});
    // The wider policy leaves the catalogue equal to itself; the strict one drops "off", whose
    // card has no mirror address, and keeps the origin of the entry that stays.
    EXPECT_EQ(catalog.restricted(ModelSourcePolicy::mirrorThenHub, settings), catalog);
    const ModelCatalog narrowed = catalog.restricted(ModelSourcePolicy::mirrorOnly, settings);
    ASSERT_EQ(narrowed.entries().size(), 1u);
    EXPECT_EQ(narrowed.entries()[0].card.id, "on");
    EXPECT_EQ(narrowed.entries()[0].origin, ModelCatalog::Origin::onlineCatalog);
}

TEST(ShippedCatalogTest, IsAValidCatalogue) {
    std::ifstream in(testsupport::sourcePath(ZORVA_LOCAL_RESOURCES) / "catalog.json",
                     std::ios::binary);
    const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A file that cannot be opened reads as an empty string, so this stops the test before decode
    // would report a less telling error.
    ASSERT_FALSE(data.empty());
    const ModelCatalog shipped = ModelCatalog::decode(data, ModelCatalog::Origin::bundled);
    for (const LocalModelCard &card : shipped.models()) {
        EXPECT_EQ(card.revision.size(), 40u) << card.id;
    }
}

} // namespace modelSourcePolicyTests
} // namespace
} // namespace zorva::local
