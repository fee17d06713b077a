/*
 * Checks how catalog files are read, written and merged. Decoding is all or nothing: a fault
 * anywhere in the text raises a CatalogError, which refusal() catches so that its message can be
 * compared. The origin is given by the caller, not by the file, and decides how far a card's
 * status is believed and whether a merge may replace its files. The cards come from shared helpers
 * and are altered one field at a time.
 */
#include "CatalogCards.hpp"
#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaLocal/ModelCatalog/CatalogError.hpp"
#include "ZorvaLocal/ModelCatalog/ModelCatalog.hpp"

#include <gtest/gtest.h>

namespace zorva::local {
namespace {
namespace modelCatalogFileTests {

using Origin = ModelCatalog::Origin;
using testing::catalogFileText;
using testing::sha;
using testing::validCard;

// Returns the error that decoding raises; an exception of another type passes through and fails
// the test. If the data is accepted, the failure is recorded and a dummy error returned, so that a
// loop over cases can go on. The message shows 80 characters because one input is over the size
// limit.
CatalogError refusal(std::string_view data) {
    try {
        (void)ModelCatalog::decode(data, Origin::bundled);
    } catch (const CatalogError &error) {
        return error;
    }
    ADD_FAILURE() << "accepted: " << data.substr(0, 80);
    return CatalogError::unreadable("accepted");
}

TEST(ModelCatalogFileTest, RefusesTheWholeFileForAnyFault) {
    LocalModelCard bad = validCard("bad");
    bad.revision = "short";
    // Some cases also fix the order of the checks. The schema 2 file has broken models and no
    // date, yet only its schema is reported. The oversized one is all spaces, which is not JSON,
    // yet its size is reported. In "invalid card" one good card does not save the file.
    const struct {
        std::string name;
        std::string data;
        std::string description;
    } cases[] = {
        {"not JSON", "nope",
         "The model catalog could not be read: The data is not valid JSON. "
         "at the top level"},
        {"no schema", "{}",
         "The model catalog could not be read: missing \u201Cschema\u201D at "
         "the top level"},
        {"schema 2 with broken models", R"({"schema":2,"models":7})",
         "The model catalog uses schema 2, which this version does not understand."},
        {"date only", catalogFileText({}, "2026-03-01"),
         "The model catalog could not be read: generatedAt is not an ISO 8601 date"},
        {"no zone", catalogFileText({}, "2026-03-01T10:00:00"),
         "The model catalog could not be read: generatedAt is not an ISO 8601 date"},
        {"invalid card", catalogFileText({validCard("ok"), bad}),
         "The catalog entry \u201Cbad\u201D is invalid: the revision is not a full commit hash"},
        {"duplicate", catalogFileText({validCard("twice"), validCard("twice")}),
         "The catalog lists \u201Ctwice\u201D twice."},
        {"too large", std::string(ModelCatalog::maxFileBytes + 1, ' '),
         "The model catalog could not be read: the file is larger than 4 MB"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(refusal(c.data).errorDescription(), c.description) << c.name;
    }
    const std::string missingModels = R"({"schema":1,"generatedAt":"2026-03-01T10:00:00Z"})";
    EXPECT_EQ(refusal(missingModels).errorDescription(),
              "The model catalog could not be read: missing \u201Cmodels\u201D at the top level");
}

TEST(ModelCatalogFileTest, ReadsWithTheGivenOriginAndRoundTrips) {
    std::string data =
        catalogFileText({validCard("a"), validCard("b")}, "2026-03-01T10:00:00.750+02:00");
    // A file padded to exactly the limit is still read.
    data.append(ModelCatalog::maxFileBytes - data.size(), ' ');
    const ModelCatalog catalog = ModelCatalog::decode(data, Origin::bundled);
    ASSERT_EQ(catalog.entries().size(), 2u);
    EXPECT_EQ(catalog.entries()[1].origin, Origin::bundled);
    EXPECT_EQ(catalog.models()[0], validCard("a"));
    EXPECT_EQ(catalog.card("b"), validCard("b"));
    EXPECT_FALSE(catalog.card("c"));

    const std::string written = catalog.encoded();
    EXPECT_NE(written.find('\n'), std::string::npos);
    // Finding the address as it stands shows that slashes are written without a backslash.
    EXPECT_NE(written.find("https://example.com/license"), std::string::npos);
    // Read back with a different origin, to show that it follows the argument and not what the
    // first decoding used.
    const ModelCatalog back = ModelCatalog::decode(written, Origin::bundledRefreshed);
    EXPECT_EQ(back.models(), catalog.models());
    // 10:00 at +02:00 is 08:00 UTC; the .750 is not written out.
    EXPECT_EQ(core::dates::iso8601(back.generatedAt()), "2026-03-01T08:00:00Z");
    EXPECT_EQ(back.entries()[0].origin, Origin::bundledRefreshed);
    EXPECT_TRUE(ModelCatalog::decode(catalogFileText({}), Origin::bundled).entries().empty());
}

TEST(ModelCatalogFileTest, OnlineCardsWithoutARecordAreExperimental) {
    LocalModelCard noted = validCard("noted");
    noted.statusNote = "Own note.";
    LocalModelCard measured = validCard("measured");
    measured.verified = VerifiedRecord{"d", "m", "Linux", "6.8", 10, 0, {}, {}};
    const std::string data = catalogFileText({validCard("plain"), noted, measured});

    // "plain" has no record, so its claim to be verified is lowered and a note added. "noted"
    // keeps the note it came with, and "measured" stays verified thanks to its record. The same
    // text read as bundled is left unchanged.
    const ModelCatalog online = ModelCatalog::decode(data, Origin::onlineCatalog);
    EXPECT_EQ(online.entries()[0].card.status, ModelStatus::experimental);
    EXPECT_EQ(online.entries()[0].card.statusNote, "Listed online without a verification record.");
    EXPECT_EQ(online.entries()[1].card.statusNote, "Own note.");
    EXPECT_EQ(online.entries()[2].card.status, ModelStatus::verified);
    EXPECT_EQ(ModelCatalog::decode(data, Origin::bundled).entries()[0].card.status,
              ModelStatus::verified);
}

TEST(ModelCatalogFileTest, MergeKeepsShippedContentAndAppendsNewCards) {
    const core::Date early{std::chrono::seconds(1'700'000'000)};
    const core::Date late{std::chrono::seconds(1'800'000'000)};
    LocalModelCard renamed = validCard("same");
    renamed.displayName = "Renamed";
    LocalModelCard changed = validCard("changed");
    changed.files[1].sha256 = sha('9');
    const ModelCatalog shipped(late, {{validCard("same"), Origin::bundled},
                                      {validCard("changed"), Origin::bundled},
                                      {validCard("cached"), Origin::onlineCatalog},
                                      {validCard("untouched"), Origin::bundled}});
    LocalModelCard cachedChange = validCard("cached");
    cachedChange.files[1].sha256 = sha('8');
    const ModelCatalog online(early, {{renamed, Origin::onlineCatalog},
                                      {changed, Origin::onlineCatalog},
                                      {cachedChange, Origin::onlineCatalog},
                                      {validCard("new"), Origin::bundled}});

    // One case per shipped card. "same" has equal files, so its new name is taken and it becomes
    // bundledRefreshed. "changed" has another hash, so the shipped card stays and the online one
    // is rejected. "cached" came from online itself and may be replaced, hash and all. "untouched"
    // is not listed online and stays. "new" goes to the end, which makes five.
    const ModelCatalog::Merge merge = shipped.merging(online);
    const auto &entries = merge.catalog.entries();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].card.displayName, "Renamed");
    EXPECT_EQ(entries[0].origin, Origin::bundledRefreshed);
    EXPECT_EQ(entries[1].card, validCard("changed"));
    EXPECT_EQ(entries[1].origin, Origin::bundled);
    EXPECT_EQ(entries[2].card, cachedChange);
    EXPECT_EQ(entries[3].card, validCard("untouched"));
    EXPECT_EQ(entries[4].card.id, "new");
    // The card was marked bundled in the online catalog; merging sets the origin anew, so it
    // cannot pass for shipped content.
    EXPECT_EQ(entries[4].origin, Origin::onlineCatalog);
    ASSERT_EQ(merge.rejected.size(), 1u);
    EXPECT_EQ(merge.rejected[0].id, "changed");
    EXPECT_EQ(merge.rejected[0].reason,
              "The online catalog lists different files or hashes than the version included with "
              "the app; the included version is kept.");
    // The online catalog is older here, and merging it does not move the date back.
    EXPECT_EQ(merge.catalog.generatedAt(), late);

    // With nothing shipped to compare against, even "changed" is accepted.
    const ModelCatalog::Merge fresh = ModelCatalog().merging(online);
    EXPECT_TRUE(fresh.rejected.empty());
    EXPECT_TRUE(
        std::all_of(fresh.catalog.entries().begin(), fresh.catalog.entries().end(),
                    [](const auto &entry) { return entry.origin == Origin::onlineCatalog; }));
    EXPECT_EQ(fresh.catalog.generatedAt(), early);
}

TEST(ModelCatalogFileTest, DescribeAndLabels) {
    EXPECT_EQ(label(Origin::bundled), "Included with the app");
    EXPECT_EQ(label(Origin::bundledRefreshed), "Included with the app");
    EXPECT_EQ(label(Origin::onlineCatalog), "From the online catalog");
    // Raw values are matched with their exact case, so a capital makes the name unknown.
    EXPECT_EQ(core::fromRawValue<Origin>("Bundled"), std::nullopt);
    EXPECT_EQ(ModelCatalog::describe(std::runtime_error("plain")), "plain");
    const std::string wrongType = R"({"schema":1,"generatedAt":5,"models":[]})";
    // A wrong type must be reported with the place where it was found, not just as unreadable
    // data.
    EXPECT_NE(refusal(wrongType).errorDescription().find(" at generatedAt"), std::string::npos);
}

} // namespace modelCatalogFileTests
} // namespace
} // namespace zorva::local
