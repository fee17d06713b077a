/*
 * Checks the bulk erasure functions and the upkeep around them: what each one removes, what it
 * reports, and what must survive. Tests fill a store on disk, erase one kind of data or
 * everything, then compare the reported rows and bytes with table counts, blob files and even the
 * raw bytes in the data folder. Failures are provoked on both sides of the commit, because an
 * error raised after it must still report what has already gone. The last tests cover set-aside
 * databases, checkpoints and in-memory stores.
 */
#include "FolderBytes.hpp"
#include "KilledChild.hpp"
#include "MessageTestSupport.hpp"
#include "UncopyableTable.hpp"
#include "ZorvaCore/Provider/RequestDiagnostic.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaPersistence/Arena/ArenaStore.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Documents/DocumentStore.hpp"
#include "ZorvaPersistence/Export/DataControls.hpp"
#include "ZorvaPersistence/Memories/MemoryStore.hpp"
#include "ZorvaPersistence/Projects/ProjectStore.hpp"
#include "ZorvaPersistence/PromptStudio/PromptStudioStore.hpp"
#include "ZorvaPersistence/RequestLog/RequestLogStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace zorva::persistence {
namespace {
namespace dataControlsTests {

using testing::at;

class DataControls : public ::testing::Test {
protected:
    // Three conversations with ten messages, two of them carrying files.
    void conversations() {
        // The message counts are 4 + 3 + 3 = 10. The first message of conversations 0 and 1
        // carries a file of 4000 and 4001 bytes; the lengths differ so that the two contents are
        // distinct, and together they make the 8001 bytes expected by later tests.
        for (int i = 0; i < 3; ++i) {
            const std::string c = testing::newConversation(m.store).id;
            for (int j = 0; j < (i == 0 ? 4 : 3); ++j) {
                std::vector<AttachmentDraft> files;
                if (j == 0 && i < 2) {
                    files.push_back(testing::draft("f", std::string(4000 + i, 'x')));
                }
                (void)appendUserMessage(m.store, c, "m", files, std::nullopt, at(j));
            }
        }
    }
    // Adds two rows for each call, one run and one step, through plain SQL. The step's id is built
    // from the run's, so distinct run ids are enough to avoid clashes.
    void agentRun(const std::string &id) {
        m.store.write([&](Database &db) {
            db.execute("INSERT INTO agentRun(id, profileName, goal, status, startedAt, usage)"
                       " VALUES (?, 'g', 'goal', 'running', 0, '{}')",
                       {id});
            db.execute(
                "INSERT INTO agentStep(id, runID, ordinal, kind, createdAt) VALUES (?, ?, 0, "
                "'plan', 0)",
                {id + "-s", id});
        });
    }
    // Walks the cases of the table enumeration instead of a list written here, so a table added to
    // that enumeration is counted without changing the tests. Tables outside it, such as one made
    // by another program, do not enter the sum.
    std::int64_t allRows() {
        std::int64_t sum = 0;
        for (const ZorvaTable table : core::allCases<ZorvaTable>()) {
            sum += m.count(core::rawValue(table));
        }
        return sum;
    }
    testing::FileStore m;
};

TEST_F(DataControls, ErasingConversationsCountsMessagesAndFreesTheirFiles) {
    conversations();
    const auto memory = addMemory(m.store, "kept", std::nullopt, MemoryEnabled::yes,
                                  MemoryOrigin::user, std::nullopt, std::nullopt, at(1));
    const DeletionResult result = deleteAllConversations(m.store);
    // 3 conversations plus 10 messages; the two attachment rows go as well but are not part of the
    // reported figure.
    EXPECT_EQ(result.rowsDeleted, 13);
    EXPECT_GE(result.bytesFreed, 8001);
    EXPECT_EQ(m.count("attachment"), 0);
    // The full-text index has to be emptied along with the messages, or searches could still match
    // erased text.
    EXPECT_EQ(m.count("message_fts"), 0);
    EXPECT_TRUE(m.store.blobs().files().empty());
    EXPECT_EQ(memories(m.store, EnabledOnly::no), std::vector{memory});
}

TEST_F(DataControls, ErasingAttachmentsKeepsMessagesAndEmptyKindsStillSweep) {
    conversations();
    // Here the attachments are what is being erased, so their 2 rows are counted, while the ten
    // messages that carried them stay.
    EXPECT_EQ(deleteAllAttachments(m.store).rowsDeleted, 2);
    EXPECT_EQ(m.count("message"), 10);
    EXPECT_TRUE(m.store.blobs().files().empty());

    (void)m.store.blobs().store(std::vector<std::uint8_t>(321, 9));
    // There are no usage rows to delete, yet the call still sweeps the 321-byte blob that no
    // attachment refers to.
    const DeletionResult empty = deleteAllUsage(m.store);
    EXPECT_EQ(empty.rowsDeleted, 0);
    EXPECT_GE(empty.bytesFreed, 321) << "never below the files removed";
    EXPECT_TRUE(m.store.blobs().files().empty());
}

TEST_F(DataControls, EachKindRemovesItsRowsAndNothingElse) {
    (void)addDocument(m.store, "d", "markdown", "one\n\ntwo", Chunker(16, 0), at(1));
    (void)addMemory(m.store, "mem", std::nullopt, MemoryEnabled::yes, MemoryOrigin::user,
                    std::nullopt, std::nullopt, at(1));
    (void)createArenaSession(m.store, "t", "p", "", {}, Blind::no, std::nullopt,
                             {testing::testModel("a"), testing::testModel("b")}, at(1));
    core::RequestDiagnostic diagnostic;
    diagnostic.id = core::UUID::random();
    recordDiagnostic(m.store, diagnostic);
    recordUsage(m.store, UsageRecord("U", at(1), testing::testModel(), std::nullopt, std::nullopt,
                                     UsageOrigin::other, std::nullopt));
    agentRun("R1");
    agentRun("R2");
    setSetting(m.store, "agents.checkpoint.R1", 1);
    // Only the exact prefix names a checkpoint: another letter case is another setting.
    setSetting(m.store, "AGENTS.CHECKPOINT.R2", 1);
    // SQLite's LIKE ignores the case of ASCII letters by default, so a prefix match built on it
    // would take these keys too.
    setSetting(m.store, "Agents.checkpoint.R2", 1);
    // Lacks the dot after "checkpoint", so it falls outside the prefix and has to stay.
    setSetting(m.store, "agents.checkpointX", 1);
    setSetting(m.store, "models.recents", 1);

    struct Case {
        DeletionResult (*erase)(const ZorvaStore &);
        std::int64_t rows;
        std::vector<std::string> emptied;
    };
    // The expected rows follow from the setup: one document and its one chunk make 2, one arena
    // session with two entries makes 3, and two agent runs with a step each make 4. Full-text
    // tables must end up empty too but add nothing to the count.
    const std::vector<Case> cases{
        {deleteAllDocuments, 2, {"document", "chunk", "chunk_fts"}},
        {deleteAllMemory, 1, {"memory"}},
        {deleteAllArenaSessions, 3, {"arenaSession", "arenaEntry"}},
        {deleteAllDiagnostics, 1, {"diagnostic"}},
        {deleteAllUsage, 1, {"usage"}},
        {deleteAllAgentRuns, 4, {"agentRun", "agentStep"}},
    };
    // Carries the total from one erasure to the next, so a row lost from some other kind's table
    // shows up as a wrong difference.
    std::int64_t remaining = allRows();
    for (const Case &c : cases) {
        EXPECT_EQ(c.erase(m.store).rowsDeleted, c.rows) << c.emptied[0];
        for (const auto &table : c.emptied) {
            EXPECT_EQ(m.count(table), 0) << table;
        }
        // For agent runs the total drops by 5: the 4 reported rows and the one checkpoint setting,
        // R1's.
        const std::int64_t now = allRows();
        // The checkpoint settings of agent runs go uncounted.
        EXPECT_EQ(remaining - now, c.rows + (c.erase == deleteAllAgentRuns ? 1 : 0))
            << c.emptied[0];
        remaining = now;
    }
    // Five settings were written and one was a checkpoint, which leaves 4. The list below is in
    // byte order, where capitals sort before small letters.
    EXPECT_EQ(m.count("setting"), 4) << "other settings stay";
    EXPECT_EQ(m.text("SELECT group_concat(key, ' ') FROM (SELECT key FROM setting ORDER BY key)"),
              "AGENTS.CHECKPOINT.R2 Agents.checkpoint.R2 agents.checkpointX models.recents");
}

TEST_F(DataControls, DeleteEverythingEmptiesEveryTableKeepsTheSchemaAndShrinksTheFile) {
    conversations();
    (void)createProject(m.store, "P", "", "folder", std::nullopt, std::nullopt, at(1));
    (void)saveTemplate(m.store, std::nullopt, "t", "", "", {}, std::nullopt, at(1));
    (void)addDocument(m.store, "d", "markdown", std::string(200'000, 'w'), Chunker(1200, 0), at(1));
    setSetting(m.store, "models.recents", 1);
    agentRun("R");
    // Rows and file size are taken before the erasure, since the result is judged against both.
    // The large document gives the file enough pages for the shrinking to be measurable.
    const std::int64_t rows = allRows();
    const std::int64_t before = databaseFileBytes(m.store);
    const DeletionResult result = deleteEverything(m.store);
    EXPECT_EQ(result.rowsDeleted, rows);
    EXPECT_EQ(allRows(), 0);
    EXPECT_TRUE(m.store.blobs().files().empty());
    // More than the 8001 bytes of attachment files, because the space given back by the database
    // counts as well.
    EXPECT_GT(result.bytesFreed, 8001);
    EXPECT_LT(databaseFileBytes(m.store), before);
    EXPECT_EQ(m.store.schemaVersion(), 2);
    EXPECT_EQ(compact(m.store), 0) << "nothing left to reclaim";
    std::error_code error;
    // On failure this overload returns the largest value of its type instead of throwing, so the
    // check passes only if the log file exists and is empty.
    EXPECT_EQ(std::filesystem::file_size(m.directory / "zorva.sqlite-wal", error), 0U);
}

TEST_F(DataControls, AgentRunsGoEvenWhenTheirCheckpointsCannot) {
    agentRun("R1");
    setSetting(m.store, "agents.checkpoint.R1", 1);
    // A TEMP trigger belongs to the connection that created it, so it is made through the store's
    // own write; one made from another connection would not affect the store.
    m.store.write([](Database &db) {
        db.execute("CREATE TEMP TRIGGER refuse BEFORE DELETE ON setting "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    });
    try {
        (void)deleteAllAgentRuns(m.store);
        ADD_FAILURE() << "the checkpoints should stay";
    } catch (const StoreErasedError &error) {
        // The run and its step were already gone when the checkpoint deletion was refused, so the
        // error carries a count of 2 instead of leaving the caller to think nothing happened.
        EXPECT_EQ(error.erased().rowsDeleted, 2);
        EXPECT_NE(std::string(error.what()).find("refused"), std::string::npos) << error.what();
    }
    EXPECT_EQ(m.count("agentRun"), 0);
    // The refused setting is still there while the run is not, which shows that the two deletions
    // are not one transaction.
    EXPECT_EQ(m.count("setting"), 1);
}

TEST_F(DataControls, DeleteEverythingTellsAFailureAfterItsCommitFromOneBefore) {
    conversations();
    setSetting(m.store, "models.recents", 1);
    const std::int64_t rows = allRows();

    // Before the commit: a trigger refuses one table's deletion, and nothing goes.
    m.store.write([](Database &db) {
        db.execute("CREATE TEMP TRIGGER refuse BEFORE DELETE ON setting "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    });
    // One refused table undoes the deletion of the others. The blob files are still there as well,
    // so they must not be removed before the commit: a rollback cannot bring files back.
    EXPECT_THROW((void)deleteEverything(m.store), std::exception);
    EXPECT_EQ(allRows(), rows);
    EXPECT_FALSE(m.store.blobs().files().empty());
    // Without this the second half would fail before its commit again and never reach the
    // compaction.
    m.store.write([](Database &db) { db.execute("DROP TRIGGER temp.refuse"); });

    // After the commit: a table of another program whose collation the store does not know
    // makes the compaction fail; everything is erased all the same.
    testing::addUncopyableTable(m.directory / "zorva.sqlite");
    try {
        (void)deleteEverything(m.store);
        ADD_FAILURE() << "the compaction should fail";
    } catch (const StoreErasedError &error) {
        // The first attempt removed nothing, so the count taken at the start still applies. The
        // other program's table is outside that count.
        EXPECT_EQ(error.erased().rowsDeleted, rows);
        EXPECT_GE(error.erased().bytesFreed, 8001) << "the files went";
        // The underlying error's text is kept in the message, and the original exception stays
        // reachable as the cause.
        EXPECT_NE(std::string(error.what()).find("outsider"), std::string::npos) << error.what();
        EXPECT_TRUE(error.cause());
    }
    EXPECT_EQ(allRows(), 0);
    EXPECT_TRUE(m.store.blobs().files().empty());
}

// What a write killed half-way leaves: the temporary file beside the blob it was to become.
std::vector<std::string> temporaryBlobFiles(const std::filesystem::path &folder) {
    std::vector<std::string> out;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The name is a dot, 64 characters, a dot and 8 more: 1 + 64 + 1 + 8 = 74, which puts the
        // second dot at index 65. The length is tested first, so the indexing stays in range for
        // short names.
        if (name.size() == 74 && name.front() == '.' && name[65] == '.') {
            out.push_back(name);
        }
    }
    return out;
}

TEST_F(DataControls, ErasingLeavesNoPartOfAnAttachmentWrittenWhenAWriterWasKilled) {
    const auto database = m.directory / "zorva.sqlite";
    // Repeating the kill gives several chances to interrupt a write at a different point. Each
    // round opens the same database from a child process while this process keeps its own store
    // open.
    for (int kill = 0; kill < 4; ++kill) {
        const int status = testing::killWhenReady([&](int readyFD) {
            const ZorvaStore writer(database, std::nullopt, ZorvaStore::Options(8'000'000, 10));
            std::mt19937 random(static_cast<unsigned>(kill));
            std::vector<std::uint8_t> bytes(6'000'000);
            for (int i = 0;; ++i) {
                // Refilling the buffer from a generator seeded by the round gives every pass new
                // content, so each one has a new blob to write.
                for (auto &byte : bytes) {
                    byte = static_cast<std::uint8_t>(random());
                }
                // The signal is given after one blob is complete and just before the second is
                // stored, so the kill is likely to land in the middle of a write.
                if (i == 1) {
                    testing::tellReady(readyFD);
                }
                (void)writer.blobs().store(bytes);
            }
        });
        // The child loops without end, so death by a signal is the expected way out; a normal exit
        // would mean that the writer failed.
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    // However the kills fell, one write is known to have been cut off.
    const std::string cutOff = "." + std::string(64, 'c') + ".1A2B3C4D";
    testing::writeFile(m.attachments() / cutOff, "partial");

    // Makes sure there is something to sweep, since the checks after the erasure would pass
    // trivially in a folder without temporary files.
    ASSERT_FALSE(temporaryBlobFiles(m.attachments()).empty());
    const DeletionResult result = deleteEverything(m.store);
    // "partial" is 7 bytes long, so an unfinished file counts towards the freed bytes too.
    EXPECT_GE(result.bytesFreed, 7);
    EXPECT_EQ(temporaryBlobFiles(m.attachments()), std::vector<std::string>{});
    EXPECT_TRUE(m.store.blobs().files().empty());

    // Any erasure sweeps them, not only erasing everything.
    testing::writeFile(m.attachments() / cutOff, "partial");
    (void)deleteAllUsage(m.store);
    EXPECT_EQ(temporaryBlobFiles(m.attachments()), std::vector<std::string>{});
}

// Distinctive words written through the store's own operations, by the kind that erases
// them. Within each full-text table every word starts with a letter of its own, so the index
// keeps it whole rather than as the tail of a neighbour.
struct Traces {
    std::vector<std::string> conversations{"quagmirezeta", "jackdawvortex", "lanternwhisper"};
    std::vector<std::string> attachments{"kestrelname", "kestrelbytes"};
    std::vector<std::string> documents{"nimbusdocument", "obsidianchunk"};
    std::vector<std::string> memories{"pelicanmemory"};
    std::vector<std::string> usage{"rutabagamodel"};
    std::vector<std::string> agentRuns{"saffrongoal", "tamarindstep"};
    std::vector<std::string> arena{"umbrellatitle", "vervainprompt"};
    std::vector<std::string> diagnostics{"wolframmodel"};
};

// Each word in the traces must be written here, or the test's check that all of them are present
// fails. The words reach titles, message texts, file names, file contents and model ids, so both
// the tables and the blob files hold some.
void writeTraces(const ZorvaStore &store, const Traces &t) {
    const std::string c = testing::newConversation(store).id;
    renameConversation(store, c, t.conversations[0]);
    (void)appendUserMessage(store, c, t.conversations[1],
                            {testing::draft(t.attachments[0], t.attachments[1])}, std::nullopt,
                            at(1));
    (void)appendUserMessage(store, c, t.conversations[2], {}, std::nullopt, at(2));
    (void)addDocument(store, t.documents[0], "markdown", t.documents[1], Chunker(64, 0), at(1));
    (void)addMemory(store, t.memories[0], std::nullopt, MemoryEnabled::yes, MemoryOrigin::user,
                    std::nullopt, std::nullopt, at(1));
    recordUsage(store, UsageRecord("U", at(1), testing::testModel(t.usage[0]), std::nullopt,
                                   std::nullopt, UsageOrigin::other, std::nullopt));
    const AgentProfileRecord profile("A", "Helper", "Help.", testing::testModel("m"), {}, 10, 5,
                                     1000, std::nullopt, AgentMemoryPolicy::readWrite, at(1),
                                     std::nullopt);
    const AgentRunRecord run = startAgentRun(store, profile, t.agentRuns[0], at(1));
    (void)appendAgentStep(store, run.id,
                          AgentStepDraft(AgentStepKind::plan, std::nullopt, t.agentRuns[1],
                                         std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                         std::nullopt, at(1), std::nullopt));
    (void)createArenaSession(store, t.arena[0], t.arena[1], "", {}, Blind::no, std::nullopt,
                             {testing::testModel("a"), testing::testModel("b")}, at(1));
    core::RequestDiagnostic diagnostic;
    diagnostic.id = core::UUID::random();
    diagnostic.modelID = t.diagnostics[0];
    recordDiagnostic(store, diagnostic);
}

// SQLite can leave deleted content in free pages and in its write-ahead log, where no query sees
// it. Searching the bytes of the folder therefore proves more than counting rows would.
TEST(DataControlsErasure, WhatAnErasureRemovedIsInNoByteOfTheDataFolder) {
    const Traces t;
    const auto join = [](std::initializer_list<const std::vector<std::string> *> groups) {
        std::vector<std::string> out;
        for (const auto *group : groups) {
            out.insert(out.end(), group->begin(), group->end());
        }
        return out;
    };
    struct Case {
        std::string name;
        DeletionResult (*erase)(const ZorvaStore &);
        std::vector<std::string> erased;
    };
    // Erasing conversations must also remove the words of their attachments, but erasing
    // attachments must leave the conversations' words alone.
    const std::vector<Case> cases{
        {"conversations", deleteAllConversations, join({&t.conversations, &t.attachments})},
        {"attachments", deleteAllAttachments, t.attachments},
        {"documents", deleteAllDocuments, t.documents},
        {"memories", deleteAllMemory, t.memories},
        {"usage", deleteAllUsage, t.usage},
        {"agent runs", deleteAllAgentRuns, t.agentRuns},
        {"arena", deleteAllArenaSessions, t.arena},
        {"diagnostics", deleteAllDiagnostics, t.diagnostics},
        {"everything", deleteEverything,
         join({&t.conversations, &t.attachments, &t.documents, &t.memories, &t.usage, &t.agentRuns,
               &t.arena, &t.diagnostics})},
    };
    // Takes the full word list from the last case, so the case that erases everything has to stay
    // at the end.
    const std::vector<std::string> all = cases.back().erased;
    for (const Case &c : cases) {
        // Each case starts with a store of its own, since an earlier erasure would have removed
        // words this one expects to find.
        testing::FileStore m;
        writeTraces(m.store, t);
        // Confirms that the search finds every word beforehand; otherwise a word that was never
        // written would count as erased.
        ASSERT_EQ(testing::wordsInFolder(m.directory.path(), all).size(), all.size())
            << c.name << ": written";
        (void)c.erase(m.store);
        // The store stays open: nothing may wait for its closing.
        EXPECT_EQ(testing::wordsInFolder(m.directory.path(), c.erased), std::vector<std::string>{})
            << c.name;
        // The words this erasure must not touch. The list is empty when everything is erased, and
        // the comparison below is then 0 with 0.
        std::vector<std::string> kept;
        std::copy_if(all.begin(), all.end(), std::back_inserter(kept), [&](const auto &word) {
            return std::find(c.erased.begin(), c.erased.end(), word) == c.erased.end();
        });
        EXPECT_EQ(testing::wordsInFolder(m.directory.path(), kept).size(), kept.size())
            << c.name << ": the rest stays";
    }
}

TEST(DataControlsMaintenance, SetAsideDatabasesGoWithTheirCompanions) {
    testing::FileStore m;
    const auto database = m.directory / "zorva.sqlite";
    // Named as quarantine() names them.
    testing::writeFile(m.directory / "zorva.damaged-20240102-030405.sqlite", std::string(300, 'a'));
    testing::writeFile(m.directory / "zorva.damaged-20240102-030405.sqlite-wal",
                       std::string(20, 'w'));
    testing::writeFile(m.directory / "zorva.damaged-20240102-030405-2.sqlite", std::string(5, 'b'));
    testing::writeFile(m.directory / "other.damaged-20240102-030405.sqlite", "kept");
    // Two databases are counted, and the bytes are 300 + 20 + 5 = 325: the log file adds its size
    // but is not a database of its own. The file beginning with "other" belongs to a different
    // database name and is left out.
    EXPECT_EQ(removeSetAsideDatabases(m.store), (SetAsideRemoval{2, 325}));
    EXPECT_TRUE(ZorvaStore::quarantinedDatabases(database).empty());
    EXPECT_FALSE(std::filesystem::exists(m.directory / "zorva.damaged-20240102-030405.sqlite-wal"));
    EXPECT_TRUE(std::filesystem::exists(m.directory / "other.damaged-20240102-030405.sqlite"));
    EXPECT_EQ(m.store.schemaVersion(), 2) << "the store's own file stays";
    // A second call finds nothing and reports an empty result, so repeating the removal does no
    // harm.
    EXPECT_EQ(removeSetAsideDatabases(m.store), SetAsideRemoval{});
    // An in-memory store has no file beside which set-aside databases could lie, so the result is
    // empty and not an error.
    const ZorvaStore memory(ZorvaStore::inMemory, ZorvaStore::Options(100, 10));
    EXPECT_EQ(removeSetAsideDatabases(memory), SetAsideRemoval{});
}

TEST(DataControlsMaintenance, InMemoryStoresAndMissingFiles) {
    const ZorvaStore memory(ZorvaStore::inMemory, ZorvaStore::Options(100, 10));
    // There is no log file to fold in here, and the call must simply return without throwing.
    checkpoint(memory);
    EXPECT_EQ(databaseFileBytes(memory),
              memory.read([](Database &db) { return ZorvaStore::usedBytes(db); }));
    testing::FileStore m;
    // The checkpoint comes first so that pending pages are in the main file; the reported size
    // then equals that file's size alone.
    checkpoint(m.store);
    EXPECT_EQ(databaseFileBytes(m.store),
              static_cast<std::int64_t>(std::filesystem::file_size(m.directory / "zorva.sqlite")));
}

} // namespace dataControlsTests
} // namespace
} // namespace zorva::persistence
