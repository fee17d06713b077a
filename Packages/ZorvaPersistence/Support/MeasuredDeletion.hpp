#pragma once

#include "ZorvaPersistence/Attachments/BlobDirectory.hpp"
#include "ZorvaPersistence/Records/DeletionResult.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <algorithm>
#include <cstdint>

namespace zorva::persistence {

// Runs a deletion inside the caller's write transaction: `body(db)` deletes and returns the
// rows it counts; then the blob files no row names any more are swept (removed once the
// transaction commits). Bytes freed: those files plus the shrink of the database's used bytes,
// never below 0.
template <class F>
DeletionResult measuredDeletion(Database &db, const BlobDirectory &blobs, F &&body) {
    const std::int64_t before = ZorvaStore::usedBytes(db);
    const std::int64_t rows = body(db);
    const std::int64_t files = blobs.removeOrphans(db);
    const std::int64_t after = ZorvaStore::usedBytes(db);
    return DeletionResult{rows, files + std::max<std::int64_t>(before - after, 0)};
}

} // namespace zorva::persistence
