/*
 * Erases rows by kind or all at once and keeps the database file small afterwards. The per-kind
 * deletions count and delete in one write transaction, then truncate the write-ahead log; deleting
 * agent runs puts a second write between those two steps, and erasing everything also vacuums. A
 * failure before the commit passes through as it is, while one after it is wrapped in
 * StoreErasedError, so a caller can tell rows that are gone from rows that are still there.
 */
#include "ZorvaPersistence/Export/DataControls.hpp"

#include "ZorvaPersistence/Schema/ZorvaSchema.hpp"
#include "ZorvaPersistence/Support/MeasuredDeletion.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace zorva::persistence {
namespace {

// The table name is joined into the text because SQL parameters can stand for values only, not for
// names.
std::int64_t rowCount(Database &db, ZorvaTable table) {
    return db.fetchValue<std::int64_t>("SELECT COUNT(*) FROM " + quotedName(table)).value_or(0);
}

void deleteRows(Database &db, ZorvaTable table) {
    db.execute("DELETE FROM " + quotedName(table));
}

// SQLite refuses VACUUM inside a transaction, so this must not go through write().
void vacuum(const ZorvaStore &store) {
    store.writeWithoutTransaction([](Database &db) { db.execute("VACUUM"); });
}

// Uses the non-throwing overload, so a missing file, such as a "-wal" that does not exist, counts
// 0 instead of failing the caller.
std::int64_t fileBytes(const std::filesystem::path &path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

// The rows of `tables` in one write transaction, with what the full-text indexes kept of them.
DeletionResult eraseRows(const ZorvaStore &store, const std::vector<ZorvaTable> &tables,
                         const std::optional<std::vector<ZorvaTable>> &counting) {
    return store.write([&](Database &db) {
        return measuredDeletion(db, store.blobs(), [&](Database &) {
            std::int64_t rows = 0;
            // All counting comes before the first delete, because dependent rows can vanish with
            // their parents. Two conversations with ten messages between them count 12, though
            // only the conversation table is named for deletion.
            for (const ZorvaTable table : counting.value_or(tables)) {
                rows += rowCount(db, table);
            }
            for (const ZorvaTable table : tables) {
                deleteRows(db, table);
            }
            // Must follow the deletes, since it acts on the indexes they emptied, and stays in
            // their transaction so that rows and indexed text go together or not at all.
            ZorvaSchema::clearEmptiedFullTextIndexes(db);
            return rows;
        });
    });
}

// Once an erasure has committed, the log still holds the pages as they were before it.
void emptyLogAfter(const ZorvaStore &store, const DeletionResult &erased) {
    // The rows are already gone here, so the checkpoint's own exception would read as a failed
    // deletion. The wrapper keeps it as the cause and adds what was erased.
    try {
        checkpoint(store);
    } catch (...) {
        throw StoreErasedError(erased, std::current_exception(), StoreErasedError::Step::cleanup);
    }
}

} // namespace

DeletionResult deleteAll(const ZorvaStore &store, const std::vector<ZorvaTable> &tables,
                         const std::optional<std::vector<ZorvaTable>> &counting) {
    const DeletionResult result = eraseRows(store, tables, counting);
    emptyLogAfter(store, result);
    return result;
}

DeletionResult deleteAllConversations(const ZorvaStore &store) {
    return deleteAll(store, {ZorvaTable::conversation},
                     std::vector{ZorvaTable::conversation, ZorvaTable::message});
}

DeletionResult deleteAllAttachments(const ZorvaStore &store) {
    return deleteAll(store, {ZorvaTable::attachment});
}

DeletionResult deleteAllDocuments(const ZorvaStore &store) {
    return deleteAll(store, {ZorvaTable::document},
                     std::vector{ZorvaTable::document, ZorvaTable::chunk});
}

DeletionResult deleteAllUsage(const ZorvaStore &store) {
    return deleteAll(store, {ZorvaTable::usage});
}

DeletionResult deleteAllDiagnostics(const ZorvaStore &store) {
    return deleteAll(store, {ZorvaTable::diagnostic});
}

DeletionResult deleteAllMemory(const ZorvaStore &store) {
    return deleteAll(store, {ZorvaTable::memory});
}

DeletionResult deleteAllArenaSessions(const ZorvaStore &store) {
    return deleteAll(store, {ZorvaTable::arenaSession},
                     std::vector{ZorvaTable::arenaSession, ZorvaTable::arenaEntry});
}

DeletionResult deleteAllAgentRuns(const ZorvaStore &store) {
    // Calls eraseRows rather than deleteAll because the log may be emptied only after the second
    // write; otherwise that write's pages would stay in it.
    const DeletionResult result = eraseRows(
        store, {ZorvaTable::agentRun}, std::vector{ZorvaTable::agentRun, ZorvaTable::agentStep});
    // The keys that begin with the prefix byte for byte, as a range under the keys' binary
    // order: LIKE would ignore letter case and take other settings with them.
    const std::string from(ZorvaStore::agentCheckpointPrefix);
    std::string to = from;
    // Raising the last byte gives the first key past the range. A prefix "ab." would give "ab/",
    // so "ab.1" is inside and "ab/" outside. The prefix must not be empty, as back() needs a
    // character.
    ++to.back();
    try {
        store.write([&](Database &db) {
            db.execute("DELETE FROM setting WHERE key >= ? AND key < ?", {from, to});
        });
    } catch (...) {
        throw StoreErasedError(result, std::current_exception(),
                               StoreErasedError::Step::savedCheckpoints);
    }
    emptyLogAfter(store, result);
    return result;
}

DeletionResult deleteEverything(const ZorvaStore &store) {
    // Folds the log into the main file first, so the sizes before and after are both taken with
    // the log emptied.
    checkpoint(store);
    const std::int64_t before = databaseFileBytes(store);
    const auto tables = core::allCases<ZorvaTable>();
    const std::int64_t rows = store.read([&](Database &db) {
        std::int64_t sum = 0;
        for (const ZorvaTable table : tables) {
            sum += rowCount(db, table);
        }
        return sum;
    });
    const std::int64_t files = store.write([&](Database &db) {
        for (const ZorvaTable table : tables) {
            deleteRows(db, table);
        }
        ZorvaSchema::clearEmptiedFullTextIndexes(db);
        // Runs after the deletes: with no attachment rows left, no file is still referred to.
        return store.blobs().removeOrphans(db);
    });
    // In write-ahead mode VACUUM writes the rebuilt pages to the log, so the file itself shrinks
    // only at the checkpoint that follows.
    try {
        vacuum(store);
        checkpoint(store);
    } catch (...) {
        throw StoreErasedError(DeletionResult{rows, files}, std::current_exception(),
                               StoreErasedError::Step::cleanup);
    }
    const std::int64_t after = databaseFileBytes(store);
    // With 900 bytes before, 300 after and 50 from attachment files, this reports 650. A file that
    // grew adds 0 rather than a negative number.
    return DeletionResult{rows, files + std::max<std::int64_t>(before - after, 0)};
}

StoreErasedError::StoreErasedError(DeletionResult erased, std::exception_ptr cause, Step step)
    : m_erased(erased)
    , m_cause(std::move(cause))
    , m_step(step) {
    try {
        // Rethrowing is the way to reach the message inside an exception_ptr, which must not be
        // null. The text is copied, so what() stays valid as long as this object does.
        std::rethrow_exception(m_cause);
    } catch (const std::exception &error) {
        m_what = error.what();
    } catch (...) {
        m_what = "unknown failure";
    }
}

SetAsideRemoval removeSetAsideDatabases(const ZorvaStore &store) noexcept {
    SetAsideRemoval out;
    if (!store.databaseURL()) {
        return out;
    }
    try {
        // Each file's bytes once it went.
        const auto remove = [&out](const std::filesystem::path &file) {
            // The size has to be read before the removal. It is added only if the file really
            // went, and a file that was never there adds nothing.
            const std::int64_t size = fileBytes(file);
            std::error_code error;
            const bool removed = std::filesystem::remove(file, error);
            out.bytes += removed ? size : 0;
            return removed;
        };
        for (const auto &database : ZorvaStore::quarantinedDatabases(*store.databaseURL())) {
            for (const char *suffix : {"-wal", "-shm"}) {
                std::filesystem::path side = database;
                // SQLite appends these suffixes to the whole file name, so "a.db" gives
                // "a.db-wal"; replacing the extension would miss them.
                side += suffix;
                (void)remove(side);
            }
            out.databases += remove(database) ? 1 : 0;
        }
    } catch (...) {
        // Out of memory listing them: what is left goes at the next erasure.
    }
    return out;
}

void checkpoint(const ZorvaStore &store) {
    if (!store.databaseURL()) {
        return;
    }
    // SQLite cannot checkpoint from within an open write transaction. TRUNCATE also cuts the log
    // file to zero bytes, where other modes leave its length.
    store.writeWithoutTransaction(
        [](Database &db) { db.execute("PRAGMA wal_checkpoint(TRUNCATE)"); });
}

std::int64_t databaseFileBytes(const ZorvaStore &store) {
    const auto &path = store.databaseURL();
    if (!path) {
        return store.read([](Database &db) { return ZorvaStore::usedBytes(db); });
    }
    std::filesystem::path wal = *path;
    wal += "-wal";
    return fileBytes(*path) + fileBytes(wal);
}

// The first checkpoint makes the starting size comparable, the second brings the vacuumed pages
// into the file. Shrinking from 10 MB to 6 MB returns 4 MB.
std::int64_t compact(const ZorvaStore &store) {
    checkpoint(store);
    const std::int64_t before = databaseFileBytes(store);
    vacuum(store);
    checkpoint(store);
    return std::max<std::int64_t>(before - databaseFileBytes(store), 0);
}

} // namespace zorva::persistence
