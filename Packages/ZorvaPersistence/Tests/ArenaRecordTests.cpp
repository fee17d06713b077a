/*
 * Checks how arena entries are labelled, stored, listed, given a winner and finished, mostly
 * against a real SQLite store. The first two tests work on records in memory; the later ones share
 * the ArenaRows fixture. There, rows go in through records::insert or createArenaSession, are
 * changed by the arena functions or raw SQL, and are read back with records::find or arenaEntries
 * to be compared as whole records. An entry names its session by sessionID, so the session has to
 * be stored first.
 */
#include "FileStore.hpp"
#include "ZorvaPersistence/Arena/ArenaStore.hpp"
#include "ZorvaPersistence/Records/ArenaEntryRecord.hpp"
#include "ZorvaPersistence/Records/ArenaSessionRecord.hpp"
#include "ZorvaPersistence/Records/UsageRecord.hpp"
#include "ZorvaPersistence/SQLite/SQLiteError.hpp"
#include "ZorvaPersistence/Support/DBJSON.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace zorva::persistence {
namespace {
namespace arenaRecordTests {

using testing::at;
using testing::FileStore;

// The three models differ in provider, so a mix-up between rows shows in the comparisons. The
// custom one also carries "E1", which the finishing test expects back as the usage row's
// endpointID.
const core::ModelRef gptModel(core::ProviderKind::openAI, "gpt-4o");
const core::ModelRef claudeModel(core::ProviderKind::anthropic, "claude");
const core::ModelRef local(core::ProviderKind::custom, "llama", "E1");

// Leaves the other fields at their defaults, so the label under test can come from revealOrder
// alone.
ArenaEntryRecord entryWithRevealOrder(std::int64_t revealOrder) {
    ArenaEntryRecord entry;
    entry.revealOrder = revealOrder;
    return entry;
}

TEST(ArenaEntryRecordTest, BlindLabelDependsOnTheRevealOrderAlone) {
    // Orders 0 to 25 give the letters A to Z; from 26 on the label shows the order plus one, so 26
    // becomes "Model 27". Negative orders are treated as 0. The largest int64 must give a number
    // one above what int64 can hold, so the addition may not be done in that type, where it would
    // overflow.
    const std::vector<std::pair<std::int64_t, std::string>> cases{
        {0, "Model A"},
        {1, "Model B"},
        {25, "Model Z"},
        {26, "Model 27"},
        {27, "Model 28"},
        {99, "Model 100"},
        {-1, "Model A"},
        {std::numeric_limits<std::int64_t>::min(), "Model A"},
        {std::numeric_limits<std::int64_t>::max(), "Model 9223372036854775808"},
    };
    for (const auto &[order, label] : cases) {
        EXPECT_EQ(entryWithRevealOrder(order).blindLabel(), label) << order;
    }
    // Ordinal and model change while the label has to stay "Model B": a label that followed either
    // of them would give away the competitor in a blind session.
    ArenaEntryRecord other = entryWithRevealOrder(1);
    other.ordinal = 7;
    other.model = claudeModel;
    EXPECT_EQ(other.blindLabel(), "Model B");
}

TEST(ArenaEntryRecordTest, StatusNamesAndEqualityOverEveryField) {
    // Raw names have to match exactly. A near miss such as "completed" or a capital letter gives
    // nullopt rather than some default, which is what allows a read to reject a damaged status.
    EXPECT_EQ(core::fromRawValue<ArenaEntryStatus>("complete"), ArenaEntryStatus::complete);
    EXPECT_EQ(core::fromRawValue<ArenaEntryStatus>("completed"), std::nullopt);
    EXPECT_EQ(core::fromRawValue<ArenaEntryStatus>("Pending"), std::nullopt);
    // b differs from a in text alone, c in stopReason alone. Four items go into the set and the
    // repeated a collapses, which leaves 3; this needs equality and hash to agree on equal
    // records.
    ArenaEntryRecord a;
    a.id = "E";
    ArenaEntryRecord b = a;
    b.text = "different";
    EXPECT_NE(a, b);
    ArenaEntryRecord c = a;
    c.stopReason = core::StopReason::endOfTurn;
    const std::unordered_set<ArenaEntryRecord> set{a, b, c, a};
    EXPECT_EQ(set.size(), 3U);
    // The raw SQL in the tests below spells these table names out, so renaming a table means
    // changing those statements too.
    EXPECT_EQ(ArenaSessionRecord::databaseTableName, "arenaSession");
    EXPECT_EQ(ArenaEntryRecord::databaseTableName, "arenaEntry");
}

// GoogleTest constructs the fixture anew for each TEST_F, so every test starts on its own store
// and no rows or counts carry over.
class ArenaRows : public ::testing::Test {
protected:
    // Builds the record in memory only. A test has to insert it before an entry that names its id,
    // or that entry's insert fails.
    ArenaSessionRecord session(std::string id = "S") {
        ArenaSessionRecord s;
        s.id = std::move(id);
        s.prompt = "Hi";
        s.createdAt = at(10);
        return s;
    }

    FileStore m;
};

TEST_F(ArenaRows, AbsentOptionalsAreNullAndReadBackEqual) {
    const ArenaSessionRecord s = session();
    ArenaEntryRecord e;
    e.id = "E";
    e.sessionID = "S";
    e.model = gptModel;
    e.createdAt = at(10);
    m.store.write([&](Database &db) {
        records::insert(db, s);
        records::insert(db, e);
    });
    // quote() turns a database NULL into the text NULL. Without it, a single NULL operand would
    // make the whole || expression NULL. Nine absent columns therefore read as the word nine times
    // over, while an empty string stored by mistake would show up as two quote marks.
    EXPECT_EQ(m.text("SELECT quote(templateID) FROM arenaSession"), "NULL");
    EXPECT_EQ(m.text("SELECT quote(reportedModel) || quote(servedBy) || quote(usage) ||"
                     " quote(timeToFirstToken) || quote(totalTime) || quote(tokensPerSecond) ||"
                     " quote(cost) || quote(error) || quote(stopReason) FROM arenaEntry"),
              "NULLNULLNULLNULLNULLNULLNULLNULLNULL");
    // The model is stored as JSON text with its keys in alphabetical order and no key for the part
    // it lacks. The status is stored by name and isWinner as 0, so the three columns join to the
    // JSON followed by pending0.
    EXPECT_EQ(m.text("SELECT model || status || isWinner FROM arenaEntry"),
              R"({"modelID":"gpt-4o","provider":"openAI"}pending0)");
    EXPECT_EQ(core::encode(s)["templateID"], nullptr);
    m.store.read([&](Database &db) {
        EXPECT_EQ(records::find<ArenaSessionRecord>(db, "S"), s);
        EXPECT_EQ(records::find<ArenaEntryRecord>(db, "E"), e);
    });
}

TEST_F(ArenaRows, EveryFieldSurvivesAWriteAndARead) {
    ArenaSessionRecord s = session();
    s.title = "Shoot-out";
    s.system = "Be brief.";
    s.parameters.temperature = 0.5;
    s.parameters.stop = {"END"};
    s.blind = true;
    s.templateID = "T";
    ArenaEntryRecord e;
    e.id = "E";
    e.sessionID = "S";
    // Ordinal 2 and revealOrder 1 differ on purpose, as do the three speed figures further down:
    // two columns swapped in the mapping would then break the equality check.
    e.ordinal = 2;
    e.model = local;
    e.reportedModel = "llama-3";
    e.servedBy = "box";
    e.text = "Hello / there";
    e.status = ArenaEntryStatus::failed;
    // The fourth figure is absent between figures that are set, so a codec that turned absence
    // into zero would fail the comparison.
    e.usage = core::TokenUsage(10, 20, 3, std::nullopt, 4, 0.01);
    e.timeToFirstToken = 0.25;
    e.totalTime = 1.5;
    e.tokensPerSecond = 16;
    e.cost = core::CostEstimate{0.002, core::CostEstimate::Basis::estimatedFromUsage, "2025-01"};
    e.error = core::ZorvaError::cancelled();
    e.stopReason = core::StopReason::error;
    e.isWinner = true;
    e.revealOrder = 1;
    // The fraction has to survive as well; a time cut to whole numbers on its way to the column
    // would not read back equal.
    e.createdAt = at(10.5);
    m.store.write([&](Database &db) {
        records::insert(db, s);
        records::insert(db, e);
    });
    m.store.read([&](Database &db) {
        EXPECT_EQ(records::find<ArenaSessionRecord>(db, "S"), s);
        EXPECT_EQ(records::find<ArenaEntryRecord>(db, "E"), e);
    });
    // Both enums are stored by name rather than by number: "error" is the stop reason, "failed"
    // the status.
    EXPECT_EQ(m.text("SELECT stopReason || status FROM arenaEntry"), "errorfailed");
}

TEST_F(ArenaRows, UnreadableRowsAreLeftOutAndUnwritableValuesStoreNothing) {
    m.store.write([&](Database &db) { records::insert(db, session()); });
    ArenaEntryRecord e;
    e.id = "E";
    e.sessionID = "S";
    // JSON has no way to write infinity, so encoding the usage throws. The count of 0 afterwards
    // shows that no half-filled row stays behind.
    e.usage = core::TokenUsage();
    e.usage->reportedCostUSD = std::numeric_limits<double>::infinity();
    EXPECT_THROW(m.store.write([&](Database &db) { records::insert(db, e); }), JSONEncodingError);
    EXPECT_EQ(m.count("arenaEntry"), 0);

    e.usage.reset();
    // The entry can be encoded again, but no session has this id, so the failure now comes from
    // SQLite and has a different type from the one above.
    e.sessionID = "nowhere";
    EXPECT_THROW(m.store.write([&](Database &db) { records::insert(db, e); }), SQLiteError);
    e.sessionID = "S";
    m.store.write([&](Database &db) { records::insert(db, e); });
    // The same id a second time is an error: insert does not replace the row that is already
    // there.
    EXPECT_THROW(m.store.write([&](Database &db) { records::insert(db, e); }), SQLiteError);

    // A damaged entry fails its own read and is left out of the session's list.
    ArenaEntryRecord sound = e;
    // The copy needs an id of its own because "E" is taken. It stays intact through the loop and
    // is what the list must still return while E is damaged.
    sound.id = "F";
    sound.ordinal = 1;
    sound.revealOrder = 1;
    m.store.write([&](Database &db) { records::insert(db, sound); });
    // SQLite accepts each of these values and the decoder does not: an unknown status, an unknown
    // stop reason, model text that is not JSON, and a cost object holding nothing but an amount.
    const std::vector<std::string> corruptions{
        "UPDATE arenaEntry SET status = 'completed' WHERE id = 'E'",
        "UPDATE arenaEntry SET stopReason = 'done' WHERE id = 'E'",
        "UPDATE arenaEntry SET model = 'openAI|gpt' WHERE id = 'E'",
        "UPDATE arenaEntry SET cost = '{\"amountUSD\":1}' WHERE id = 'E'",
    };
    for (const auto &sql : corruptions) {
        m.store.write([&](Database &db) { db.execute(sql); });
        EXPECT_THROW((void)m.store.read(
                         [](Database &db) { return records::find<ArenaEntryRecord>(db, "E"); }),
                     core::DecodingError)
            << sql;
        EXPECT_EQ(arenaEntries(m.store, "S"), std::vector{sound}) << sql;
        // E is deleted and inserted afresh so that each corruption is tested by itself. Otherwise
        // the bad status from the first round would keep failing the read and hide the later
        // cases.
        m.store.write([&](Database &db) {
            db.execute("DELETE FROM arenaEntry WHERE id = 'E'");
            records::insert(db, e);
        });
    }
    // There is no WHERE clause, so both rows are damaged, and the list comes back empty instead of
    // throwing.
    m.store.write([](Database &db) { db.execute("UPDATE arenaEntry SET status = 'done'"); });
    EXPECT_TRUE(arenaEntries(m.store, "S").empty());
}

TEST_F(ArenaRows, CreatingASessionKeepsOrHidesTheCompetitorOrder) {
    // gptModel is passed twice: duplicates stay separate entries, so three competitors give three.
    // With Blind::no the reveal order equals the ordinal, which is the position in this list.
    const auto open = createArenaSession(m.store, "Open", "Hi", "", {}, Blind::no, std::nullopt,
                                         {gptModel, claudeModel, gptModel}, at(20));
    EXPECT_FALSE(open.session.blind);
    EXPECT_EQ(open.session.createdAt, at(20));
    ASSERT_EQ(open.entries.size(), 3U);
    for (std::size_t i = 0; i < open.entries.size(); ++i) {
        const auto &entry = open.entries[i];
        EXPECT_EQ(entry.ordinal, static_cast<std::int64_t>(i));
        EXPECT_EQ(entry.revealOrder, entry.ordinal);
        EXPECT_EQ(entry.status, ArenaEntryStatus::pending);
        EXPECT_EQ(entry.text, "");
        EXPECT_FALSE(entry.isWinner);
        EXPECT_EQ(entry.usage, std::nullopt);
        EXPECT_EQ(entry.createdAt, at(20));
        EXPECT_EQ(entry.sessionID, open.session.id);
    }
    EXPECT_EQ(open.entries[1].model, claudeModel);
    // The returned entries must match the stored ones in content and order, so a caller can go on
    // with them without reading again.
    EXPECT_EQ(arenaEntries(m.store, open.session.id), open.entries);

    const std::vector<core::ModelRef> many(12, gptModel);
    const auto blind =
        createArenaSession(m.store, "Blind", "Hi", "", {}, Blind::yes, "T", many, at(21));
    EXPECT_TRUE(blind.session.blind);
    EXPECT_EQ(blind.session.templateID, "T");
    // A blind reveal order may be any permutation, so the test cannot expect particular values.
    // Once sorted, the twelve must be exactly 0 to 11, with no gap or duplicate, while the
    // ordinals still follow the input.
    std::vector<std::int64_t> orders;
    for (std::size_t i = 0; i < blind.entries.size(); ++i) {
        EXPECT_EQ(blind.entries[i].ordinal, static_cast<std::int64_t>(i));
        orders.push_back(blind.entries[i].revealOrder);
    }
    std::sort(orders.begin(), orders.end());
    for (std::size_t i = 0; i < orders.size(); ++i) {
        EXPECT_EQ(orders[i], static_cast<std::int64_t>(i));
    }
    // The list follows revealOrder, not ordinal, so position and letter go together: 0 is "Model
    // A" and 11 is "Model L". Twelve entries stay below the 26 that have letters, which keeps 'A'
    // + i valid.
    const auto listed = arenaEntries(m.store, blind.session.id);
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].revealOrder, static_cast<std::int64_t>(i));
        EXPECT_EQ(listed[i].blindLabel(), std::string("Model ") + static_cast<char>('A' + i));
    }

    // A session without competitors is stored all the same, which makes three with the two above.
    const auto empty =
        createArenaSession(m.store, "", "Hi", "", {}, Blind::yes, std::nullopt, {}, at(22));
    EXPECT_TRUE(empty.entries.empty());
    EXPECT_EQ(m.count("arenaSession"), 3);
    EXPECT_TRUE(arenaEntries(m.store, "unknown").empty());
}

TEST_F(ArenaRows, OneWinnerAtMostPerSession) {
    const auto first = createArenaSession(m.store, "", "Hi", "", {}, Blind::no, std::nullopt,
                                          {gptModel, claudeModel}, at(1));
    const auto second =
        createArenaSession(m.store, "", "Hi", "", {}, Blind::no, std::nullopt, {gptModel}, at(2));
    // The second session gets its winner first, so that the last check can show that none of the
    // calls for the first session cleared it.
    setArenaWinner(m.store, second.session.id, second.entries[0].id);
    // The flags come in list order, which for these non-blind sessions is the order in which the
    // competitors were passed.
    const auto winners = [&](const std::string &session) {
        std::vector<bool> out;
        for (const auto &entry : arenaEntries(m.store, session)) {
            out.push_back(entry.isWinner);
        }
        return out;
    };
    setArenaWinner(m.store, first.session.id, first.entries[0].id);
    EXPECT_EQ(winners(first.session.id), (std::vector{true, false}));
    setArenaWinner(m.store, first.session.id, first.entries[1].id);
    EXPECT_EQ(winners(first.session.id), (std::vector{false, true}));
    // This id belongs to an entry of the other session. The call does not throw; it clears the
    // first session's winner and marks none of its entries.
    setArenaWinner(m.store, first.session.id, second.entries[0].id);
    EXPECT_EQ(winners(first.session.id), (std::vector{false, false}));
    // The previous call left no winner, so one is set again; otherwise clearing with nullopt would
    // prove nothing.
    setArenaWinner(m.store, first.session.id, first.entries[1].id);
    setArenaWinner(m.store, first.session.id, std::nullopt);
    EXPECT_EQ(winners(first.session.id), (std::vector{false, false}));
    EXPECT_EQ(winners(second.session.id), (std::vector{true})); // never touched
}

TEST_F(ArenaRows, FinishingWritesTheEntryAndItsUsageWhenAsked) {
    const auto created = createArenaSession(m.store, "", "Hi", "", {}, Blind::no, std::nullopt,
                                            {local, gptModel}, at(1));
    // Queries the table again on each call, so every check sees the state after the latest finish.
    const auto usageRows = [&] {
        return m.store.read([](Database &db) {
            return records::fetchAll<UsageRecord>(db, "SELECT * FROM usage ORDER BY id");
        });
    };

    ArenaEntryRecord withUsage = created.entries[0];
    withUsage.status = ArenaEntryStatus::complete;
    withUsage.text = "Answer";
    withUsage.usage = core::TokenUsage(10, 20, 3, 4, 5);
    finishArenaEntry(m.store, withUsage, RecordUsage::yes, at(9));
    auto rows = usageRows();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].origin, UsageOrigin::arena);
    // The usage row points to the session rather than to the entry, and its endpoint comes from
    // the entry's model.
    EXPECT_EQ(rows[0].originID, created.session.id);
    EXPECT_EQ(rows[0].endpointID, "E1");
    EXPECT_EQ(rows[0].inputTokens, 10);
    EXPECT_EQ(rows[0].reasoningTokens, 5);
    // The entry has usage but no cost. The row must say so with an absent amount and the basis
    // unavailable, not with a cost of 0.
    EXPECT_EQ(rows[0].costUSD, std::nullopt);
    EXPECT_EQ(rows[0].costBasis, core::CostEstimate::Basis::unavailable);
    // The usage row is dated by the time passed to finishArenaEntry, 9, and not by the entry's
    // createdAt, which is 1.
    EXPECT_EQ(rows[0].date, at(9));
    EXPECT_EQ(arenaEntries(m.store, created.session.id).at(0), withUsage);

    // Without usage and cost, or when not asked, only the entry is written.
    ArenaEntryRecord bare = created.entries[1];
    // On the first call both usage and cost are absent, so even RecordUsage::yes adds nothing. On
    // the second a cost is present, and there it is the flag that is tested. The count stays at 1.
    bare.status = ArenaEntryStatus::stopped;
    finishArenaEntry(m.store, bare, RecordUsage::yes, at(10));
    bare.cost = core::CostEstimate{0.5, core::CostEstimate::Basis::reportedByProvider, {}};
    finishArenaEntry(m.store, bare, RecordUsage::no, at(11));
    EXPECT_EQ(usageRows().size(), 1U);
    EXPECT_EQ(arenaEntries(m.store, created.session.id).at(1), bare);

    // An entry whose row is gone fails and adds no usage row.
    m.store.write(
        [&](Database &db) { (void)records::remove<ArenaSessionRecord>(db, created.session.id); });
    // Removing the session took its entries along, so withUsage now describes a row that no longer
    // exists.
    EXPECT_EQ(m.count("arenaEntry"), 0);
    // EXPECT_THROW checks the type alone; the try block allows the error's value to be compared
    // too. FAIL() reports the case where nothing is thrown.
    try {
        finishArenaEntry(m.store, withUsage, RecordUsage::yes, at(12));
        FAIL() << "a deleted entry was finished";
    } catch (const ZorvaStoreError &error) {
        EXPECT_EQ(error, ZorvaStoreError::notFound("This item"));
    }
    // withUsage earned a usage row earlier, so an unchanged count shows that the entry update and
    // the usage insert succeed or fail together.
    EXPECT_EQ(usageRows().size(), 1U); // usage rows outlive their session
}

} // namespace arenaRecordTests
} // namespace
} // namespace zorva::persistence
