/*
 * Defines the database's tables, indexes and triggers as SQL text and hands them out as an ordered
 * list of migrations. The migrations build the source tables first and then the full-text tables,
 * which triggers keep in step with their sources. Apart from the migrations, addOpeningIndexes()
 * brings a file to the current set of indexes and to the hourly usage totals, and can be repeated
 * on the same file. Those totals are filled once from the existing rows and from then on are
 * changed by triggers on `usage`, so the fill and the triggers must count a row in the same way.
 */
#include "ZorvaPersistence/Schema/ZorvaSchema.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

namespace zorva::persistence {

namespace {

// Folds case and strips accents, so a search for "eclair" finds "Éclair". The text is written into
// each full-text table when it is created; a change here does not reach tables that already exist.
constexpr std::string_view tokenizer = "unicode61 remove_diacritics 2";

// A full-text table T over column C of source S, with its insert trigger (guarded by W when
// given) and its delete trigger; the source's `seq` is the rowid.
std::string fts(std::string_view table, std::string_view source, std::string_view column,
                std::optional<std::string_view> indexWhen = std::nullopt) {
    // The guard applies to the insert trigger only. The delete trigger runs for every row, and for
    // one that was not indexed it simply finds nothing to delete.
    const std::string when = indexWhen ? fmt::format(" WHEN {}", *indexWhen) : std::string();
    // The full-text table keeps its own copy of the text, so a delete by rowid is enough and the
    // old text need not be supplied. For chunk_fts this makes the triggers chunk_fts_ai and
    // chunk_fts_ad. The source needs a `seq` column that is its integer primary key, so that the
    // rowids stay the same for the life of a row.
    return fmt::format("CREATE VIRTUAL TABLE {0} USING fts5({2}, tokenize = \"{3}\");\n"
                       "CREATE TRIGGER {0}_ai AFTER INSERT ON {1}{4} BEGIN\n"
                       "  INSERT INTO {0}(rowid, {2}) VALUES (new.seq, new.{2});\n"
                       "END;\n"
                       "CREATE TRIGGER {0}_ad AFTER DELETE ON {1} BEGIN\n"
                       "  DELETE FROM {0} WHERE rowid = old.seq;\n"
                       "END;",
                       table, source, column, tokenizer, when);
}

// Deleting a conversation takes its messages along, and their attachments with them, while a
// memory drawn from it stays and loses only its link. message.parentID has no delete action, so
// with foreign keys enforced a message that still has replies cannot be deleted on its own.
// activeLeafID is a plain column without a reference, so SQLite neither checks nor clears it. The
// partial indexes on `message` hold only bookmarked or streaming rows, and a query must state that
// condition to use them.
constexpr std::string_view initialTables = R"SQL(
CREATE TABLE preset (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    system TEXT NOT NULL,
    parameters TEXT NOT NULL,
    createdAt REAL NOT NULL,
    updatedAt REAL NOT NULL
);
CREATE TABLE conversation (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    id TEXT NOT NULL UNIQUE,
    title TEXT NOT NULL,
    createdAt REAL NOT NULL,
    updatedAt REAL NOT NULL,
    pinned INTEGER NOT NULL DEFAULT 0,
    archived INTEGER NOT NULL DEFAULT 0,
    model TEXT NOT NULL,
    systemPrompt TEXT NOT NULL DEFAULT '',
    parameters TEXT NOT NULL,
    contextWindowCap INTEGER,
    truncationStrategy TEXT NOT NULL,
    memoryEnabled INTEGER NOT NULL DEFAULT 1,
    presetID TEXT REFERENCES preset(id) ON DELETE SET NULL,
    routing TEXT,
    activeLeafID TEXT
);
CREATE INDEX conversation_list ON conversation(archived, pinned, updatedAt);
CREATE INDEX conversation_preset ON conversation(presetID);
CREATE TABLE message (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    id TEXT NOT NULL UNIQUE,
    conversationID TEXT NOT NULL REFERENCES conversation(id) ON DELETE CASCADE,
    parentID TEXT REFERENCES message(id),
    role TEXT NOT NULL,
    text TEXT NOT NULL DEFAULT '',
    reasoning TEXT NOT NULL DEFAULT '',
    toolCalls TEXT,
    toolCallID TEXT,
    toolName TEXT,
    toolIsError INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL,
    error TEXT,
    model TEXT,
    reportedModel TEXT,
    servedBy TEXT,
    usage TEXT,
    stopReason TEXT,
    cost TEXT,
    ttft REAL,
    totalTime REAL,
    createdAt REAL NOT NULL,
    updatedAt REAL NOT NULL,
    bookmarked INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX message_parent ON message(parentID, createdAt, id);
CREATE INDEX message_conversation ON message(conversationID, createdAt, id);
CREATE INDEX message_bookmarked ON message(createdAt) WHERE bookmarked = 1;
CREATE INDEX message_streaming ON message(status) WHERE status = 'streaming';
CREATE TABLE attachment (
    id TEXT PRIMARY KEY NOT NULL,
    messageID TEXT NOT NULL REFERENCES message(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    filename TEXT NOT NULL,
    mimeType TEXT NOT NULL,
    byteSize INTEGER NOT NULL,
    sha256 TEXT NOT NULL,
    extractedText TEXT,
    createdAt REAL NOT NULL
);
CREATE INDEX attachment_message ON attachment(messageID);
CREATE INDEX attachment_sha ON attachment(sha256);
CREATE TABLE arenaSession (
    id TEXT PRIMARY KEY NOT NULL,
    title TEXT NOT NULL DEFAULT '',
    prompt TEXT NOT NULL,
    system TEXT NOT NULL DEFAULT '',
    parameters TEXT NOT NULL,
    blind INTEGER NOT NULL DEFAULT 0,
    createdAt REAL NOT NULL,
    templateID TEXT
);
CREATE INDEX arenaSession_created ON arenaSession(createdAt);
CREATE TABLE arenaEntry (
    id TEXT PRIMARY KEY NOT NULL,
    sessionID TEXT NOT NULL REFERENCES arenaSession(id) ON DELETE CASCADE,
    ordinal INTEGER NOT NULL,
    model TEXT NOT NULL,
    reportedModel TEXT,
    servedBy TEXT,
    text TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL,
    usage TEXT,
    timeToFirstToken REAL,
    totalTime REAL,
    tokensPerSecond REAL,
    cost TEXT,
    error TEXT,
    stopReason TEXT,
    isWinner INTEGER NOT NULL DEFAULT 0,
    revealOrder INTEGER NOT NULL,
    createdAt REAL NOT NULL
);
CREATE INDEX arenaEntry_session ON arenaEntry(sessionID, ordinal);
CREATE TABLE agentProfile (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    instructions TEXT NOT NULL,
    model TEXT NOT NULL,
    allowedTools TEXT NOT NULL,
    maxSteps INTEGER NOT NULL,
    maxToolCalls INTEGER NOT NULL,
    maxOutputTokens INTEGER NOT NULL,
    maxCostUSD REAL,
    memoryPolicy TEXT NOT NULL,
    createdAt REAL NOT NULL,
    updatedAt REAL NOT NULL
);
CREATE TABLE agentRun (
    id TEXT PRIMARY KEY NOT NULL,
    profileID TEXT REFERENCES agentProfile(id) ON DELETE SET NULL,
    profileName TEXT NOT NULL,
    model TEXT,
    goal TEXT NOT NULL,
    status TEXT NOT NULL,
    startedAt REAL NOT NULL,
    finishedAt REAL,
    stepCount INTEGER NOT NULL DEFAULT 0,
    toolCallCount INTEGER NOT NULL DEFAULT 0,
    usage TEXT NOT NULL,
    costUSD REAL,
    result TEXT,
    error TEXT
);
CREATE INDEX agentRun_started ON agentRun(startedAt);
CREATE INDEX agentRun_profile ON agentRun(profileID);
CREATE TABLE agentStep (
    id TEXT PRIMARY KEY NOT NULL,
    runID TEXT NOT NULL REFERENCES agentRun(id) ON DELETE CASCADE,
    ordinal INTEGER NOT NULL,
    kind TEXT NOT NULL,
    toolName TEXT,
    text TEXT NOT NULL DEFAULT '',
    inputJSON TEXT,
    outputJSON TEXT,
    approval TEXT,
    createdAt REAL NOT NULL,
    finishedAt REAL,
    usage TEXT,
    costUSD REAL,
    UNIQUE(runID, ordinal)
);
CREATE TABLE promptTemplate (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    system TEXT NOT NULL,
    userTemplate TEXT NOT NULL,
    parameters TEXT NOT NULL,
    currentVersion INTEGER NOT NULL,
    createdAt REAL NOT NULL,
    updatedAt REAL NOT NULL
);
CREATE TABLE promptTemplateVersion (
    id TEXT PRIMARY KEY NOT NULL,
    templateID TEXT NOT NULL REFERENCES promptTemplate(id) ON DELETE CASCADE,
    version INTEGER NOT NULL,
    name TEXT NOT NULL,
    system TEXT NOT NULL,
    userTemplate TEXT NOT NULL,
    parameters TEXT NOT NULL,
    note TEXT,
    createdAt REAL NOT NULL,
    UNIQUE(templateID, version)
);
CREATE TABLE usage (
    id TEXT PRIMARY KEY NOT NULL,
    date REAL NOT NULL,
    provider TEXT NOT NULL,
    modelID TEXT NOT NULL,
    endpointID TEXT,
    inputTokens INTEGER NOT NULL DEFAULT 0,
    outputTokens INTEGER NOT NULL DEFAULT 0,
    cachedInputTokens INTEGER NOT NULL DEFAULT 0,
    reasoningTokens INTEGER NOT NULL DEFAULT 0,
    costUSD REAL,
    costBasis TEXT NOT NULL,
    origin TEXT NOT NULL,
    originID TEXT
);
CREATE INDEX usage_date ON usage(date);
CREATE TABLE diagnostic (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    id TEXT NOT NULL UNIQUE,
    startedAt REAL NOT NULL,
    json TEXT NOT NULL
);
CREATE TABLE memory (
    id TEXT PRIMARY KEY NOT NULL,
    text TEXT NOT NULL,
    createdAt REAL NOT NULL,
    updatedAt REAL NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    sourceConversationID TEXT REFERENCES conversation(id) ON DELETE SET NULL
);
CREATE INDEX memory_source ON memory(sourceConversationID);
CREATE TABLE document (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    kind TEXT NOT NULL,
    byteSize INTEGER NOT NULL,
    sha256 TEXT NOT NULL,
    createdAt REAL NOT NULL
);
CREATE TABLE chunk (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    id TEXT NOT NULL UNIQUE,
    documentID TEXT NOT NULL REFERENCES document(id) ON DELETE CASCADE,
    ordinal INTEGER NOT NULL,
    text TEXT NOT NULL,
    embedding BLOB
);
CREATE INDEX chunk_document ON chunk(documentID, ordinal);
CREATE TABLE endpoint (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    createdAt REAL NOT NULL,
    json TEXT NOT NULL
);
CREATE TABLE setting (
    key TEXT PRIMARY KEY NOT NULL,
    value TEXT NOT NULL
);
CREATE TABLE benchmark (
    id TEXT PRIMARY KEY NOT NULL,
    model TEXT NOT NULL,
    deviceModel TEXT NOT NULL,
    osVersion TEXT NOT NULL,
    modelRevision TEXT,
    isColdStart INTEGER NOT NULL,
    timeToFirstToken REAL,
    tokensPerSecond REAL,
    promptTokens INTEGER,
    outputTokens INTEGER,
    peakMemoryBytes INTEGER,
    thermalState TEXT NOT NULL,
    createdAt REAL NOT NULL,
    notes TEXT NOT NULL DEFAULT ''
);
CREATE INDEX benchmark_created ON benchmark(createdAt);
)SQL";

// Limited to updates that set `title`, so pinning or touching a conversation does not rewrite its
// index entry. The entry is replaced by a delete and an insert under the same seq.
constexpr std::string_view conversationTitleUpdate =
    "CREATE TRIGGER conversation_fts_au AFTER UPDATE OF title ON conversation BEGIN\n"
    "  DELETE FROM conversation_fts WHERE rowid = old.seq;\n"
    "  INSERT INTO conversation_fts(rowid, title) VALUES (new.seq, new.title);\n"
    "END;";

// Text that grows while a message is streaming is not indexed at every write. `status` is watched
// as well as `text`, because the update that ends the streaming may change the status alone: the
// delete then finds no entry and the insert adds the final text.
constexpr std::string_view messageTextUpdate =
    "CREATE TRIGGER message_fts_au AFTER UPDATE OF text, status ON message WHEN new.status <> "
    "'streaming' BEGIN\n"
    "  DELETE FROM message_fts WHERE rowid = old.seq;\n"
    "  INSERT INTO message_fts(rowid, text) VALUES (new.seq, new.text);\n"
    "END;";

// Existing rows take the defaults, so older memories get the origin 'user' and older conversations
// summarize their older turns. SQLite accepts an added NOT NULL column only with a default that is
// not null, and an added reference, with foreign keys on, only with a null one. Deleting a project
// leaves its conversations and documents without a project but deletes its memories.
constexpr std::string_view projectsRoutingMemory = R"SQL(
CREATE TABLE project (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    instructions TEXT NOT NULL DEFAULT '',
    symbol TEXT NOT NULL DEFAULT 'folder',
    defaultModel TEXT,
    routingMode TEXT,
    archived INTEGER NOT NULL DEFAULT 0,
    createdAt REAL NOT NULL,
    updatedAt REAL NOT NULL
);
CREATE INDEX project_list ON project(archived, updatedAt);
ALTER TABLE conversation ADD COLUMN projectID TEXT REFERENCES project(id) ON DELETE SET NULL;
ALTER TABLE conversation ADD COLUMN routingMode TEXT;
ALTER TABLE conversation ADD COLUMN contextSummary TEXT;
ALTER TABLE conversation ADD COLUMN summarizeOlderTurns INTEGER NOT NULL DEFAULT 1;
CREATE INDEX conversation_project ON conversation(projectID);
ALTER TABLE message ADD COLUMN route TEXT;
ALTER TABLE document ADD COLUMN projectID TEXT REFERENCES project(id) ON DELETE SET NULL;
CREATE INDEX document_project ON document(projectID);
ALTER TABLE memory ADD COLUMN origin TEXT NOT NULL DEFAULT 'user';
ALTER TABLE memory ADD COLUMN projectID TEXT REFERENCES project(id) ON DELETE CASCADE;
ALTER TABLE memory ADD COLUMN sourceMessageID TEXT;
CREATE INDEX memory_project ON memory(projectID);
)SQL";

// Each whole hour's usage totals (hours since the reference date, which begins one), kept by
// triggers so that a period's totals read its whole hours here and only the rows of its two
// partial hours. Only rows dated by a number are counted here; the sums are those the period's
// scan takes: negative counts and costs count as zero, an unpriced row as one unpriced request.
// A deletion that would leave a cost that is not finite sums its hour's costs again.
constexpr std::string_view usageHourTable =
    "CREATE TABLE usage_hour (hour INTEGER PRIMARY KEY NOT NULL, requests INTEGER NOT NULL,"
    " inputTokens, outputTokens, cachedInputTokens, reasoningTokens, costUSD, unpriced);";

// The hour a numeric date falls in, rounded down also before the reference date.
std::string hourOf(std::string_view date) {
    // CAST cuts toward zero, and the comparison then takes one off when the hour found begins
    // after the date. For 5400 the cast gives 1 and 5400 < 3600 is 0, so the hour is 1; for -1800
    // the cast gives 0 and -1800 < 0 is 1, so the hour is -1. -3600 gives -1 with nothing taken
    // off, as it begins that hour.
    return fmt::format(
        "(CAST({0} / 3600.0 AS INTEGER) - ({0} < CAST({0} / 3600.0 AS INTEGER) * 3600))", date);
}

std::string numeric(std::string_view row) {
    // A REAL column still stores a blob, or text that is not a number, as it is; such a date has
    // no hour. The fill and the triggers share this test, so a row that was not added is not
    // subtracted either.
    return fmt::format("typeof({}.date) IN ('integer', 'real')", row);
}

std::string usageHourFill() {
    // MAX with two arguments is the per-row function and returns NULL when either is NULL, so
    // TOTAL skips unpriced rows and SUM counts them. Costs of 0.5, -1 and NULL in one hour give 3
    // requests, a cost of 0.5 and 1 unpriced. TOTAL yields 0.0 where SUM would yield NULL, so an
    // hour with only unpriced rows can still be added to.
    return fmt::format(
        "INSERT INTO usage_hour SELECT {}, COUNT(*), TOTAL(MAX(inputTokens, 0)),"
        " TOTAL(MAX(outputTokens, 0)), TOTAL(MAX(cachedInputTokens, 0)),"
        " TOTAL(MAX(reasoningTokens, 0)), TOTAL(MAX(costUSD, 0)), SUM(costUSD IS NULL)"
        " FROM usage WHERE typeof(date) IN ('integer', 'real') GROUP BY 1;",
        hourOf("date"));
}

// Adds the row `row` ("new") to its hour.
std::string addToHour(std::string_view row) {
    // When the date is not a number the WHERE yields no row and nothing is written. IFNULL is
    // needed inside MAX because a NULL cost would otherwise turn the hour's whole sum into NULL. A
    // row at 5400 costing 0.25 opens hour 1 with one request; an unpriced one at 6000 then makes
    // it 2 requests, still 0.25, and 1 unpriced.
    return fmt::format(
        "INSERT INTO usage_hour SELECT {1}, 1, MAX({0}.inputTokens, 0), MAX({0}.outputTokens, 0),"
        " MAX({0}.cachedInputTokens, 0), MAX({0}.reasoningTokens, 0),"
        " MAX(IFNULL({0}.costUSD, 0), 0), {0}.costUSD IS NULL WHERE {2}"
        " ON CONFLICT(hour) DO UPDATE SET requests = requests + 1,"
        " inputTokens = inputTokens + excluded.inputTokens,"
        " outputTokens = outputTokens + excluded.outputTokens,"
        " cachedInputTokens = cachedInputTokens + excluded.cachedInputTokens,"
        " reasoningTokens = reasoningTokens + excluded.reasoningTokens,"
        " costUSD = costUSD + excluded.costUSD, unpriced = unpriced + excluded.unpriced;",
        row, hourOf(fmt::format("{}.date", row)), numeric(row));
}

// Takes the row `row` ("old") out of its hour, and the hour away once it holds no row; a
// recount leaves out the rows `besides` names.
std::string removeFromHour(std::string_view row, std::string_view besides = "") {
    // Subtracting cannot bring an infinite sum back, and infinity less infinity is NULL in SQLite,
    // hence the recount from `usage` for costs of 1e308 and above. It reads a half-open range, for
    // hour 1 from 3600 up to but not including 7200. The deleted row has already left the table by
    // then. The DELETE must follow the UPDATE, as it tests the lowered count; removing the emptied
    // hour also discards what rounding left in its cost.
    return fmt::format(
        "UPDATE usage_hour SET requests = requests - 1,"
        " inputTokens = inputTokens - MAX({0}.inputTokens, 0),"
        " outputTokens = outputTokens - MAX({0}.outputTokens, 0),"
        " cachedInputTokens = cachedInputTokens - MAX({0}.cachedInputTokens, 0),"
        " reasoningTokens = reasoningTokens - MAX({0}.reasoningTokens, 0),"
        " costUSD = CASE WHEN abs(costUSD) < 1e308 AND abs(IFNULL({0}.costUSD, 0)) < 1e308"
        " THEN costUSD - MAX(IFNULL({0}.costUSD, 0), 0) ELSE (SELECT TOTAL(MAX(u.costUSD, 0))"
        " FROM usage u WHERE u.date >= usage_hour.hour * 3600.0"
        " AND u.date < (usage_hour.hour + 1) * 3600.0{3}) END,"
        " unpriced = unpriced - ({0}.costUSD IS NULL)"
        " WHERE hour = {1} AND {2};"
        " DELETE FROM usage_hour WHERE hour = {1} AND requests <= 0 AND {2};",
        row, hourOf(fmt::format("{}.date", row)), numeric(row), besides);
}

std::string usageHourTriggers() {
    // An update is a removal of the old row and an addition of the new one, so a date changed from
    // 5400 to 9000 moves the row from hour 1 to hour 2. The updated row is already in `usage` when
    // the trigger runs, so a recount skips it by rowid; otherwise the addition that follows would
    // count it twice. IF NOT EXISTS keeps a trigger already in the file, so new trigger text needs
    // the old one dropped first.
    return "CREATE TRIGGER IF NOT EXISTS usage_hour_ai AFTER INSERT ON usage BEGIN " +
           addToHour("new") +
           " END;"
           " CREATE TRIGGER IF NOT EXISTS usage_hour_ad AFTER DELETE ON usage BEGIN " +
           removeFromHour("old") +
           " END;"
           " CREATE TRIGGER IF NOT EXISTS usage_hour_au AFTER UPDATE ON usage BEGIN " +
           removeFromHour("old", " AND u.rowid <> new.rowid") + " " + addToHour("new") + " END;";
}

void initial(Database &db) {
    // The tables come first because a trigger can only be created on a table that exists.
    db.execute(initialTables);
    db.execute(fts("conversation_fts", "conversation", "title"));
    db.execute(conversationTitleUpdate);
    // A message inserted while streaming is left out here and indexed by the update trigger below
    // once its status changes.
    db.execute(fts("message_fts", "message", "text", "new.status <> 'streaming'"));
    db.execute(messageTextUpdate);
    // Chunks get no update trigger, so their index follows rows that are inserted or deleted.
    db.execute(fts("chunk_fts", "chunk", "text"));
}

void projectsRoutingAndMemory(Database &db) {
    db.execute(projectsRoutingMemory);
}

} // namespace

const std::vector<std::string> &ZorvaSchema::migrationNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto &migration : migrations()) {
            out.push_back(migration.name);
        }
        return out;
    }();
    return names;
}

const std::vector<ZorvaSchema::Migration> &ZorvaSchema::migrations() {
    // The order matters: the second migration alters tables the first one creates, and migrator()
    // registers a prefix of this list. New entries therefore go at the end.
    static const std::vector<Migration> list{
        {"v1_initial", initial},
        {"v2_projects_routing_memory", projectsRoutingAndMemory},
    };
    return list;
}

void ZorvaSchema::addOpeningIndexes(Database &db) {
    // Each model's newest answers, for the observed performance of routing. Under a name of its
    // own: the index the retired migration made goes, so that a build which still has that
    // migration can apply it again to a file this one opened.
    db.execute("CREATE INDEX IF NOT EXISTS message_model_answers ON message(model, createdAt) "
               "WHERE role = 'assistant';");
    db.execute("DROP INDEX IF EXISTS message_assistant_model;");
    // A period's usage totals come from the hours' sums, not from an index covering the rows.
    db.execute("DROP INDEX IF EXISTS usage_totals;");
    // The table's presence marks its hours as filled, so table and fill have to reach the file
    // together. Filling again would collide with the hours already there, since `hour` is the
    // primary key.
    if (!db.tableExists("usage_hour")) {
        db.execute(usageHourTable);
        db.execute(usageHourFill());
    }
    // Created after the table, because once the triggers exist a write to `usage` fails without
    // it.
    db.execute(usageHourTriggers());
    // Goes with the dropped index above: were the record left, the retired migration would still
    // count as applied and its index would not be made again. The record's table must already
    // exist here.
    db.execute("DELETE FROM zorva_migrations WHERE identifier = ?",
               {std::string(retiredMigration)});
}

void ZorvaSchema::clearEmptiedFullTextIndexes(Database &db) {
    for (const std::string_view table : {"conversation_fts", "message_fts", "chunk_fts"}) {
        const std::string name(table);
        // Only an empty table is rebuilt, which is cheap; with rows present, a rebuild would
        // tokenize all their text again. Table names cannot be bound as arguments, so they are
        // joined into the SQL from the fixed list above.
        if (!db.fetchValue<std::int64_t>("SELECT 1 FROM " + name + " LIMIT 1")) {
            // FTS5 takes commands as an insert into the column named after the table. 'rebuild'
            // discards the index and makes it anew from the stored rows, here none, so the
            // leftovers of deleted entries go too.
            db.execute("INSERT INTO " + name + "(" + name + ") VALUES ('rebuild')");
        }
    }
}

DatabaseMigrator ZorvaSchema::migrator(std::optional<int> count) {
    const auto &list = migrations();
    // No count means all migrations, and a given one is held between zero and the list's size: of
    // two migrations, 1 registers only the first, -3 none and 9 both. The clamp to zero must
    // precede the cast, which would turn a negative number into a huge one.
    const std::size_t limit =
        count ? std::min(list.size(), static_cast<std::size_t>(std::max(0, *count))) : list.size();
    DatabaseMigrator migrator;
    for (std::size_t i = 0; i < limit; ++i) {
        migrator.registerMigration(list[i].name, list[i].body,
                                   DatabaseMigrator::ForeignKeyChecks::deferred);
    }
    return migrator;
}

} // namespace zorva::persistence
