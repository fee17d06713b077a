/*
 * Checks how C++ structs become SQLite rows through the records functions, and how the same
 * structs become JSON through core::encode and core::decode. SampleRecord names its table and
 * lists its columns in fields(), and both forms are driven by that one list. The Records fixture
 * must create the matching table before a test can insert. Tests then write through m_queue,
 * sometimes damage the stored row with plain SQL, and check what reading gives back: an equal
 * record, a DecodingError with its path, or a row left out.
 */
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaPersistence/SQLite/DatabaseQueue.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

namespace zorva::persistence {
namespace {

enum class Mood { calm, busy };

} // namespace
} // namespace zorva::persistence

// A template of zorva::core can only be specialized from a namespace that encloses it, so
// zorva::persistence closes above and reopens below.
template <>
struct zorva::core::EnumTraits<zorva::persistence::Mood> {
    // These strings are the stored form: Mood::busy is written as "busy", and a text missing from
    // the list, such as 'sleepy', fails to decode.
    static constexpr std::array<std::pair<zorva::persistence::Mood, std::string_view>, 2> cases{{
        {zorva::persistence::Mood::calm, "calm"},
        {zorva::persistence::Mood::busy, "busy"},
    }};
};

namespace zorva::persistence {
namespace {

// A nested value with a date of its own.
struct Stamp {
    std::string note;
    core::Date at;

    // The names become the JSON keys. Their order here does not decide the output order: the
    // stored text has "at" before "note".
    static constexpr auto fields() {
        return std::tuple{field("note", &Stamp::note), field("at", &Stamp::at)};
    }
    friend bool operator==(const Stamp &, const Stamp &) = default;
};

// A record over a table named like one of the store's, with a column of every kind.
struct SampleRecord {
    std::string id;
    core::Date createdAt;
    bool pinned = false;
    // An empty optional becomes SQL NULL in the row and a missing key in the JSON form.
    std::optional<std::int64_t> cap;
    double score = 0;
    Mood mood = Mood::calm;
    core::ModelRef model{core::ProviderKind::openAI, ""};
    std::optional<Stamp> stamp;
    std::vector<std::string> tags;
    std::optional<Blob> data;
    std::optional<core::JSONValue> extra;

    static constexpr ZorvaTable databaseTable = ZorvaTable::memory;
    // Each name has to match a column in the fixture's CREATE TABLE and also serves as the JSON
    // key. A member added without an entry here would be lost on a round trip and make the
    // equality checks fail once it holds a non-default value.
    static constexpr auto fields() {
        return std::tuple{
            field("id", &SampleRecord::id),         field("createdAt", &SampleRecord::createdAt),
            field("pinned", &SampleRecord::pinned), field("cap", &SampleRecord::cap),
            field("score", &SampleRecord::score),   field("mood", &SampleRecord::mood),
            field("model", &SampleRecord::model),   field("stamp", &SampleRecord::stamp),
            field("tags", &SampleRecord::tags),     field("data", &SampleRecord::data),
            field("extra", &SampleRecord::extra)};
    }
    // Compares each member exactly, dates and doubles included, so a round trip that is merely
    // close fails.
    friend bool operator==(const SampleRecord &, const SampleRecord &) = default;
};

// Stops the build here, rather than deep inside a template, if the struct no longer meets the
// concept.
static_assert(ZorvaRecord<SampleRecord>);

// GoogleTest builds a new fixture object for each test, so the queue and its table start empty
// every time and no test depends on rows from another.
class Records : public ::testing::Test {
protected:
    void SetUp() override {
        m_queue.write([](Database &db) {
            // The nullable columns are exactly the optional members: cap, stamp, data and extra.
            // The seq column is not in fields(), so SQLite numbers it and SELECT * returns one
            // column more than the record uses. UNIQUE on id is what makes a second insert of the
            // same record fail.
            db.execute("CREATE TABLE memory (seq INTEGER PRIMARY KEY AUTOINCREMENT,"
                       " id TEXT NOT NULL UNIQUE, createdAt REAL NOT NULL, pinned INTEGER NOT NULL,"
                       " cap INTEGER, score REAL NOT NULL, mood TEXT NOT NULL, model TEXT NOT NULL,"
                       " stamp TEXT, tags TEXT NOT NULL, data BLOB,"
                       " extra TEXT)");
        });
    }

    static SampleRecord full() {
        SampleRecord r;
        r.id = "A";
        // The fraction makes any rounding to whole seconds or milliseconds visible.
        r.createdAt = core::dates::fromSecondsSinceReferenceDate(760'000'000.123456);
        r.pinned = true;
        r.cap = 8000;
        r.score = 0.5;
        r.mood = Mood::busy;
        // The slash in "m/1" shows up escaped in the stored JSON, as m\/1.
        r.model = core::ModelRef(core::ProviderKind::custom, "m/1", "E1");
        r.stamp = Stamp{"n", core::dates::fromMillisecondsSince1970(1'700'000'000'123.5)};
        r.tags = {"x", "y"};
        r.data = Blob{0, 255};
        return r;
    }

    DatabaseQueue m_queue{DatabaseConfiguration{}};
};

TEST_F(Records, ColumnsFollowTheConventionsAndReadBackEqual) {
    const SampleRecord record = full();
    SampleRecord sparse;
    sparse.id = "B";
    sparse.createdAt = core::dates::fromSecondsSinceReferenceDate(0);
    m_queue.write([&](Database &db) {
        records::insert(db, record);
        records::insert(db, sparse);
    });
    m_queue.read([&](Database &db) {
        // typeof tells the storage class, which a converting read could hide. The record's own
        // date is a REAL in seconds since the reference date, unlike the date inside stamp.
        db.forEachRow("SELECT typeof(createdAt), createdAt, pinned, cap, mood, model, stamp, tags,"
                      " typeof(data) FROM memory WHERE id = 'A'",
                      {}, [](const Row &row) {
                          EXPECT_EQ(row.get<std::string>(0), "real");
                          EXPECT_DOUBLE_EQ(row.get<double>(1), 760'000'000.123456);
                          EXPECT_EQ(row.get<std::int64_t>(2), 1);
                          EXPECT_EQ(row.get<std::int64_t>(3), 8000);
                          EXPECT_EQ(row.get<std::string>(4), "busy");
                          EXPECT_EQ(row.get<std::string>(5),
                                    R"({"endpointID":"E1","modelID":"m\/1","provider":"custom"})");
                          // Dates inside nested values: milliseconds since 1970.
                          EXPECT_EQ(row.get<std::string>(6),
                                    R"({"at":1700000000123.5,"note":"n"})");
                          EXPECT_EQ(row.get<std::string>(7), R"(["x","y"])");
                          EXPECT_EQ(row.get<std::string>(8), "blob");
                      });
        // The empty members must be real NULLs, not the text "null" or an empty blob.
        EXPECT_EQ(*db.fetchValue<std::int64_t>(
                      "SELECT COUNT(*) FROM memory WHERE id = 'B' AND cap IS NULL AND stamp IS NULL"
                      " AND data IS NULL"),
                  1);
        EXPECT_EQ(records::find<SampleRecord>(db, "A"), record);
        EXPECT_EQ(records::find<SampleRecord>(db, "B"), sparse);
        EXPECT_EQ(records::find<SampleRecord>(db, "C"), std::nullopt);
        EXPECT_EQ(
            records::fetchAll<SampleRecord>(db, "SELECT * FROM memory ORDER BY id DESC").size(),
            2u);
    });
}

TEST_F(Records, ReadingIsStrict) {
    m_queue.write([&](Database &db) { records::insert(db, full()); });
    struct Case {
        const char *damage;
        const char *path;
    };
    // The path names the innermost value that failed: "stamp.at" for a nested field, "tags.0" for
    // the first array element. A model that is not JSON, or that lacks its provider, is reported
    // at the column itself.
    const Case cases[] = {
        {"UPDATE memory SET mood = 'sleepy'", "mood"},
        {"UPDATE memory SET model = 'not json'", "model"},
        {"UPDATE memory SET model = '{\"modelID\":\"m\"}'", "model"},
        {"UPDATE memory SET stamp = '{\"note\":\"n\",\"at\":\"soon\"}'", "stamp.at"},
        {"UPDATE memory SET pinned = 'yes'", "pinned"},
        {"UPDATE memory SET tags = '[1]'", "tags.0"},
    };
    for (const auto &c : cases) {
        // Starting again from an intact row keeps each case to a single kind of damage.
        m_queue.write([&](Database &db) {
            db.execute("DELETE FROM memory");
            records::insert(db, full());
            db.execute(c.damage);
        });
        try {
            (void)m_queue.read([](Database &db) { return records::find<SampleRecord>(db, "A"); });
            // Records a failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "read a damaged row: " << c.damage;
        } catch (const core::DecodingError &error) {
            EXPECT_EQ(error.codingPath(), c.path) << c.damage;
        }
    }
    // A column the record needs but the query leaves out.
    EXPECT_THROW((void)m_queue.read([](Database &db) {
        return records::fetchAll<SampleRecord>(db, "SELECT id FROM memory");
    }),
                 core::DecodingError);
}

TEST_F(Records, ReadableFetchLeavesOutRowsThatDoNotDecode) {
    const auto fetch = [&](const std::string &sql) {
        return m_queue.read(
            [&](Database &db) { return records::fetchReadable<SampleRecord>(db, sql); });
    };
    const auto ids = [](const std::vector<SampleRecord> &rows) {
        std::vector<std::string> out;
        for (const auto &row : rows) {
            out.push_back(row.id);
        }
        return out;
    };
    EXPECT_TRUE(fetch("SELECT * FROM memory").empty());
    m_queue.write([](Database &db) {
        for (const char *id : {"A", "B", "C"}) {
            SampleRecord r = full();
            r.id = id;
            records::insert(db, r);
        }
        // Only B becomes unreadable; A and C stay as inserted.
        db.execute("UPDATE memory SET mood = 'sleepy' WHERE id = 'B'");
    });
    EXPECT_EQ(ids(fetch("SELECT * FROM memory ORDER BY id")), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(ids(fetch("SELECT * FROM memory ORDER BY id DESC")),
              (std::vector<std::string>{"C", "A"}));
    // The limit counts the damaged row; no later row takes its place.
    EXPECT_EQ(ids(fetch("SELECT * FROM memory ORDER BY id LIMIT 2")),
              (std::vector<std::string>{"A"}));
    // Every row lacks required columns here, so all are skipped, where fetchAll throws for the
    // same query.
    EXPECT_TRUE(fetch("SELECT id FROM memory").empty());
    m_queue.write([](Database &db) { db.execute("UPDATE memory SET tags = 'x'"); });
    EXPECT_TRUE(fetch("SELECT * FROM memory").empty());
    // The statement's own failures are not hidden.
    EXPECT_THROW((void)fetch("SELECT * FROM nowhere"), SQLiteError);
    EXPECT_THROW((void)fetch("SELECT * FROM memory WHERE"), SQLiteError);
}

TEST_F(Records, UpdateRemoveAndRefusedWrites) {
    SampleRecord record = full();
    m_queue.write([&](Database &db) { records::insert(db, record); });
    EXPECT_THROW(m_queue.write([&](Database &db) { records::insert(db, record); }), SQLiteError);

    // Clearing stamp and cap shows that an update writes NULL over old values instead of skipping
    // absent members.
    record.stamp.reset();
    record.cap.reset();
    record.score = 2;
    m_queue.write([&](Database &db) { records::updateByID(db, record); });
    EXPECT_EQ(m_queue.read([](Database &db) { return records::find<SampleRecord>(db, "A"); }),
              record);

    // An update that matches no row is an error, not a silent no-op.
    SampleRecord missing = record;
    missing.id = "Z";
    try {
        m_queue.write([&](Database &db) { records::updateByID(db, missing); });
        ADD_FAILURE() << "updated a missing row";
    } catch (const ZorvaStoreError &error) {
        EXPECT_EQ(error, ZorvaStoreError::notFound("This item"));
    }

    // A nested value JSON cannot hold fails the write; nothing is stored.
    SampleRecord infinite = full();
    infinite.id = "I";
    infinite.extra = core::JSONValue::object({{"x", std::numeric_limits<double>::infinity()}});
    try {
        m_queue.write([&](Database &db) { records::insert(db, infinite); });
        ADD_FAILURE() << "stored a non-finite number";
    } catch (const JSONEncodingError &error) {
        EXPECT_EQ(error.codingPath(), "extra.x");
    }
    EXPECT_FALSE(m_queue.read([](Database &db) { return records::find<SampleRecord>(db, "I"); }));

    // The result tells whether a row was deleted, so the second call for the same id gives false.
    EXPECT_EQ(m_queue.write([](Database &db) { return records::remove<SampleRecord>(db, "A"); }),
              true);
    EXPECT_EQ(m_queue.write([](Database &db) { return records::remove<SampleRecord>(db, "A"); }),
              false);
}

TEST_F(Records, JSONFormHasOneKeyPerFieldAndLeavesAbsentOnesOut) {
    SampleRecord sparse;
    sparse.id = "B";
    sparse.createdAt = core::dates::fromSecondsSinceReferenceDate(1);
    const core::CodingOptions iso{core::DateEncoding::iso8601};
    const auto json = core::encode(sparse, iso);
    // One second after the reference date is 2001-01-01T00:00:01Z. Keys come out sorted, the four
    // empty optionals are missing, and the empty tags array is kept because it is not optional.
    EXPECT_EQ(
        json.serialized(),
        R"({"createdAt":"2001-01-01T00:00:01Z","id":"B","model":{"modelID":"","provider":"openAI"},)"
        R"("mood":"calm","pinned":false,"score":0,"tags":[]})");
    // Decoding needs the same date options as encoding; the missing keys turn back into empty
    // optionals.
    EXPECT_EQ(core::decode<SampleRecord>(json, iso), sparse);
    const SampleRecord record = full();
    EXPECT_EQ(core::decode<SampleRecord>(core::encode(record)), record);
}

} // namespace
} // namespace zorva::persistence
