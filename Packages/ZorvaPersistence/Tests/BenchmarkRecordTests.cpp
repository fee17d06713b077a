/*
 * Round-trips benchmark rows through the database and checks the JSON form of the record, storage
 * usage and deletion result types. Rows go in through records::insert and come back through
 * records::find, while raw SQL on the same table shows what was really stored. cloudProbe and
 * onDevice supply the two extremes, a row with several optional values absent and one with them
 * all present, and the tests change copies of these. Tests that need a database make their own
 * TemporaryStore, so the identifier "B1" can be reused freely.
 */
#include "TemporaryStore.hpp"
#include "ZorvaPersistence/Records/BenchmarkRecord.hpp"
#include "ZorvaPersistence/Records/DeletionResult.hpp"
#include "ZorvaPersistence/Records/StorageUsage.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace zorva::persistence {
namespace {
namespace benchmarkRecordTests {

using testing::at;
using testing::TemporaryStore;

// The arguments are positional: the revision, both token counts and peak memory are absent, while
// the two timing values are set. The half second in the time makes a round trip fail if it is cut
// to whole seconds.
BenchmarkRecord cloudProbe(std::string id) {
    return BenchmarkRecord(std::move(id), core::ModelRef(core::ProviderKind::openAI, "gpt-4o"),
                           "Desktop", "Linux 6.1", std::nullopt, false, 0.42, 88.5, std::nullopt,
                           std::nullopt, std::nullopt, "nominal", at(710'000'000.5), "");
}

// Every optional value is present, so each column can be read back with real content. The
// corruption test also starts from this row, which leaves the one altered column as the cause of a
// failure.
BenchmarkRecord onDevice(std::string id) {
    return BenchmarkRecord(std::move(id), core::ModelRef(core::ProviderKind::mlx, "qwen-0.5b"),
                           "Desktop", "Linux 6.1", "abc123", true, 1.5, 31.25, 512, 128,
                           1'073'741'824, "fair", at(710'000'100), "v1;prefill=900");
}

TEST(BenchmarkRecord, CloudRowStoresNullsAndAnEmptyNote) {
    TemporaryStore t;
    auto custom = cloudProbe("B2");
    // Only this model has an endpoint identifier, the third argument, and it appears below as an
    // extra key in the stored JSON.
    custom.model = core::ModelRef(core::ProviderKind::custom, "llama", "E7");
    t.store.write([&](Database &db) {
        records::insert(db, cloudProbe("B1"));
        records::insert(db, custom);
    });
    t.store.read([&](Database &db) {
        db.forEachRow("SELECT modelRevision IS NULL, promptTokens IS NULL, outputTokens IS NULL,"
                      " peakMemoryBytes IS NULL, notes IS NULL, notes, model, isColdStart,"
                      " typeof(createdAt) FROM benchmark ORDER BY id",
                      {}, [](const Row &row) {
                          // The first four columns are IS NULL tests, where 1 means the value was
                          // stored as NULL.
                          for (int i = 0; i < 4; ++i) {
                              EXPECT_EQ(row.get<std::int64_t>(i), 1) << row.columnName(i);
                          }
                          // The note is an empty string and must not turn into NULL: the test
                          // gives 0 and the next column reads back as "".
                          EXPECT_EQ(row.get<std::int64_t>(4), 0);
                          EXPECT_EQ(row.get<std::string>(5), "");
                          EXPECT_EQ(row.get<std::int64_t>(7), 0);
                          // SQLite records a type with each value, so this shows the time is held
                          // as a floating-point number and not as text.
                          EXPECT_EQ(row.get<std::string>(8), "real");
                      });
        const auto models = db.fetchColumn<std::string>("SELECT model FROM benchmark ORDER BY id");
        // The keys come out in alphabetical order, and an absent endpointID is left out instead of
        // being written as null.
        EXPECT_EQ(models, (std::vector<std::string>{
                              R"({"modelID":"gpt-4o","provider":"openAI"})",
                              R"({"endpointID":"E7","modelID":"llama","provider":"custom"})"}));
        EXPECT_EQ(records::find<BenchmarkRecord>(db, "B1"), cloudProbe("B1"));
        EXPECT_EQ(records::find<BenchmarkRecord>(db, "B2"), custom);
    });
}

TEST(BenchmarkRecord, OnDeviceRowReadsBackEqualAndRemoves) {
    TemporaryStore t;
    t.store.write([&](Database &db) { records::insert(db, onDevice("B1")); });
    EXPECT_EQ(t.store.read([](Database &db) { return records::find<BenchmarkRecord>(db, "B1"); }),
              onDevice("B1"));
    // A second plain insert of the same identifier is refused and changes nothing.
    auto changed = onDevice("B1");
    changed.notes = "other";
    EXPECT_THROW(t.store.write([&](Database &db) { records::insert(db, changed); }), SQLiteError);
    // remove reports whether a row was there: true for the first call, false once the row is gone.
    EXPECT_TRUE(
        t.store.write([](Database &db) { return records::remove<BenchmarkRecord>(db, "B1"); }));
    EXPECT_FALSE(
        t.store.write([](Database &db) { return records::remove<BenchmarkRecord>(db, "B1"); }));
}

TEST(BenchmarkRecord, RowsOfTheWrongShapeFailTheRead) {
    // Each entry is a SET clause with one defect: text that is not JSON, JSON without a provider,
    // text for a number, a fraction for a whole number, and NULL for a required value.
    const char *corruptions[] = {
        "model = 'openAI|gpt-4o'", "model = '{\"modelID\":\"m\"}'", "tokensPerSecond = 'fast'",
        "promptTokens = 1.5",      "thermalState = NULL",
    };
    for (const char *corruption : corruptions) {
        TemporaryStore t;
        t.store.write([&](Database &db) {
            records::insert(db, onDevice("B1"));
            // CREATE TABLE AS copies columns and rows but no constraints, so the update can store
            // values whatever the real table forbids. 1.5 stays a fraction because SQLite will not
            // convert it to an integer with loss.
            db.execute("CREATE TABLE loose AS SELECT * FROM benchmark");
            db.execute(std::string("UPDATE loose SET ") + corruption);
        });
        t.store.read([&](Database &db) {
            EXPECT_THROW((void)records::fetchAll<BenchmarkRecord>(db, "SELECT * FROM loose"),
                         core::DecodingError)
                << corruption;
        });
    }
    // A missing column fails too.
    TemporaryStore t;
    t.store.read([](Database &db) {
        EXPECT_THROW(
            (void)records::fetchOne<BenchmarkRecord>(db, "SELECT 'B' AS id, 'x' AS deviceModel"),
            core::DecodingError);
    });
}

TEST(BenchmarkRecord, EveryFieldCountsForEqualityAndTheCodedForm) {
    auto other = onDevice("B1");
    other.notes = "v1;prefill=901";
    EXPECT_NE(other, onDevice("B1"));
    const std::hash<BenchmarkRecord> hash;
    EXPECT_NE(hash(other), hash(onDevice("B1")));
    EXPECT_EQ(hash(onDevice("B1")), hash(onDevice("B1")));
    other = onDevice("B1");
    // A change inside the nested model must also make two records unequal.
    other.model.endpointID = "E1";
    EXPECT_NE(other, onDevice("B1"));

    const auto json = core::encode(cloudProbe("B1"));
    // Absent values get no key at all. The record has 14 values, four are absent here, and so 10
    // keys remain; the empty note still counts as one of them.
    EXPECT_FALSE(json.objectValue()->contains("modelRevision"));
    EXPECT_EQ(json.objectValue()->size(), 10u);
    EXPECT_EQ(core::decode<BenchmarkRecord>(json), cloudProbe("B1"));
    EXPECT_EQ(BenchmarkRecord::databaseTableName, "benchmark");
}

TEST(StorageUsage, TotalCodedFormAndOverflow) {
    // 1048576 + 2097152 = 3145728. The third number is a count of files and takes no part in the
    // total.
    const StorageUsage usage{1'048'576, 2'097'152, 3};
    EXPECT_EQ(usage.totalBytes(), 3'145'728);
    EXPECT_EQ(StorageUsage{}.totalBytes(), 0);
    EXPECT_EQ(core::encode(usage).serialized(),
              R"({"attachmentBytes":2097152,"attachmentFileCount":3,"databaseBytes":1048576})");
    EXPECT_EQ(core::decode<StorageUsage>(core::encode(usage)), usage);
    for (const char *key : {"databaseBytes", "attachmentBytes", "attachmentFileCount"}) {
        // A fresh copy in each round means exactly one key is missing at a time; a missing key is
        // an error and does not default to zero.
        auto object = *core::encode(usage).objectValue();
        object.erase(key);
        EXPECT_THROW((void)core::decode<StorageUsage>(core::JSONValue(object)), core::DecodingError)
            << key;
    }
    // The largest 64-bit value plus one cannot be represented, so the total throws instead of
    // giving a wrong number.
    const StorageUsage huge{std::numeric_limits<std::int64_t>::max(), 1, 1};
    EXPECT_THROW((void)huge.totalBytes(), std::overflow_error);
    EXPECT_NE(usage, (StorageUsage{1'048'576, 2'097'152, 4}));
}

TEST(DeletionResult, NothingDeletedIsZeroAndBothKeysAreRequired) {
    EXPECT_EQ(DeletionResult{}, (DeletionResult{0, 0}));
    const DeletionResult result{3, 4096};
    EXPECT_EQ(core::encode(result).serialized(), R"({"bytesFreed":4096,"rowsDeleted":3})");
    EXPECT_EQ(core::decode<DeletionResult>(core::encode(result)), result);
    // This object lacks bytesFreed, and decoding must refuse it.
    EXPECT_THROW(
        (void)core::decode<DeletionResult>(*core::JSONValue::parse(R"({"rowsDeleted":3})")),
        core::DecodingError);
    EXPECT_NE(std::hash<DeletionResult>{}(result), std::hash<DeletionResult>{}(DeletionResult{}));
}

} // namespace benchmarkRecordTests
} // namespace
} // namespace zorva::persistence
