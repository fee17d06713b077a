/*
 * Pins down the database schema by querying a live store: which tables, indexes and triggers
 * exist, how columns are ordered, and what the foreign keys, unique constraints and full-text
 * triggers do when rows change. The fixture opens an in-memory store and has small helpers that
 * insert through m_store.write and read back through m_store.read. The tests of behaviour insert
 * parent rows before the rows that refer to them, change or delete something, then count what is
 * left. The migration test does not use the fixture, because it has to write rows at version 1,
 * close the file and open the same path again as a ZorvaStore.
 */
#include "TemporaryDirectory.hpp"
#include "ZorvaPersistence/SQLite/DatabasePool.hpp"
#include "ZorvaPersistence/Schema/ZorvaSchema.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>

namespace zorva::persistence {
namespace {
namespace schemaTests {

using testing::TemporaryDirectory;
using Names = std::vector<std::string>;

// Shared by the fixture's in-memory store and the file store of the migration test, so both open
// with the same limits.
const ZorvaStore::Options options(26'214'400, 500);

// Lists schema objects of one type in name order, so callers can compare the result with a sorted
// literal. The NOT LIKE clause drops SQLite's own objects, among them the sqlite_autoindex_
// entries it makes for unique constraints; those never appear in the expected index list.
Names names(Database &db, const char *type) {
    return db.fetchColumn<std::string>(
        "SELECT name FROM sqlite_schema WHERE type = ? AND name NOT LIKE 'sqlite_%' ORDER BY name",
        {type});
}

// GoogleTest builds a new fixture for each test, so every TEST_F starts with an empty store and
// can reuse ids such as 'C' or 'R' without clashing with another test.
class Schema : public ::testing::Test {
protected:
    // Runs one statement in a write of its own. A statement that SQLite refuses comes out of here
    // as SQLiteError, which the foreign key and unique constraint tests depend on.
    void exec(const std::string &sql, const StatementArguments &arguments = {}) {
        m_store.write([&](Database &db) { db.execute(sql, arguments); });
    }
    // Returns -1 when there is no row or the value is NULL. The callers ask for COUNT(*), which is
    // never negative, so -1 cannot pass for a real count.
    std::int64_t value(const std::string &sql, const StatementArguments &arguments = {}) {
        return m_store.read(
            [&](Database &db) { return db.fetchValue<std::int64_t>(sql, arguments).value_or(-1); });
    }
    // The title becomes "Title of " plus the id, for example "Title of C". The full-text test
    // later searches for the word Title, so changing this wording would weaken that check without
    // failing it.
    void conversation(const char *id) {
        exec("INSERT INTO conversation(id, title, createdAt, updatedAt, model, parameters,"
             " truncationStrategy) VALUES (?, ?, 0, 0, '{}', '{}', 'dropOldest')",
             {id, std::string("Title of ") + id});
    }
    // An absent parentID is bound as NULL and makes the message a root. A given one must name a
    // stored message, and the conversation must exist first, or the foreign keys refuse the row.
    void message(const char *id, const char *conversationID, std::optional<std::string> parentID,
                 const char *status, const char *text) {
        // The bound values follow the column list, where text comes before status, while the
        // parameters of this method have status before text.
        exec("INSERT INTO message(id, conversationID, parentID, role, text, status, createdAt,"
             " updatedAt) VALUES (?, ?, ?, 'user', ?, ?, 0, 0)",
             {id, conversationID, parentID, text, status});
    }
    // The query is read as FTS5 MATCH syntax, not as a plain substring: a bare word has to match a
    // whole token, so "part" would not find "partial".
    std::int64_t messageHits(const char *query) {
        return value("SELECT COUNT(*) FROM message_fts WHERE message_fts MATCH ?", {query});
    }

    // Declared before m_store because the store's initializer uses the directory path. Members are
    // destroyed in reverse order, so the store also goes away before the directory it was given.
    TemporaryDirectory m_dir;
    ZorvaStore m_store{ZorvaStore::inMemory, options, m_dir / "Attachments"};
};

// Compares whole sorted lists, so an unexpected extra object fails just as a missing one does. A
// migration that adds a table, index or trigger has to extend the matching list at its sorted
// place.
TEST_F(Schema, HasExactlyItsTablesIndexesFullTextTablesAndTriggers) {
    m_store.read([](Database &db) {
        const Names fullText{"chunk_fts", "conversation_fts", "message_fts"};
        Names tables;
        for (const auto &name : names(db, "table")) {
            // FTS5 keeps its data in shadow tables named after the virtual table, such as
            // message_fts_data. Those contain "_fts_", while message_fts itself does not and is
            // left to the next condition.
            const bool shadow = name.find("_fts_") != std::string::npos;
            if (!shadow && name != "zorva_migrations" &&
                std::find(fullText.begin(), fullText.end(), name) == fullText.end()) {
                tables.push_back(name);
            }
        }
        // Comparison is by bytes, so an uppercase letter sorts before an underscore or a lowercase
        // one.
        EXPECT_EQ(tables, (Names{"agentProfile", "agentRun",       "agentStep",
                                 "arenaEntry",   "arenaSession",   "attachment",
                                 "benchmark",    "chunk",          "conversation",
                                 "diagnostic",   "document",       "endpoint",
                                 "memory",       "message",        "preset",
                                 "project",      "promptTemplate", "promptTemplateVersion",
                                 "setting",      "usage",          "usage_hour"}));
        EXPECT_EQ(names(db, "index"),
                  (Names{"agentRun_profile",     "agentRun_started",      "arenaEntry_session",
                         "arenaSession_created", "attachment_message",    "attachment_sha",
                         "benchmark_created",    "chunk_document",        "conversation_list",
                         "conversation_preset",  "conversation_project",  "document_project",
                         "memory_project",       "memory_source",         "message_bookmarked",
                         "message_conversation", "message_model_answers", "message_parent",
                         "message_streaming",    "project_list",          "usage_date"}));
        // chunk_fts has two triggers where the other groups have three, so adding an _au trigger
        // for it would fail here until the list is extended.
        EXPECT_EQ(
            names(db, "trigger"),
            (Names{"chunk_fts_ad", "chunk_fts_ai", "conversation_fts_ad", "conversation_fts_ai",
                   "conversation_fts_au", "message_fts_ad", "message_fts_ai", "message_fts_au",
                   "usage_hour_ad", "usage_hour_ai", "usage_hour_au"}));
        for (const auto &table : fullText) {
            // SQLite keeps the text of the CREATE statement, so the searches below depend on the
            // exact spacing and quoting used in the migration, not only on its meaning.
            const auto sql = *db.fetchValue<std::string>(
                "SELECT sql FROM sqlite_schema WHERE name = ?", {table});
            EXPECT_NE(sql.find("USING fts5("), std::string::npos) << sql;
            // This tokenizer setting is what lets a search for "cafe" find "café" in the streaming
            // test.
            EXPECT_NE(sql.find("tokenize = \"unicode61 remove_diacritics 2\""), std::string::npos)
                << sql;
        }
    });
}

// Checks position as well as presence. SQLite puts a column added with ALTER TABLE at the end, so
// a column that a later migration adds that way belongs last in its list here.
TEST_F(Schema, ColumnsAreInTheirStoredOrder) {
    const std::map<std::string, Names> expected{
        {"conversation",
         {"seq",
          "id",
          "title",
          "createdAt",
          "updatedAt",
          "pinned",
          "archived",
          "model",
          "systemPrompt",
          "parameters",
          "contextWindowCap",
          "truncationStrategy",
          "memoryEnabled",
          "presetID",
          "routing",
          "activeLeafID",
          "projectID",
          "routingMode",
          "contextSummary",
          "summarizeOlderTurns"}},
        {"message", {"seq",         "id",        "conversationID", "parentID",   "role",
                     "text",        "reasoning", "toolCalls",      "toolCallID", "toolName",
                     "toolIsError", "status",    "error",          "model",      "reportedModel",
                     "servedBy",    "usage",     "stopReason",     "cost",       "ttft",
                     "totalTime",   "createdAt", "updatedAt",      "bookmarked", "route"}},
        {"attachment",
         {"id", "messageID", "kind", "filename", "mimeType", "byteSize", "sha256", "extractedText",
          "createdAt"}},
        {"preset", {"id", "name", "system", "parameters", "createdAt", "updatedAt"}},
        {"arenaSession",
         {"id", "title", "prompt", "system", "parameters", "blind", "createdAt", "templateID"}},
        {"arenaEntry",
         {"id", "sessionID", "ordinal", "model", "reportedModel", "servedBy", "text", "status",
          "usage", "timeToFirstToken", "totalTime", "tokensPerSecond", "cost", "error",
          "stopReason", "isWinner", "revealOrder", "createdAt"}},
        {"agentProfile",
         {"id", "name", "instructions", "model", "allowedTools", "maxSteps", "maxToolCalls",
          "maxOutputTokens", "maxCostUSD", "memoryPolicy", "createdAt", "updatedAt"}},
        {"agentRun",
         {"id", "profileID", "profileName", "model", "goal", "status", "startedAt", "finishedAt",
          "stepCount", "toolCallCount", "usage", "costUSD", "result", "error"}},
        {"agentStep",
         {"id", "runID", "ordinal", "kind", "toolName", "text", "inputJSON", "outputJSON",
          "approval", "createdAt", "finishedAt", "usage", "costUSD"}},
        {"promptTemplate",
         {"id", "name", "system", "userTemplate", "parameters", "currentVersion", "createdAt",
          "updatedAt"}},
        {"promptTemplateVersion",
         {"id", "templateID", "version", "name", "system", "userTemplate", "parameters", "note",
          "createdAt"}},
        {"usage",
         {"id", "date", "provider", "modelID", "endpointID", "inputTokens", "outputTokens",
          "cachedInputTokens", "reasoningTokens", "costUSD", "costBasis", "origin", "originID"}},
        {"diagnostic", {"seq", "id", "startedAt", "json"}},
        {"memory",
         {"id", "text", "createdAt", "updatedAt", "enabled", "sourceConversationID", "origin",
          "projectID", "sourceMessageID"}},
        {"document", {"id", "name", "kind", "byteSize", "sha256", "createdAt", "projectID"}},
        {"chunk", {"seq", "id", "documentID", "ordinal", "text", "embedding"}},
        {"endpoint", {"id", "name", "createdAt", "json"}},
        {"setting", {"key", "value"}},
        {"benchmark",
         {"id", "model", "deviceModel", "osVersion", "modelRevision", "isColdStart",
          "timeToFirstToken", "tokensPerSecond", "promptTokens", "outputTokens", "peakMemoryBytes",
          "thermalState", "createdAt", "notes"}},
        {"project",
         {"id", "name", "instructions", "symbol", "defaultModel", "routingMode", "archived",
          "createdAt", "updatedAt"}},
    };
    // There are 21 ordinary tables in the list of the first test; usage_hour is the one without an
    // entry here. The count guards against an entry being dropped, or lost to a repeated key,
    // since the loop below checks only what the map holds.
    ASSERT_EQ(expected.size(), 20u);
    m_store.read([&](Database &db) {
        for (const auto &[table, columns] : expected) {
            EXPECT_EQ(db.fetchColumn<std::string>(
                          "SELECT name FROM pragma_table_info(?) ORDER BY cid", {table}),
                      columns)
                << table;
        }
        // Defaults that rows written without those columns take.
        EXPECT_EQ(*db.fetchValue<std::string>(
                      "SELECT dflt_value FROM pragma_table_info('project') WHERE name = 'symbol'"),
                  "'folder'");
    });
}

// Follows one message from streaming to complete and then through an edit, asking the full-text
// index after each step. The index is never written directly; the triggers on message and
// conversation have to keep it current.
TEST_F(Schema, MessagesEnterTheIndexWhenTheyStopStreaming) {
    conversation("C");
    // The two escaped bytes are the UTF-8 form of é. The space after them matters, because a hex
    // escape in C++ takes in every hex digit that follows it.
    message("M", "C", std::nullopt, "streaming", "partial caf\xc3\xa9 answer");
    EXPECT_EQ(messageHits("partial"), 0);
    // Text and status change in one statement, so the row enters the index with its final words.
    // "partial" must still give no hit afterwards.
    exec(
        "UPDATE message SET text = 'final caf\xc3\xa9 answer', status = 'complete' WHERE id = 'M'");
    EXPECT_EQ(messageHits("final"), 1);
    EXPECT_EQ(messageHits("cafe"), 1); // diacritics are folded
    EXPECT_EQ(messageHits("partial"), 0);

    // A change of bookmarked alone leaves the index alone: one row changed, no trigger ran.
    const auto changes = m_store.write([](Database &db) {
        // total_changes() also counts rows changed by triggers and belongs to one connection, so
        // both readings are taken inside the same write. With the index untouched the difference
        // is exactly 1, the message row itself; index writes made by a trigger would raise it.
        const auto before = *db.fetchValue<std::int64_t>("SELECT total_changes()");
        db.execute("UPDATE message SET bookmarked = 1 WHERE id = 'M'");
        return *db.fetchValue<std::int64_t>("SELECT total_changes()") - before;
    });
    EXPECT_EQ(changes, 1);
    // A finished message that is edited must be indexed again: the new word is found and the old
    // one is gone.
    exec("UPDATE message SET text = 'edited' WHERE id = 'M'");
    EXPECT_EQ(messageHits("edited"), 1);
    EXPECT_EQ(messageHits("final"), 0);

    // The old title was "Title of C". Finding 'renamed' but no longer 'Title' shows that the
    // previous entry was replaced, not joined by a second one.
    exec("UPDATE conversation SET title = 'renamed' WHERE id = 'C'");
    EXPECT_EQ(value("SELECT COUNT(*) FROM conversation_fts WHERE conversation_fts MATCH 'renamed'"),
              1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM conversation_fts WHERE conversation_fts MATCH 'Title'"),
              0);
}

// Walks through the foreign keys group by group: message trees with attachments, then projects and
// presets, then agent profiles, runs and steps. The steps build on one another, so the expected
// counts hold only in this order.
TEST_F(Schema, DeletesFollowTheForeignKeyActions) {
    conversation("C");
    message("root", "C", std::nullopt, "complete", "root words");
    message("child", "C", "root", "complete", "child words");
    message("grandchild", "C", "child", "complete", "grandchild words");
    // Hangs on the middle message, so deleting the subtree has to remove it along with its owner.
    exec("INSERT INTO attachment(id, messageID, kind, filename, mimeType, byteSize, sha256, "
         "createdAt)"
         " VALUES ('A', 'child', 'image', 'a.png', 'image/png', 1, 'x', 0)");

    // A message cannot go while a child refers to it; its whole subtree in one statement can.
    EXPECT_THROW(exec("DELETE FROM message WHERE id = 'child'"), SQLiteError);
    // The recursion starts with 'child', adds 'grandchild' in the next round and stops when a
    // round finds no more rows. Both go in one statement, so no remaining row refers to a deleted
    // one when it ends; separate statements would have to delete the grandchild first. UNION ALL
    // does not drop repeats, so the query ends only because parent links form no cycle.
    exec("WITH RECURSIVE subtree(id) AS (SELECT 'child' UNION ALL"
         " SELECT m.id FROM message m JOIN subtree s ON m.parentID = s.id)"
         " DELETE FROM message WHERE id IN subtree");
    // Only 'root' is left of the three messages.
    EXPECT_EQ(value("SELECT COUNT(*) FROM message"), 1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM attachment"), 0);
    EXPECT_EQ(messageHits("grandchild"), 0);

    // Gives the remaining root an attachment, so that deleting the conversation has to reach two
    // levels down, through message to attachment.
    exec("INSERT INTO attachment(id, messageID, kind, filename, mimeType, byteSize, sha256, "
         "createdAt)"
         " VALUES ('B', 'root', 'image', 'b.png', 'image/png', 1, 'y', 0)");
    exec("DELETE FROM conversation WHERE id = 'C'");
    EXPECT_EQ(value("SELECT COUNT(*) FROM message"), 0);
    EXPECT_EQ(value("SELECT COUNT(*) FROM attachment"), 0);
    // The messages went through a cascade rather than a DELETE on message, and the full-text
    // tables must be emptied in that case too.
    EXPECT_EQ(value("SELECT COUNT(*) FROM message_fts"), 0);
    EXPECT_EQ(value("SELECT COUNT(*) FROM conversation_fts"), 0);

    // Projects detach conversations and documents and take their memories along.
    exec("INSERT INTO project(id, name, createdAt, updatedAt) VALUES ('P', 'p', 0, 0)");
    exec("INSERT INTO preset(id, name, system, parameters, createdAt, updatedAt)"
         " VALUES ('S', 's', '', '{}', 0, 0)");
    conversation("D");
    // Links D to both a project and a preset, so that each link can be seen to clear separately
    // when its target is deleted.
    exec("UPDATE conversation SET projectID = 'P', presetID = 'S' WHERE id = 'D'");
    exec("INSERT INTO document(id, name, kind, byteSize, sha256, createdAt, projectID)"
         " VALUES ('doc', 'd', 'text', 1, 'x', 0, 'P')");
    // Both memories come from conversation D, but only 'mem' belongs to project P. The project's
    // deletion must therefore take 'mem' and leave 'kept'.
    exec("INSERT INTO memory(id, text, createdAt, updatedAt, projectID, sourceConversationID)"
         " VALUES ('mem', 't', 0, 0, 'P', 'D'), ('kept', 't', 0, 0, NULL, 'D')");
    exec("DELETE FROM project");
    EXPECT_EQ(value("SELECT COUNT(*) FROM conversation WHERE id = 'D' AND projectID IS NULL"), 1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM document WHERE projectID IS NULL"), 1);
    // The one left is 'kept', which the check on sourceConversationID below still needs.
    EXPECT_EQ(value("SELECT COUNT(*) FROM memory"), 1);
    exec("DELETE FROM preset");
    EXPECT_EQ(value("SELECT COUNT(*) FROM conversation WHERE presetID IS NULL"), 1);
    exec("DELETE FROM conversation");
    // Losing its source conversation only clears the link; the memory itself stays. A cascade
    // would give 0 here.
    EXPECT_EQ(value("SELECT COUNT(*) FROM memory WHERE sourceConversationID IS NULL"), 1);

    exec("INSERT INTO agentProfile(id, name, instructions, model, allowedTools, maxSteps, "
         "maxToolCalls,"
         " maxOutputTokens, memoryPolicy, createdAt, updatedAt)"
         " VALUES ('G', 'g', '', '{}', '[]', 1, 1, 1, 'none', 0, 0)");
    // The run stores profileName beside profileID, so it still carries a name after the profile is
    // deleted and the id becomes NULL.
    exec("INSERT INTO agentRun(id, profileID, profileName, goal, status, startedAt, usage)"
         " VALUES ('R', 'G', 'g', 'goal', 'running', 0, '{}')");
    exec("INSERT INTO agentStep(id, runID, ordinal, kind, createdAt) VALUES ('s1', 'R', 0, 'plan', "
         "0)");
    exec("DELETE FROM agentProfile");
    EXPECT_EQ(value("SELECT COUNT(*) FROM agentRun WHERE profileID IS NULL"), 1);
    // Runs own their steps: the link from run to profile is cleared on deletion, while the one
    // from step to run cascades.
    exec("DELETE FROM agentRun");
    EXPECT_EQ(value("SELECT COUNT(*) FROM agentStep"), 0);
}

// The first statements must succeed, as they supply both the rows to collide with and the parents
// of the later inserts. A missing parent would also give SQLITE_CONSTRAINT, and the test would
// then pass for the wrong reason.
TEST_F(Schema, UniqueConstraintsRefuseDuplicates) {
    exec("INSERT INTO agentRun(id, profileName, goal, status, startedAt, usage)"
         " VALUES ('R', 'g', 'goal', 'running', 0, '{}')");
    exec("INSERT INTO agentStep(id, runID, ordinal, kind, createdAt) VALUES ('s1', 'R', 0, 'plan', "
         "0)");
    exec("INSERT INTO promptTemplate(id, name, system, userTemplate, parameters, currentVersion,"
         " createdAt, updatedAt) VALUES ('T', 't', '', '', '{}', 1, 0, 0)");
    exec("INSERT INTO promptTemplateVersion(id, templateID, version, name, system, userTemplate,"
         " parameters, createdAt) VALUES ('v1', 'T', 1, 't', '', '', '{}', 0)");
    // The first two use fresh ids, so the id is not what collides: 's2' repeats run 'R' with
    // ordinal 0, and 'v2' repeats template 'T' with version 1. The third repeats the id 'X' within
    // a single statement.
    const char *duplicates[] = {
        "INSERT INTO agentStep(id, runID, ordinal, kind, createdAt) VALUES ('s2', 'R', 0, 'plan', "
        "0)",
        "INSERT INTO promptTemplateVersion(id, templateID, version, name, system, userTemplate,"
        " parameters, createdAt) VALUES ('v2', 'T', 1, 't', '', '', '{}', 0)",
        "INSERT INTO conversation(id, title, createdAt, updatedAt, model, parameters,"
        " truncationStrategy) VALUES ('X', '', 0, 0, '{}', '{}', 'strict'),"
        " ('X', '', 0, 0, '{}', '{}', 'strict')",
    };
    for (const char *sql : duplicates) {
        try {
            exec(sql);
            // Reached only when the insert was accepted. ADD_FAILURE records the failure without
            // throwing, so the remaining statements still run.
            ADD_FAILURE() << sql;
        } catch (const SQLiteError &error) {
            // The primary code covers the extended codes for unique and primary key violations
            // alike, so the check does not depend on which kind of constraint a table uses.
            EXPECT_EQ(error.primaryResultCode(), SQLITE_CONSTRAINT) << sql;
        }
    }
}

// Builds a version 1 database with rows in it, then opens it through ZorvaStore. A fresh database
// could not show this, because rows written before a column existed are the ones that need its
// default.
TEST(SchemaMigrations, AnOlderDatabaseIsBroughtUpToDateWithDefaults) {
    EXPECT_EQ(ZorvaSchema::migrationNames(), (Names{"v1_initial", "v2_projects_routing_memory"}));
    EXPECT_EQ(ZorvaSchema::currentVersion, 2);
    // The argument is the last version to apply. Without it the migrator holds the full list, as
    // the next check shows.
    EXPECT_EQ(ZorvaSchema::migrator(1).migrations(), Names{"v1_initial"});
    EXPECT_EQ(ZorvaSchema::migrator().migrations(), ZorvaSchema::migrationNames());

    TemporaryDirectory dir;
    const auto path = dir / "zorva.sqlite";
    {
        // The inner scope closes the pool before the store opens the same file.
        DatabasePool pool(path, DatabaseConfiguration{});
        ZorvaSchema::migrator(1).migrate(pool);
        pool.write([](Database &db) {
            // Confirms that the database really is the older one; the project table arrives with
            // the second migration.
            EXPECT_FALSE(db.tableExists("project"));
            db.execute(
                "INSERT INTO conversation(id, title, createdAt, updatedAt, model, parameters,"
                " truncationStrategy) VALUES ('C', 't', 0, 0, '{}', '{}', 'dropOldest')");
            db.execute(
                "INSERT INTO memory(id, text, createdAt, updatedAt) VALUES ('M', 'm', 0, 0)");
        });
    }
    // No migrator is called here. Opening the store is what brings the file from version 1 to 2.
    const ZorvaStore store(path, std::nullopt, options);
    EXPECT_EQ(store.schemaVersion(), 2);
    store.read([](Database &db) {
        // The conversation was inserted before this column existed, so the 1 comes from the
        // migration and not from the INSERT.
        EXPECT_EQ(*db.fetchValue<std::int64_t>("SELECT summarizeOlderTurns FROM conversation"), 1);
        // fetchValue gives an empty optional for NULL, so an old conversation belongs to no
        // project.
        EXPECT_FALSE(db.fetchValue<std::string>("SELECT projectID FROM conversation"));
        EXPECT_EQ(*db.fetchValue<std::string>("SELECT origin FROM memory"), "user");
    });
}

} // namespace schemaTests
} // namespace
} // namespace zorva::persistence
