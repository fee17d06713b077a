/*
 * Exercises the arena store functions on sessions and entries: listing, rewriting, concurrent
 * writes, renaming, deleting, damaged columns and change signals. A test creates its sessions
 * through the fixture, changes them, then compares what it reads back with records kept in memory.
 * Where signals matter, it subscribes with observed before the change and asks pending afterwards.
 * Asking uses up the signal, and several writes made before asking count as one, so the position
 * of each pending call is part of the check.
 */
#include "FileStore.hpp"
#include "LabStoreTestSupport.hpp"
#include "ZorvaPersistence/Arena/ArenaStore.hpp"
#include "ZorvaPersistence/Records/UsageRecord.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zorva::persistence {
namespace {
namespace arenaStoreTests {

using testing::at;
using testing::FileStore;
using testing::idsOf;
using testing::notFoundSubject;
using testing::observed;
using testing::pending;

const core::ModelRef gpt(core::ProviderKind::openAI, "gpt-4o");
const core::ModelRef claude(core::ProviderKind::anthropic, "claude");

class ArenaStore : public ::testing::Test {
protected:
    // The ids are made during creation, so tests take them from the returned value. Blind::no
    // keeps the entries in the order of competitors.
    NewArenaSession create(std::vector<core::ModelRef> competitors, double when = 1) {
        return createArenaSession(m.store, "Title", "Hi", "", {}, Blind::no, std::nullopt,
                                  competitors, at(when));
    }
    // Inserts the record directly because the ordering test needs ids of its own choice, which
    // createArenaSession does not accept.
    void insertSession(const std::string &id, double createdAt) {
        ArenaSessionRecord session;
        session.id = id;
        session.prompt = "p";
        session.createdAt = at(createdAt);
        m.store.write([&](Database &db) { records::insert(db, session); });
    }

    FileStore m;
};

TEST_F(ArenaStore, SessionsNewestFirstTiesByIdWithABoundLimit) {
    EXPECT_TRUE(arenaSessions(m.store, std::nullopt).empty());
    // B goes in before A with the same time, so insertion order cannot pass for the tie rule.
    // Newest first gives C at 9, then A and B at 5 by id, then D at 1.
    insertSession("B", 5);
    insertSession("A", 5);
    insertSession("C", 9);
    insertSession("D", 1);
    using IDs = std::vector<std::string>;
    EXPECT_EQ(idsOf(arenaSessions(m.store, std::nullopt)), (IDs{"C", "A", "B", "D"}));
    // The limit applies after sorting, hence C and A. A negative limit means no limit, as with
    // LIMIT in SQLite, and 0 returns nothing.
    EXPECT_EQ(idsOf(arenaSessions(m.store, 2)), (IDs{"C", "A"}));
    EXPECT_EQ(idsOf(arenaSessions(m.store, -1)).size(), 4U);
    EXPECT_TRUE(arenaSessions(m.store, 0).empty());

    // A session without entries is listed like any other.
    const auto empty = create({}, 20);
    EXPECT_EQ(arenaSessions(m.store, 1), std::vector{empty.session});
    EXPECT_EQ(arenaSession(m.store, empty.session.id), empty.session);
    EXPECT_EQ(arenaSession(m.store, "unknown"), std::nullopt);

    // The limit counts a row that no longer decodes.
    m.store.write([&](Database &db) {
        db.execute("UPDATE arenaSession SET parameters = 'not json' WHERE id = ?",
                   {empty.session.id});
    });
    // The damaged session, at 20, is still the newest and takes one of the two places before it is
    // dropped, so C is left alone rather than joined by A. Asked for by id, the same row throws.
    EXPECT_EQ(idsOf(arenaSessions(m.store, 2)), (IDs{"C"}));
    EXPECT_THROW((void)arenaSession(m.store, empty.session.id), core::DecodingError);
}

TEST_F(ArenaStore, UpdatingAnEntryRewritesItWholeOrFailsWhenItIsGone) {
    const auto created = create({gpt, claude});
    // Subscribing after create keeps the creation's own writes out of the counts below.
    auto changes = observed(m.store, tableGroups::arena());
    ArenaEntryRecord streaming = created.entries[1];
    streaming.status = ArenaEntryStatus::streaming;
    streaming.text = "Partial";
    streaming.reportedModel = "claude-x";
    streaming.timeToFirstToken = 0.3;
    updateArenaEntry(m.store, streaming);
    EXPECT_EQ(pending(changes), 1);
    EXPECT_EQ(pending(changes), 0);
    EXPECT_EQ(arenaEntries(m.store, created.session.id),
              (std::vector{created.entries[0], streaming}));
    // A field cleared in memory is cleared in the row.
    updateArenaEntry(m.store, created.entries[1]);
    // The original entry has no reportedModel or timeToFirstToken. An update that skipped absent
    // fields would leave "claude-x" in the row and fail here.
    EXPECT_EQ(arenaEntries(m.store, created.session.id), created.entries);
    EXPECT_EQ(m.count("usage"), 0);

    deleteArenaSession(m.store, created.session.id);
    EXPECT_EQ(pending(changes), 1);
    // A lane may still be streaming when its session is deleted. Its late write has to fail
    // without a signal and must not insert the entry again.
    EXPECT_EQ(notFoundSubject([&] { updateArenaEntry(m.store, streaming); }), "This item");
    EXPECT_EQ(pending(changes), 0);
    EXPECT_EQ(m.count("arenaEntry"), 0);
}

TEST_F(ArenaStore, LanesWritingAtOnceEachKeepTheirLastWrite) {
    const auto created = create(std::vector<core::ModelRef>(6, gpt));
    constexpr int writes = 25;
    {
        // std::jthread joins in its destructor, so leaving this block waits for all six lanes
        // before the rows are read.
        std::vector<std::jthread> lanes;
        for (const auto &entry : created.entries) {
            // entry is captured by value, so no lane depends on the loop variable once the next
            // round starts. Each lane then writes to a different row.
            lanes.emplace_back([this, entry] {
                ArenaEntryRecord lane = entry;
                lane.status = ArenaEntryStatus::streaming;
                for (int i = 1; i <= writes; ++i) {
                    lane.text += "x";
                    updateArenaEntry(m.store, lane);
                }
            });
        }
    }
    const auto entries = arenaEntries(m.store, created.session.id);
    ASSERT_EQ(entries.size(), 6U);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Every write carries the whole text so far, growing by one x, so the row must end with
        // 25. A shorter text would mean that the last write was lost or overtaken by an older one.
        EXPECT_EQ(entries[i].text, std::string(writes, 'x'));
        EXPECT_EQ(entries[i].ordinal, static_cast<std::int64_t>(i));
    }
}

TEST_F(ArenaStore, RenamingStoresTheTitleAsGiven) {
    const auto created = create({gpt});
    auto changes = observed(m.store, tableGroups::arena());
    // Empty text, outer spaces, quotes and a line break must come back unchanged, so the title may
    // not be trimmed or given a replacement on the way.
    for (const std::string title : {"", "  Spaced,  \"quoted\"\nline  ", "Final"}) {
        renameArenaSession(m.store, created.session.id, title);
        EXPECT_EQ(arenaSession(m.store, created.session.id)->title, title);
    }
    // Three renames were made without asking in between, and they arrive as a single signal.
    EXPECT_EQ(pending(changes), 1);
    // An unknown id is ignored here: no error and no new row, whereas updateArenaEntry throws for
    // a missing entry.
    renameArenaSession(m.store, "unknown", "Nothing");
    EXPECT_EQ(m.count("arenaSession"), 1);
    EXPECT_EQ(arenaSession(m.store, "unknown"), std::nullopt);
    ArenaSessionRecord expected = created.session;
    expected.title = "Final";
    EXPECT_EQ(arenaSessions(m.store, std::nullopt), std::vector{expected});
}

TEST_F(ArenaStore, DeletingASessionTakesItsEntriesAndLeavesItsUsage) {
    const auto doomed = create({gpt, claude});
    // The second session shows that the delete is confined to the entries of the session it names.
    const auto kept = create({gpt}, 2);
    ArenaEntryRecord finished = doomed.entries[0];
    finished.status = ArenaEntryStatus::complete;
    finished.usage = core::TokenUsage(4, 5);
    finishArenaEntry(m.store, finished, RecordUsage::yes, at(3));
    deleteArenaSession(m.store, doomed.session.id);
    EXPECT_EQ(arenaSession(m.store, doomed.session.id), std::nullopt);
    EXPECT_TRUE(arenaEntries(m.store, doomed.session.id).empty());
    EXPECT_EQ(arenaEntries(m.store, kept.session.id), kept.entries);
    EXPECT_EQ(m.count("usage"), 1);
    // Deleting a session that is already gone, or was never there, does nothing, so a caller need
    // not check first.
    deleteArenaSession(m.store, doomed.session.id);
    deleteArenaSession(m.store, "unknown");
    EXPECT_EQ(m.count("arenaSession"), 1);
}

TEST_F(ArenaStore, AnyDamagedEntryColumnDropsTheEntryAndFailsItsOwnRead) {
    const auto created = create({gpt, claude});
    const std::string damaged = created.entries[0].id;
    // Each item is the SET part of an UPDATE that SQLite accepts but the decoder must reject. They
    // cover wrong storage types, such as a number for status or a blob for isWinner, unknown
    // names, and JSON that is broken, of the wrong shape or out of range: 1e300 is a valid JSON
    // number but far too large for an int64.
    const std::vector<std::string> damages{
        "status = 'done'",
        "status = 3",
        "stopReason = 'halted'",
        "model = '{\"provider\":\"openAI\",\"modelID\":5}'",
        "model = '{\"provider\":\"nobody\",\"modelID\":\"m\"}'",
        "usage = '{\"inputTokens\":\"many\"}'",
        "usage = '{\"inputTokens\":1e300}'",
        "usage = '[]'",
        "cost = '{\"basis\":\"guessed\"}'",
        "error = '{\"case\":\"bogus\"}'",
        "error = '\"text\"'",
        "error = '{'",
        "timeToFirstToken = 'soon'",
        "revealOrder = 0.5",
        "isWinner = x'00'",
        "createdAt = 'yesterday'",
    };
    for (const auto &damage : damages) {
        m.store.write([&](Database &db) {
            // A bound parameter can stand for a value but not for a SET clause, so the clause is
            // joined into the text and the id alone is bound.
            db.execute("UPDATE arenaEntry SET " + damage + " WHERE id = ?", {damaged});
        });
        EXPECT_EQ(arenaEntries(m.store, created.session.id), std::vector{created.entries[1]})
            << damage;
        EXPECT_THROW((void)m.store.read([&](Database &db) {
            return records::find<ArenaEntryRecord>(db, damaged);
        }),
                     core::DecodingError)
            << damage;
        // An UPDATE changes one column, so without a fresh row the damage of earlier rounds would
        // stay and hide whether the current one is detected.
        m.store.write([&](Database &db) {
            db.execute("DELETE FROM arenaEntry WHERE id = ?", {damaged});
            records::insert(db, created.entries[0]);
        });
    }
}

TEST_F(ArenaStore, AFinishedEntryWithUsageSignalsBothTablesOnce) {
    const auto created = create({gpt});
    auto arena = observed(m.store, tableGroups::arena());
    auto usage = observed(m.store, {ZorvaTable::usage});
    ArenaEntryRecord finished = created.entries[0];
    finished.usage = core::TokenUsage(1, 2);
    // One call writes to both tables, and each observer is told once; the second question to the
    // arena observer gives 0.
    finishArenaEntry(m.store, finished, RecordUsage::yes, at(2));
    EXPECT_EQ(pending(arena), 1);
    EXPECT_EQ(pending(arena), 0);
    EXPECT_EQ(pending(usage), 1);
    // The entry still carries usage, but with RecordUsage::no the usage table is left alone and
    // its observer stays quiet.
    finishArenaEntry(m.store, finished, RecordUsage::no, at(3));
    EXPECT_EQ(pending(arena), 1);
    EXPECT_EQ(pending(usage), 0);
}

} // namespace arenaStoreTests
} // namespace
} // namespace zorva::persistence
