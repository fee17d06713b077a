/*
 * Checks which commits wake a change stream and how table groups select them. A stream delivers
 * one signal when it is opened and later one for commits that touched its tables, merging those
 * that arrive before it is read. The tests drain the opening signal first, then write and count
 * what is pending, since an undrained signal would hide a missing one. The stream tests run
 * against a store on disk and one in memory.
 */
#include "LabStoreTestSupport.hpp"
#include "StoreTestSupport.hpp"
#include "TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zorva::persistence {
namespace {
namespace changeObservationTests {

using testing::StoreAccess;
using testing::TemporaryDirectory;

// A type of its own lets the rollback test tell its own exception from an error raised by the
// store.
struct ObserverFailure : std::exception {};

using testing::pending;

TEST(ZorvaTable, NamesOrderAndGroups) {
    const auto all = core::allCases<ZorvaTable>();
    // Stops the test on a mismatch, because the loop below indexes the list of names by the number
    // of enum cases.
    ASSERT_EQ(all.size(), 20u);
    const char *names[] = {
        "conversation", "message",  "attachment", "arenaSession",   "arenaEntry",
        "agentProfile", "agentRun", "agentStep",  "promptTemplate", "promptTemplateVersion",
        "preset",       "usage",    "diagnostic", "memory",         "document",
        "chunk",        "endpoint", "setting",    "benchmark",      "project"};
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(core::rawValue(all[i]), names[i]);
        EXPECT_EQ(core::fromRawValue<ZorvaTable>(names[i]), all[i]);
    }
    // The full-text table has no case of its own, and lookup by name is case-sensitive.
    EXPECT_EQ(core::fromRawValue<ZorvaTable>("message_fts"), std::nullopt);
    EXPECT_EQ(core::fromRawValue<ZorvaTable>("Message"), std::nullopt);
    EXPECT_EQ(quotedName(ZorvaTable::promptTemplateVersion), "\"promptTemplateVersion\"");

    using T = ZorvaTable;
    EXPECT_EQ(tableGroups::conversations(), ZorvaTableSet{T::conversation});
    EXPECT_EQ(tableGroups::messages(), (ZorvaTableSet{T::message, T::attachment}));
    EXPECT_EQ(tableGroups::arena(), (ZorvaTableSet{T::arenaSession, T::arenaEntry}));
    EXPECT_EQ(tableGroups::agents(), (ZorvaTableSet{T::agentProfile, T::agentRun, T::agentStep}));
    // Groups may overlap: conversation is in this one and in the conversations group, so one
    // commit can wake streams of both.
    EXPECT_EQ(tableGroups::projects(),
              (ZorvaTableSet{T::project, T::conversation, T::document, T::memory}));
    EXPECT_EQ(tableGroups::promptStudio(),
              (ZorvaTableSet{T::promptTemplate, T::promptTemplateVersion, T::preset}));
    EXPECT_EQ(tableGroups::knowledge(), (ZorvaTableSet{T::document, T::chunk}));
    EXPECT_EQ(tableGroups::all().size(), 20u);
    // Compares addresses: repeated calls must return the same set, not a fresh copy.
    EXPECT_EQ(&tableGroups::all(), &tableGroups::all());
}

// The parameter is true for a store on disk and false for one in memory.
class Changes : public ::testing::TestWithParam<bool> {
protected:
    Changes()
        : m_store(GetParam()
                      ? std::make_unique<ZorvaStore>(m_dir / "zorva.sqlite", std::nullopt, options)
                      : std::make_unique<ZorvaStore>(ZorvaStore::inMemory, options, m_dir / "A")) {}

    // One call is one write transaction, so tests can count calls as commits.
    void exec(const std::string &sql) {
        m_store->write([&](Database &db) { db.execute(sql); });
    }
    // The id is pasted into the SQL text, so it must not contain a single quote.
    void addConversation(const std::string &id) {
        exec("INSERT INTO conversation(id, title, createdAt, updatedAt, model, parameters,"
             " truncationStrategy) VALUES ('" +
             id + "', 't', 0, 0, '{}', '{}', 'dropOldest')");
    }
    void addUsage(const std::string &id) {
        exec("INSERT INTO usage(id, date, provider, modelID, costBasis, origin)"
             " VALUES ('" +
             id + "', 0, 'openAI', 'm', 'unavailable', 'chat')");
    }

    static inline const ZorvaStore::Options options{1000, 500};
    // Declared before the store, so the directory exists when the store opens and is removed after
    // the store has closed.
    TemporaryDirectory m_dir;
    std::unique_ptr<ZorvaStore> m_store;
};

INSTANTIATE_TEST_SUITE_P(Both, Changes, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &param) {
                             return param.param ? "file" : "memory";
                         });

TEST_P(Changes, OneSignalAtOnceThenOnePerCommitToTheObservedTables) {
    auto stream = m_store->changes(tableGroups::messages());
    // Reading the pending signals also consumes them, which is why the second call finds none.
    EXPECT_EQ(pending(stream), 1);
    EXPECT_EQ(pending(stream), 0);

    addConversation("C");
    EXPECT_EQ(pending(stream), 0); // another table

    // One transaction of several statements, each also filling the full-text table: one signal.
    m_store->write([](Database &db) {
        for (const char *id : {"m1", "m2", "m3"}) {
            db.execute(
                "INSERT INTO message(id, conversationID, role, text, status, createdAt, updatedAt)"
                " VALUES (?, 'C', 'user', 'words', 'complete', 0, 0)",
                {id});
        }
    });
    EXPECT_EQ(pending(stream), 1);
    EXPECT_EQ(pending(stream), 0);

    // Three commits while the consumer is busy: one further signal.
    for (int i = 0; i < 3; ++i) {
        exec("UPDATE message SET bookmarked = " + std::to_string(i % 2) + " WHERE id = 'm1'");
    }
    EXPECT_EQ(pending(stream), 1);
    EXPECT_EQ(pending(stream), 0);

    // The delete runs, but the exception rolls the transaction back. Signalling at the statement
    // and not at the commit would show up here.
    EXPECT_THROW(m_store->write([](Database &db) {
        db.execute("DELETE FROM message WHERE id = 'm3'");
        throw ObserverFailure();
    }),
                 ObserverFailure);
    EXPECT_EQ(pending(stream), 0);

    // A cascade from another table counts as a change of this one.
    exec("DELETE FROM conversation");
    EXPECT_EQ(pending(stream), 1);
}

// SQLite can empty a table for such a statement without visiting its rows, and its update hook is
// then not called. The change must be noticed all the same.
TEST_P(Changes, ADeleteWithoutWhereSignals) {
    addUsage("u1");
    addUsage("u2");
    auto stream = m_store->changes({ZorvaTable::usage});
    EXPECT_EQ(pending(stream), 1);
    exec("DELETE FROM usage");
    EXPECT_EQ(pending(stream), 1);
    exec("DELETE FROM usage"); // nothing left to delete
    // A commit that removed no row is not a change.
    EXPECT_EQ(pending(stream), 0);
}

TEST_P(Changes, GroupsAndIndependentObservations) {
    auto projects = m_store->changes(tableGroups::projects());
    auto knowledge = m_store->changes(tableGroups::knowledge());
    // A stream over no tables still gets its opening signal, which makes the sum below three, and
    // nothing after it.
    auto nothing = m_store->changes({});
    EXPECT_EQ(pending(projects) + pending(knowledge) + pending(nothing), 3);

    addConversation("C");
    EXPECT_EQ(pending(projects), 1);
    exec("INSERT INTO document(id, name, kind, byteSize, sha256, createdAt) VALUES ('D', 'd', "
         "'text', 1, 'x', 0)");
    EXPECT_EQ(pending(projects), 1);
    // The document table belongs to both groups, so this single commit wakes both streams.
    EXPECT_EQ(pending(knowledge), 1);
    exec("INSERT INTO memory(id, text, createdAt, updatedAt) VALUES ('M', 'm', 0, 0)");
    EXPECT_EQ(pending(projects), 1);
    EXPECT_EQ(pending(knowledge), 0);
    exec("INSERT INTO project(id, name, createdAt, updatedAt) VALUES ('P', 'p', 0, 0)");
    EXPECT_EQ(pending(projects), 1);
    addUsage("u");
    // VACUUM cannot run inside a transaction, so it bypasses the usual write. It changes no rows
    // and must not signal.
    StoreAccess::databaseWriter(*m_store).writeWithoutTransaction(
        [](Database &db) { db.execute("VACUUM"); });
    // The usage table is in neither group, so the earlier insert adds nothing to this sum either.
    EXPECT_EQ(pending(projects) + pending(knowledge) + pending(nothing), 0);
}

TEST_P(Changes, EndingTheStreamEndsTheObservation) {
    const auto &observers = StoreAccess::databaseWriter(*m_store).changeObservers();
    {
        auto stream = m_store->changes(tableGroups::all());
        EXPECT_EQ(observers->count(), 1u);
        stream.cancel();
        // Cancelling removes the observer at once, while the stream object is still in scope.
        EXPECT_EQ(observers->count(), 0u);
    }
    { auto dropped = m_store->changes(tableGroups::all()); }
    EXPECT_EQ(observers->count(), 0u);
    addUsage("u"); // no observation work left to do

    // A consumer blocked on the stream ends normally when the store goes away.
    auto stream = m_store->changes(tableGroups::all());
    // Takes the opening signal, so that the consumer thread below has nothing to read and waits
    // for the end.
    EXPECT_EQ(pending(stream), 1);
    // The result is the same whether the store goes away before or during the call to next.
    std::jthread consumer([&] { EXPECT_EQ(stream.next(), std::nullopt); });
    m_store.reset();
    // Waits for the consumer, so its expectation has been checked before the test ends.
    consumer.join();
}

TEST_P(Changes, ASignalFollowsACommitMadeOnAnotherThread) {
    auto stream = m_store->changes(tableGroups::conversations());
    // Uses up the opening signal; otherwise the second call to next could return before the writer
    // has committed anything.
    ASSERT_TRUE(stream.next());
    std::jthread writer([&] { addConversation("C"); });
    EXPECT_TRUE(stream.next());
    // The signal comes after the commit: a read started now sees the row.
    EXPECT_EQ(m_store->read([](Database &db) {
        return *db.fetchValue<std::int64_t>("SELECT COUNT(*) FROM conversation");
    }),
              1);
}

} // namespace changeObservationTests
} // namespace
} // namespace zorva::persistence
