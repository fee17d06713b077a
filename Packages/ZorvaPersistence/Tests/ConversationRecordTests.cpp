/*
 * Checks how a conversation record passes into a database row, into its coded JSON form and back,
 * and how records and search hits compare and hash. Two fixtures sit at opposite ends: sparse()
 * leaves the optional values out and full() fills them in. The database tests open a temporary
 * store per test or per case, change it in a write block and look at the outcome in a later block.
 * Where the stored form matters, raw columns are checked beside the decoded record, so a mistake
 * made alike in writing and reading still shows.
 */
#include "TemporaryStore.hpp"
#include "ZorvaPersistence/Records/ConversationFilter.hpp"
#include "ZorvaPersistence/Records/ConversationRecord.hpp"
#include "ZorvaPersistence/Records/ConversationSearchHit.hpp"
#include "ZorvaPersistence/Support/DBJSON.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zorva::persistence {
namespace {
namespace conversationRecordTests {

using testing::at;
using testing::TemporaryStore;

// The fourth argument, updatedAt, is absent, so the record takes createdAt for it. The seven other
// empty optionals are the ones the tests expect as NULL columns and as missing JSON keys. The
// fraction .25 is exact in binary, so the date can be compared without loss.
ConversationRecord sparse(std::string id) {
    return ConversationRecord(
        std::move(id), "", at(700'000'000.25), std::nullopt, false, false,
        core::ModelRef(core::ProviderKind::openAI, "gpt-4o"), "", core::GenerationParameters{},
        std::nullopt, core::TruncationStrategy::dropOldest, true, std::nullopt, std::nullopt,
        std::nullopt, std::nullopt, std::nullopt, std::nullopt, true);
}

// The four flags have the opposite values from sparse(), so a flag that came back as a constant
// would fail one of the two round trips. The two dates differ, which tells a kept updatedAt from
// one copied from createdAt.
ConversationRecord full() {
    core::GenerationParameters parameters;
    parameters.temperature = 0.7;
    parameters.stop = {"END"};
    core::RoutingPreferences routing;
    routing.providerOrder = {"groq"};
    routing.denyDataCollection = true;
    const core::ContextSummary summary(
        "Earlier turns.", 4, "M4", core::dates::fromMillisecondsSince1970(1'730'000'000'123.25),
        core::ModelRef(core::ProviderKind::anthropic, "claude-haiku"), 1);
    return ConversationRecord("C1", "Plans", at(700'000'000.5), at(700'000'100.75), true, true,
                              core::ModelRef(core::ProviderKind::custom, "llama", "E1"),
                              "Be brief.", parameters, 8000,
                              core::TruncationStrategy::keepFirstAndRecent, false, "P1", routing,
                              "M9", "J1", core::RoutingMode::costOptimized, summary, false);
}

// Adds the preset P1 and the project J1 that full() refers to, so it runs before that record is
// inserted. The leaf M9 gets no message row, and the insert is still expected to succeed.
void insertParents(Database &db) {
    db.execute("INSERT INTO preset(id, name, system, parameters, createdAt, updatedAt)"
               " VALUES ('P1', 'p', '', '{\"stop\":[]}', 0, 0)");
    db.execute("INSERT INTO project(id, name, createdAt, updatedAt) VALUES ('J1', 'j', 0, 0)");
}

// The window is the smaller of cap and model window, raised to at least 256. The reserve is raised
// to at least 0 and is not cut to fit the window. With cap 100 and model window 128,000 the
// smaller is 100, which becomes 256, while the reserve stays 4096.
TEST(ConversationRecord, ContextBudgetTakesTheCapAndTheFloor) {
    struct Case {
        const char *name;
        std::optional<std::int64_t> cap;
        std::int64_t modelWindow;
        std::int64_t reserved;
        std::int64_t window;
        std::int64_t reservedOut;
    };
    const Case cases[] = {
        {"no cap", std::nullopt, 128'000, 4096, 128'000, 4096},
        {"cap lowers", 8000, 128'000, 4096, 8000, 4096},
        {"cap never raises", 200'000, 128'000, 4096, 128'000, 4096},
        {"cap below the floor", 100, 128'000, 4096, 256, 4096},
        {"empty model window", std::nullopt, 0, 0, 256, 0},
        {"negative model window", std::nullopt, -5, 10, 256, 10},
        {"negative reserve", std::nullopt, 32'000, -1, 32'000, 0},
    };
    for (const auto &c : cases) {
        auto record = sparse("C");
        record.contextWindowCap = c.cap;
        // Differs from the dropOldest that sparse() sets, so the last check proves that the
        // strategy comes from the record.
        record.truncationStrategy = core::TruncationStrategy::strict;
        const auto budget = record.contextBudget(c.modelWindow, c.reserved);
        EXPECT_EQ(budget.window, c.window) << c.name;
        EXPECT_EQ(budget.reservedForOutput, c.reservedOut) << c.name;
        EXPECT_EQ(budget.strategy, core::TruncationStrategy::strict) << c.name;
    }
}

TEST(ConversationRecord, AbsentUpdatedAtIsCreatedAt) {
    const auto record = sparse("C");
    EXPECT_EQ(record.updatedAt, record.createdAt);
    // If the fallback applied even when a date is given, this would be 700,000,000.5.
    EXPECT_EQ(full().updatedAt, at(700'000'100.75));
    EXPECT_EQ(ConversationRecord::databaseTableName, "conversation");
}

TEST(ConversationRecord, SparseRecordStoresNullsAndReadsBackEqual) {
    TemporaryStore t;
    const auto record = sparse("C1");
    t.store.write([&](Database &db) { records::insert(db, record); });
    t.store.read([&](Database &db) {
        // IS NULL tells a real NULL from an empty string or the JSON text null. With an empty
        // table the callback would not run and its checks would be skipped, but the find below
        // would then fail.
        db.forEachRow(
            "SELECT contextWindowCap IS NULL, presetID IS NULL, routing IS NULL,"
            " activeLeafID IS NULL, projectID IS NULL, routingMode IS NULL,"
            " contextSummary IS NULL, model, parameters, truncationStrategy, typeof(createdAt),"
            " createdAt, memoryEnabled, summarizeOlderTurns FROM conversation",
            {}, [](const Row &row) {
                for (int i = 0; i < 7; ++i) {
                    EXPECT_EQ(row.get<std::int64_t>(i), 1) << row.columnName(i);
                }
                // Compared as text, so the order of the keys counts too. The absent endpoint
                // leaves no key behind.
                EXPECT_EQ(row.get<std::string>(7), R"({"modelID":"gpt-4o","provider":"openAI"})");
                // The unset temperature is left out but the empty stop list is written, and
                // reading depends on it: a later test expects the bare object {} to be rejected.
                EXPECT_EQ(row.get<std::string>(8), R"({"stop":[]})");
                EXPECT_EQ(row.get<std::string>(9), "dropOldest");
                EXPECT_EQ(row.get<std::string>(10), "real");
                EXPECT_DOUBLE_EQ(row.get<double>(11), 700'000'000.25);
                EXPECT_EQ(row.get<std::int64_t>(12), 1);
                EXPECT_EQ(row.get<std::int64_t>(13), 1);
            });
        EXPECT_EQ(records::find<ConversationRecord>(db, "C1"), record);
        // An unknown id gives an empty result, not an exception.
        EXPECT_EQ(records::find<ConversationRecord>(db, "C2"), std::nullopt);
    });
}

TEST(ConversationRecord, FullRecordColumnsAndRoundTrip) {
    TemporaryStore t;
    const auto record = full();
    t.store.write([&](Database &db) {
        insertParents(db);
        records::insert(db, record);
    });
    t.store.read([&](Database &db) {
        db.forEachRow("SELECT model, routingMode, truncationStrategy, routing, contextSummary,"
                      " pinned, archived, memoryEnabled, summarizeOlderTurns FROM conversation",
                      {}, [&](const Row &row) {
                          EXPECT_EQ(row.get<std::string>(0),
                                    R"({"endpointID":"E1","modelID":"llama","provider":"custom"})");
                          EXPECT_EQ(row.get<std::string>(1), "costOptimized");
                          EXPECT_EQ(row.get<std::string>(2), "keepFirstAndRecent");
                          // Compared as parsed values, so key order and spacing in the column do
                          // not matter.
                          EXPECT_EQ(core::JSONValue::parse(row.get<std::string>(3)),
                                    core::encode(*record.routing));
                          // The summary's own date is milliseconds since 1970 in the column.
                          const auto summary = core::JSONValue::parse(row.get<std::string>(4));
                          // Guards the dereference below. Inside the callback a failed ASSERT
                          // leaves just the lambda, and the test goes on after forEachRow.
                          ASSERT_TRUE(summary);
                          const auto stamp = summary->objectValue()->at("createdAt").doubleValue();
                          ASSERT_TRUE(stamp);
                          // The tolerance is in milliseconds. Between 2^40 and 2^41, where this
                          // value lies, neighbouring doubles are 2^-12 or about 0.00024 apart, so
                          // 0.001 allows about four steps of rounding.
                          EXPECT_NEAR(*stamp, 1'730'000'000'123.25, 0.001);
                          EXPECT_EQ(row.get<std::int64_t>(5), 1);
                          EXPECT_EQ(row.get<std::int64_t>(6), 1);
                          EXPECT_EQ(row.get<std::int64_t>(7), 0);
                          EXPECT_EQ(row.get<std::int64_t>(8), 0);
                      });
        const auto read = records::find<ConversationRecord>(db, "C1");
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, record);
        const auto written = record.contextSummary->createdAt;
        const auto back = read->contextSummary->createdAt;
        // Here the limit is in seconds, so the date may move by up to a millisecond on its way
        // through the column.
        EXPECT_LE(std::abs(core::dates::secondsBetween(written, back)), 0.001);
    });
}

TEST(ConversationRecord, ColumnsThatDoNotDecodeFailTheRead) {
    struct Case {
        const char *column;
        const char *value;
    };
    // The values are SQL literals with their own quotes, since they are pasted into the UPDATE.
    // They cover unknown names, a name in the wrong case (dropOldest is the stored form), text
    // that is not JSON, JSON with missing keys or the wrong shape, text in a flag, and NULL in a
    // required column.
    const Case cases[] = {
        {"truncationStrategy", "'newest'"},
        {"truncationStrategy", "'DropOldest'"},
        {"routingMode", "'fast'"},
        {"model", "'openAI||gpt-4o'"},
        {"model", R"('{"modelID":"m","provider":"acme"}')"},
        {"parameters", "'{}'"},
        {"routing", "'[]'"},
        {"contextSummary", R"('{"text":"t"}')"},
        {"pinned", "'yes'"},
        {"createdAt", "NULL"},
    };
    for (const auto &c : cases) {
        // A new store per case, because the table loose is created again each time and damage from
        // one case must not reach the next.
        TemporaryStore t;
        t.store.write([&](Database &db) {
            records::insert(db, sparse("C1"));
            // A copy without constraints, so that even a NULL in a required column can be read.
            db.execute("CREATE TABLE loose AS SELECT * FROM conversation");
            db.execute(std::string("UPDATE loose SET ") + c.column + " = " + c.value);
        });
        t.store.read([&](Database &db) {
            EXPECT_THROW((void)records::fetchOne<ConversationRecord>(db, "SELECT * FROM loose"),
                         core::DecodingError)
                << c.column << " = " << c.value;
        });
    }
}

// JSON has no number for infinity, so encoding the parameters throws. The exception has to pass
// out through the write block, and the count then shows that no row was left.
TEST(ConversationRecord, NonFiniteParametersAreNotWritten) {
    TemporaryStore t;
    auto record = sparse("C1");
    record.parameters.temperature = std::numeric_limits<double>::infinity();
    EXPECT_THROW(t.store.write([&](Database &db) { records::insert(db, record); }),
                 JSONEncodingError);
    const auto count = t.store.read([](Database &db) {
        return db.fetchValue<std::int64_t>("SELECT COUNT(*) FROM conversation");
    });
    EXPECT_EQ(count, 0);
}

TEST(ConversationRecord, UpdateByIDRewritesTheRowOrReportsItMissing) {
    TemporaryStore t;
    auto record = sparse("C1");
    t.store.write([&](Database &db) { records::insert(db, record); });
    record.title = "Renamed";
    // Goes from NULL to a value, so the update has to fill a column that was empty before.
    record.routingMode = core::RoutingMode::balanced;
    t.store.write([&](Database &db) { records::updateByID(db, record); });
    EXPECT_EQ(
        t.store.read([](Database &db) { return records::find<ConversationRecord>(db, "C1"); }),
        record);
    // Caught by hand because the value of the error is compared, not just its type. An update that
    // matches no row has to throw; if it returns, FAIL ends the test.
    try {
        t.store.write([&](Database &db) { records::updateByID(db, sparse("C404")); });
        FAIL() << "updated a missing row";
    } catch (const ZorvaStoreError &error) {
        EXPECT_EQ(error, ZorvaStoreError::notFound("This item"));
    }
}

TEST(ConversationRecord, CodedFormLeavesOutAbsentFields) {
    const auto json = core::encode(sparse("C1"));
    const auto *object = json.objectValue();
    ASSERT_NE(object, nullptr);
    for (const char *absent : {"contextWindowCap", "presetID", "routing", "activeLeafID",
                               "projectID", "routingMode", "contextSummary"}) {
        EXPECT_FALSE(object->contains(absent)) << absent;
    }
    // The constructor takes 19 values and 7 are absent here, which leaves 12 keys. updatedAt is
    // among them, since it was filled from createdAt.
    EXPECT_EQ(object->size(), 12u);
    const core::CodingOptions options{core::DateEncoding::iso8601};
    auto record = full();
    // Whole seconds replace the fractions in full(), so the comparison does not depend on how many
    // fractional digits the ISO 8601 text keeps.
    record.createdAt = at(700'000'000);
    record.updatedAt = at(700'000'001);
    record.contextSummary->createdAt = at(700'000'002);
    EXPECT_EQ(core::decode<ConversationRecord>(core::encode(record, options), options), record);
    EXPECT_EQ(core::decode<ConversationRecord>(json), sparse("C1"));
}

TEST(ConversationRecord, EqualityAndHashCoverEveryField) {
    auto composed = full();
    // One code point here, and below a plain e followed by a combining accent. The two spellings
    // are canonically equivalent Unicode, so the records must be equal, and equal records must
    // have equal hashes.
    composed.title = "Caf\u00e9";
    auto decomposed = full();
    decomposed.title = "Cafe\u0301";
    EXPECT_EQ(composed, decomposed);
    const std::hash<ConversationRecord> hash;
    EXPECT_EQ(hash(composed), hash(decomposed));

    auto other = full();
    other.summarizeOlderTurns = true;
    EXPECT_NE(other, full());
    other = full();
    other.contextSummary.reset();
    EXPECT_NE(other, full());
    // Unequal values may share a hash in general; this check relies on these two fixed records not
    // colliding.
    EXPECT_NE(hash(other), hash(full()));
}

TEST(ConversationSearchHit, SharesTheConversationsIdentity) {
    // A hit by title alone has no message id and shows the title as its snippet. Both hits wrap
    // the same conversation, so they share an id yet differ as values.
    const ConversationSearchHit byTitle{full(), std::nullopt, "Plans", true};
    const ConversationSearchHit byMessage{full(), "M3", "\u2026a plan\u2026", false};
    EXPECT_EQ(byTitle.id(), "C1");
    EXPECT_EQ(byTitle.id(), byMessage.id());
    EXPECT_NE(byTitle, byMessage);
    // The extra parentheses are needed because the preprocessor would split the macro's arguments
    // at the commas inside the braces.
    EXPECT_EQ(byMessage, (ConversationSearchHit{full(), "M3", "\u2026a plan\u2026", false}));
    EXPECT_EQ(std::hash<ConversationSearchHit>{}(byTitle),
              std::hash<ConversationSearchHit>{}(
                  ConversationSearchHit{full(), std::nullopt, "Plans", true}));
    EXPECT_NE(ConversationFilter::active, ConversationFilter::all);
}

} // namespace conversationRecordTests
} // namespace
} // namespace zorva::persistence
