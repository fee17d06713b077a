#pragma once

// ZorvaStore is what the store is: opening and migrating the database, quarantine, checks, read
// and write transactions, change observation. The operations of each area (settings and
// endpoints, request log, attachments, memories, benchmarks, arena, agents, prompt studio,
// usage, ...) are free functions in zorva::persistence whose first parameter is
// `const ZorvaStore &store`, built on read() and write(), declared in one header in the area's
// own folder (Settings/SettingsStore.hpp, Memories/MemoryStore.hpp); one that runs on the
// connection of a transaction the caller holds takes `Database &` instead. No area adds to
// this header.

#include "ZorvaCore/Support/AsyncStream.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaPersistence/Attachments/BlobDirectory.hpp"
#include "ZorvaPersistence/SQLite/DatabaseWriter.hpp"
#include "ZorvaPersistence/Schema/ZorvaTable.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorva::persistence {

// A change signal of ZorvaStore::changes; it carries no value.
struct StoreChange {
    friend bool operator==(const StoreChange &, const StoreChange &) = default;
};

class LiveAnswers;

namespace testing {
struct StoreAccess;
} // namespace testing

// The one object through which the system reaches its database and attachment folder. Every
// operation is a blocking call that runs one read or one write transaction; callers run it on
// a worker thread. Its fields are fixed when it opens, so one store is shared between threads
// without a lock: reads run concurrently on the pool's readers, writes queue on its single
// writer.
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

    // Opens (creating it and its folder when missing) and migrates a database file. The folder
    // is the user's alone (0700) and the file with its "-wal" and "-shm" too (0600), tightened
    // when found open to others. Refuses a database that records an unknown migration with
    // ZorvaStoreError::newerDatabase, leaving its contents untouched and creating no attachment
    // folder, and one that SQLite finds corrupt or not a database with
    // ZorvaStoreError::damagedDatabase. The attachment folder defaults to "Attachments" beside
    // the file; the temporary files of blob writes left in it before this process started are
    // removed.
    ZorvaStore(const std::filesystem::path &path,
               const std::optional<std::filesystem::path> &attachmentsDirectory,
               const Options &options);

    // A private in-memory database on one connection. Without a folder the store makes a
    // private attachment folder (makePrivateFolder, "ZorvaStore-...") and removes it when it
    // goes.
    ZorvaStore(InMemory, const Options &options,
               const std::optional<std::filesystem::path> &attachmentsDirectory = std::nullopt);

    ~ZorvaStore();
    ZorvaStore(const ZorvaStore &) = delete;
    ZorvaStore &operator=(const ZorvaStore &) = delete;

    // The file initialiser as a call to make on a worker thread.
    [[nodiscard]] static std::unique_ptr<ZorvaStore>
    open(const std::filesystem::path &path,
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

    // Runs `body(Database &)` on the writer connection outside any transaction (VACUUM,
    // checkpoints), after the writes queued before it.
    template <class F>
    auto writeWithoutTransaction(F &&body) const {
        return m_writer->writeWithoutTransaction(std::forward<F>(body));
    }

    // The answers this process is streaming into (Messages/LiveAnswers.hpp).
    [[nodiscard]] LiveAnswers &liveAnswers() const noexcept { return *m_liveAnswers; }

    // Moves a damaged file aside in its folder as "<name>.damaged-yyyyMMdd-HHmmss.sqlite" (UTC),
    // "-2", "-3"... appended before ".sqlite" when taken, with its "-wal" and "-shm" files.
    // Absent when there is no file; an existing file is never replaced.
    [[nodiscard]] static std::optional<std::filesystem::path>
    quarantine(const std::filesystem::path &path, core::Date at);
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
    // The recorded migration identifiers the schema does not know, ascending; the retired
    // migration counts as known.
    [[nodiscard]] static std::vector<std::string> unknownMigrations(Database &db);

    // The settings key prefix of a saved agent-run checkpoint: the prefix, then the run's id.
    static constexpr std::string_view agentCheckpointPrefix = "agents.checkpoint.";

    // The bytes of the database in use: page size times the pages not on the free list.
    [[nodiscard]] static std::int64_t usedBytes(Database &db);

    // A stream that signals once at once, then once after each committed transaction that
    // modified one of `tables`, keeping only the newest undelivered signal. Dropping or
    // cancelling the stream ends the observation; the stream finishes when the store goes.
    [[nodiscard]] core::AsyncStream<StoreChange> changes(const ZorvaTableSet &tables) const;

private:
    // The tests' one way to the database writer.
    friend struct testing::StoreAccess;

    void migrate();

    std::unique_ptr<DatabaseWriter> m_writer;
    std::unique_ptr<LiveAnswers> m_liveAnswers;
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
