#pragma once

#include "ZorvaPersistence/SQLite/Database.hpp"

#include <type_traits>

namespace zorva::persistence {

// Runs `body()` in a savepoint of the caller's write transaction: when it throws, what it wrote
// is undone, what the transaction wrote before it stays, and the failure is rethrown. When
// SQLite has rolled the whole transaction back meanwhile (a full disk, say), nothing is left
// to keep and the failure goes on alone. An after-commit action (Database::afterNextCommit) the
// body registered still runs at the commit, so a body that registers one must not fail after.
template <class F>
auto inSavepoint(Database &db, F &&body) {
    db.execute("SAVEPOINT step");
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F &>>) {
            body();
            db.execute("RELEASE step");
        } else {
            auto result = body();
            db.execute("RELEASE step");
            return result;
        }
    } catch (...) {
        if (db.isInsideTransaction()) {
            db.execute("ROLLBACK TO step");
            db.execute("RELEASE step");
        }
        throw;
    }
}

} // namespace zorva::persistence
