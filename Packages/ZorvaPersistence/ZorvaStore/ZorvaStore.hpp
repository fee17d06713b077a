#pragma once

#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Domain/TokenUsage.hpp"
#include "ZorvaCore/Support/AsyncStream.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaPersistence/Attachments/BlobDirectory.hpp"
#include "ZorvaPersistence/Records/AttachmentDraft.hpp"
#include "ZorvaPersistence/Records/AttachmentRecord.hpp"
#include "ZorvaPersistence/Records/DeletionResult.hpp"
#include "ZorvaPersistence/Records/StorageUsage.hpp"
#include "ZorvaPersistence/SQLite/DatabaseWriter.hpp"
#include "ZorvaPersistence/Schema/ZorvaTable.hpp"
#include "ZorvaPersistence/Support/DBJSON.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::core {
class TimeZone;
} // namespace zorva::core

namespace zorva::persistence {

struct ArenaSessionRecord;
struct ArenaEntryRecord;
struct NewArenaSession;
struct AgentStepRecord;
struct AgentStepDraft;
enum class AgentRunStatus;
struct PromptTemplateRecord;
struct UsageRecord;
struct UsageAggregate;
struct UsageRange;
enum class UsageGrouping;
enum class ExportFormat;

// Whether an arena session hides its models until they are revealed.
enum class Blind : bool { no, yes };
// Whether a finished arena entry also adds its usage row.
enum class RecordUsage : bool { no, yes };

// A change signal of ZorvaStore::changes; it carries no value.
struct StoreChange {
    friend bool operator==(const StoreChange &, const StoreChange &) = default;
};

// The one object through which the system reaches its database and attachment folder. Every
// operation is a blocking call that runs one read or one write transaction; callers run it on
// a worker thread. Its fields are fixed when it opens, so one store is shared between threads
// without a lock: reads run concurrently on the pool's readers, writes queue on its single
// writer. The operations of each area (settings, messages, projects, ...) are built on read()
// and write() beside their records.
class ZorvaStore final {
public:
    struct Options {
        // Clamped: a negative limit becomes 0, a capacity below 1 becomes 1.
        Options(std::int64_t maxAttachmentBytes, std::int64_t diagnosticsCapacity);

        std::int64_t maxAttachmentBytes;
        std::int64_t diagnosticsCapacity;

        friend bool operator==(const Options &, const Options &) = default;
    };

    struct InMemory {};
    static constexpr InMemory inMemory{};

    // Opens (creating it and its folder when missing) and migrates a database file. Refuses a
    // database that records an unknown migration with ZorvaStoreError::newerDatabase, leaving
    // it untouched and creating no attachment folder, and one that SQLite finds corrupt or not
    // a database with ZorvaStoreError::damagedDatabase. The attachment folder defaults to
    // "Attachments" beside the file.
    ZorvaStore(const std::filesystem::path &url,
               const std::optional<std::filesystem::path> &attachmentsDirectory,
               const Options &options);

    // A private in-memory database on one connection. Without a folder the store makes a
    // private temporary attachment folder (mode 0700) and removes it when it goes.
    ZorvaStore(InMemory, const Options &options,
               const std::optional<std::filesystem::path> &attachmentsDirectory = std::nullopt);

    ~ZorvaStore();
    ZorvaStore(const ZorvaStore &) = delete;
    ZorvaStore &operator=(const ZorvaStore &) = delete;

    // The file initialiser as a call to make on a worker thread.
    [[nodiscard]] static std::unique_ptr<ZorvaStore>
    open(const std::filesystem::path &url,
         const std::optional<std::filesystem::path> &attachmentsDirectory, const Options &options);

    [[nodiscard]] const Options &options() const noexcept { return m_options; }
    // Absent for an in-memory store.
    [[nodiscard]] const std::optional<std::filesystem::path> &databaseURL() const noexcept {
        return m_databaseURL;
    }
    [[nodiscard]] const std::filesystem::path &attachmentsDirectory() const noexcept {
        return m_blobs.url();
    }
    [[nodiscard]] const BlobDirectory &blobs() const noexcept { return m_blobs; }
    [[nodiscard]] bool ownsAttachmentsDirectory() const noexcept {
        return m_ownsAttachmentsDirectory;
    }
    [[nodiscard]] DatabaseWriter &writer() const noexcept { return *m_writer; }

    // Runs `body(Database &)` in a read transaction and returns its result.
    template <class F>
    auto read(F &&body) const {
        return m_writer->read(std::forward<F>(body));
    }
    // Runs `body(Database &)` in a write transaction; rolled back and rethrown when it throws,
    // returned after the commit. A started transaction always runs to its end.
    template <class F>
    auto write(F &&body) const {
        return m_writer->write(std::forward<F>(body));
    }

    // Moves a damaged file aside in its folder as "<name>.damaged-yyyyMMdd-HHmmss.sqlite" (UTC),
    // "-2", "-3"... appended before ".sqlite" when taken, with its "-wal" and "-shm" files.
    // Absent when there is no file; an existing file is never replaced.
    [[nodiscard]] static std::optional<std::filesystem::path>
    quarantine(const std::filesystem::path &url, core::Date at);
    // The quarantined copies of this database, newest date first.
    [[nodiscard]] static std::vector<std::filesystem::path>
    quarantinedDatabases(const std::filesystem::path &beside);

    // The problems "PRAGMA quick_check" reports; empty when healthy.
    [[nodiscard]] std::vector<std::string> quickCheck() const;
    // The problems of "PRAGMA integrity_check" and a line for foreign-key violations; runs on
    // the writer outside any transaction, so no write interleaves.
    [[nodiscard]] std::vector<std::string> integrityCheck() const;
    // How many of the schema's migrations the database records (0, 1 or 2).
    [[nodiscard]] int schemaVersion() const;
    // The schema's migrations the database records, in schema order.
    [[nodiscard]] std::vector<std::string> appliedMigrations() const;
    // The recorded migration identifiers the schema does not know, ascending.
    [[nodiscard]] static std::vector<std::string> unknownMigrations(Database &db);

    // The bytes of the database in use: page size times the pages not on the free list.
    [[nodiscard]] static std::int64_t usedBytes(Database &db);

    // A stream that signals once at once, then once after each committed transaction that
    // modified one of `tables`, keeping only the newest undelivered signal. Dropping or
    // cancelling the stream ends the observation; the stream finishes when the store goes.
    [[nodiscard]] core::AsyncStream<StoreChange> changes(const ZorvaTableSet &tables) const;

    // ---- Lab store: arena ----

    // One session and one pending entry per competitor; a blind session shuffles the reveal
    // orders, any other keeps them equal to the ordinals.
    NewArenaSession createArenaSession(const std::string &title, const std::string &prompt,
                                       const std::string &system,
                                       const core::GenerationParameters &parameters, Blind blind,
                                       const std::optional<std::string> &templateID,
                                       const std::vector<core::ModelRef> &competitors,
                                       core::Date at) const;
    // By reveal order, then ordinal, then id; rows that no longer decode are left out.
    [[nodiscard]] std::vector<ArenaEntryRecord> arenaEntries(std::string_view sessionID) const;
    // Writes the whole entry back (notFound "This item" when its row is gone) and, when asked
    // and the entry has a usage or a cost, adds its usage row (origin arena, the session's id).
    void finishArenaEntry(const ArenaEntryRecord &entry, RecordUsage recordUsage,
                          core::Date at) const;
    // The entry becomes the session's only winner; absent clears every winner of the session.
    void setArenaWinner(std::string_view sessionID,
                        const std::optional<std::string> &entryID) const;

    // ---- Lab store: agents ----

    // Stores the draft as the run's next step (texts and JSON redacted) and adds it to the
    // run's counters, usage and cost, in one transaction; notFound ("This item") for an unknown
    // run.
    AgentStepRecord appendAgentStep(std::string_view runID, const AgentStepDraft &draft) const;
    // Sets the status, `finishedAt` (the time when finished, else cleared) and, when given, the
    // redacted result and error; notFound ("This item") for an unknown run.
    void setAgentRunStatus(std::string_view id, AgentRunStatus status,
                           const std::optional<std::string> &result,
                           const std::optional<std::string> &error, core::Date at) const;
    // Runs left running or awaiting approval become cancelled at `at`; returns how many.
    std::int64_t recoverInterruptedAgentRuns(core::Date at) const;

    // ---- Lab store: prompt templates ----

    // Creates the template (a new or the given id, version 1) or saves a new version of it;
    // every save writes a version row with the note.
    PromptTemplateRecord saveTemplate(const std::optional<std::string> &id, const std::string &name,
                                      const std::string &system, const std::string &userTemplate,
                                      const core::GenerationParameters &parameters,
                                      const std::optional<std::string> &note, core::Date at) const;
    // Saves an old version's contents again as the newest version; notFound ("This item" for
    // the template, "This version" for the version).
    PromptTemplateRecord restoreTemplateVersion(std::string_view templateID, std::int64_t version,
                                                core::Date at) const;

    // ---- Lab store: usage ----
    // A period is half-open: `from` inclusive, `to` exclusive, either end open when absent.

    // Inserts the row as given; a repeated id fails with the constraint error, writing nothing.
    void recordUsage(const UsageRecord &record) const;
    // The period's rows, newest first, ties by id; at most `limit` rows (none for a limit of 0,
    // all for a negative or absent one), counted before rows that no longer decode are left out.
    [[nodiscard]] std::vector<UsageRecord> usageRecords(const std::optional<core::Date> &from,
                                                        const std::optional<core::Date> &to,
                                                        std::optional<std::int64_t> limit) const;
    // The sums of the period per group. Day groups are the days of the Gregorian calendar in
    // `timeZone` ("2025-03-07"), chronological; provider (labelled with its display name),
    // model ("openAI|gpt-4o", labelled with the model id) and origin groups come by input plus
    // output tokens, most first, ties by key. Rows that no longer decode are left out.
    [[nodiscard]] std::vector<UsageAggregate> usageAggregates(UsageGrouping by,
                                                              const std::optional<core::Date> &from,
                                                              const std::optional<core::Date> &to,
                                                              const core::TimeZone &timeZone) const;
    // The sums over every row of the period ("total", "Total"), counted in SQL, so rows that no
    // longer decode count too.
    [[nodiscard]] UsageAggregate usageTotal(const std::optional<core::Date> &from,
                                            const std::optional<core::Date> &to) const;
    // The period condition the usage queries and the export share.
    [[nodiscard]] static UsageRange usageRange(const std::optional<core::Date> &from,
                                               const std::optional<core::Date> &to);
    // The period's rows, newest first, as a JSON array of records, or a CSV or Markdown table
    // of ten columns (date, provider, model, four token counts, cost, cost basis, origin); a
    // non-finite cost fails the JSON form with ExportEncodingError.
    [[nodiscard]] std::string exportUsage(ExportFormat format,
                                          const std::optional<core::Date> &from,
                                          const std::optional<core::Date> &to) const;

private:
    void migrate();

    std::unique_ptr<DatabaseWriter> m_writer;
    BlobDirectory m_blobs;
    Options m_options;
    std::optional<std::filesystem::path> m_databaseURL;
    bool m_ownsAttachmentsDirectory = false;
};

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::ZorvaStore::Options> {
    std::size_t operator()(const zorva::persistence::ZorvaStore::Options &options) const noexcept {
        std::size_t seed = 0;
        zorva::core::hashField(seed, options.maxAttachmentBytes);
        zorva::core::hashField(seed, options.diagnosticsCapacity);
        return seed;
    }
};
