#pragma once

#include "ZorvaPersistence/Records/DeletionResult.hpp"
#include "ZorvaPersistence/Schema/ZorvaTable.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace zorva::persistence {

class ZorvaStore;

// Erasing data by kind or all of it, and keeping the database file small. Every erasure counts
// its rows before deleting them in the same write transaction and sweeps the attachment files
// no row names any more once it commits. It leaves no byte of what it removed in the file: the
// writer zeroes freed pages, a full-text index it emptied is rebuilt in the same transaction,
// and the write-ahead log is emptied once it has committed. Keys in the secret store (endpoint
// and provider credentials) are out of the store's reach: the data controls remove them
// themselves.

// Counts the rows of `counting` (the deleted tables when absent), then deletes every row of
// `tables` in order; dependent rows follow the schema's foreign-key actions. A failure of the
// checkpoint after the commit is a StoreErasedError.
DeletionResult deleteAll(const ZorvaStore &store, const std::vector<ZorvaTable> &tables,
                         const std::optional<std::vector<ZorvaTable>> &counting = std::nullopt);

DeletionResult deleteAllConversations(const ZorvaStore &store);
DeletionResult deleteAllAttachments(const ZorvaStore &store);
DeletionResult deleteAllDocuments(const ZorvaStore &store);
DeletionResult deleteAllUsage(const ZorvaStore &store);
DeletionResult deleteAllDiagnostics(const ZorvaStore &store);
DeletionResult deleteAllMemory(const ZorvaStore &store);
DeletionResult deleteAllArenaSessions(const ZorvaStore &store);
// Runs and steps; then, in a second write, the saved run checkpoints (not counted): the settings
// whose keys begin with the checkpoint prefix exactly, letter case included. A failure of the
// second write, or of the checkpoint after it, is a StoreErasedError carrying the first one's
// result.
DeletionResult deleteAllAgentRuns(const ZorvaStore &store);
// A deletion's failure once its deleting transaction has committed: the rows are gone, a later
// step failed. For deleteAllAgentRuns that may be the removal of the saved checkpoints; for
// every erasure the cleaning of the file after it (for deleteEverything the compaction, for the
// others the checkpoint that empties the write-ahead log). Carries what was erased (for
// deleteEverything the files' bytes alone), the step and its failure; what() is that failure's.
class StoreErasedError final : public std::exception {
public:
    enum class Step { savedCheckpoints, cleanup };

    StoreErasedError(DeletionResult erased, std::exception_ptr cause, Step step);

    [[nodiscard]] const DeletionResult &erased() const noexcept { return m_erased; }
    [[nodiscard]] const std::exception_ptr &cause() const noexcept { return m_cause; }
    [[nodiscard]] Step step() const noexcept { return m_step; }
    [[nodiscard]] const char *what() const noexcept override { return m_what.c_str(); }

private:
    DeletionResult m_erased;
    std::exception_ptr m_cause;
    Step m_step;
    std::string m_what;
};

// Every row of every table (settings and endpoints too) and every attachment file; then the
// file is compacted. The schema and its version stay. A failure before the deleting
// transaction commits passes through unchanged and leaves the store as it was; one after it
// is a StoreErasedError.
DeletionResult deleteEverything(const ZorvaStore &store);

// The databases quarantine() set aside beside the store's file that an erasure removed.
struct SetAsideRemoval {
    std::int64_t databases = 0;
    // Their files' bytes, the "-wal" and "-shm" files included.
    std::int64_t bytes = 0;
    friend bool operator==(const SetAsideRemoval &, const SetAsideRemoval &) = default;
};
// Removes every database set aside as damaged beside the store's file, with its "-wal" and
// "-shm" files; nothing for an in-memory store. A database whose file cannot be removed stays
// and is not counted. Never fails.
SetAsideRemoval removeSetAsideDatabases(const ZorvaStore &store) noexcept;

// Moves the write-ahead log into the database file and empties it; nothing for an in-memory
// store.
void checkpoint(const ZorvaStore &store);
// The database file and its "-wal" file; the bytes in use for an in-memory store. A file that
// cannot be measured counts 0.
[[nodiscard]] std::int64_t databaseFileBytes(const ZorvaStore &store);
// Checkpoints, vacuums and checkpoints again; returns the bytes saved, never below 0.
std::int64_t compact(const ZorvaStore &store);

} // namespace zorva::persistence
