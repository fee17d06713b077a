#include "ZorvaPersistence/SQLite/Database.hpp"

#include "ZorvaPersistence/SQLite/PhraseCounts.hpp"

#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <utility>

namespace zorva::persistence {

namespace detail {

StatementLease::StatementLease(Statement &statement)
    : m_statement(statement) {
    m_statement.m_inUse = true;
}

StatementLease::~StatementLease() {
    m_statement.reset();
    m_statement.m_inUse = false;
}

} // namespace detail

Database::Database(const std::string &path, OpenMode mode,
                   const DatabaseConfiguration &configuration)
    : m_path(mode == OpenMode::memory ? std::string(":memory:") : path)
    , m_label(configuration.label) {
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    switch (mode) {
    case OpenMode::readWriteCreate:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    case OpenMode::readOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    case OpenMode::memory:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY;
        break;
    }
    const int rc = sqlite3_open_v2(m_path.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        SQLiteError error = SQLiteError::fromConnection(m_db, rc);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw error;
    }
    try {
        sqlite3_extended_result_codes(m_db, 1);
        const double ms = std::round(configuration.busyTimeoutSeconds * 1000.0);
        sqlite3_busy_timeout(m_db, ms > 0 ? static_cast<int>(ms) : 0);
        sqlite3_set_authorizer(m_db, &Database::authorize, this);
        if (mode != OpenMode::readOnly) {
            sqlite3_update_hook(m_db, &Database::didUpdate, this);
            sqlite3_commit_hook(m_db, &Database::willCommit, this);
            sqlite3_rollback_hook(m_db, &Database::didRollback, this);
        }
        execute("PRAGMA foreign_keys = ON");
        registerPhraseCounts(m_db);
    } catch (...) {
        m_cache.clear();
        sqlite3_close_v2(m_db);
        throw;
    }
}

Database::~Database() {
    m_states.clear();
    m_cache.clear();
    sqlite3_close_v2(m_db);
}

Statement &Database::cachedStatement(std::string_view sql) {
    auto it = m_cache.find(sql);
    if (it == m_cache.end()) {
        it = m_cache.emplace(std::string(sql), std::make_unique<Statement>(*this, sql)).first;
    }
    return *it->second;
}

void Database::execute(std::string_view sql, const StatementArguments &arguments) {
    // A single statement that ran before is reused as it is.
    if (const auto it = m_cache.find(sql); it != m_cache.end() && !it->second->isInUse()) {
        const detail::StatementLease lease(*it->second);
        it->second->execute(arguments);
        return;
    }
    std::string_view rest = sql;
    std::size_t next = 0;
    bool first = true;
    while (!rest.empty()) {
        auto statement = std::make_unique<Statement>(*this, rest, &rest);
        const bool single = first && rest.find_first_not_of(" \t\r\n;") == std::string_view::npos;
        first = false;
        if (statement->isEmpty()) {
            continue;
        }
        statement->bindConsuming(arguments, next);
        while (statement->step()) {
        }
        if (single && !m_cache.contains(sql)) {
            statement->reset();
            m_cache.emplace(std::string(sql), std::move(statement));
        }
    }
    if (arguments.namedValues().empty() && next != arguments.positional().size()) {
        throw SQLiteError(SQLITE_MISUSE, "too many statement arguments", std::string(sql));
    }
}

std::int64_t Database::changesCount() const {
    return sqlite3_changes64(m_db);
}

Database::ChangeStamp Database::changeStamp() {
    return {fetchValue<std::int64_t>("PRAGMA data_version").value_or(0),
            sqlite3_total_changes64(m_db)};
}

bool Database::isInsideTransaction() const {
    return sqlite3_get_autocommit(m_db) == 0;
}

bool Database::tableExists(std::string_view name) {
    return fetchValue<std::int64_t>(
               "SELECT 1 FROM sqlite_schema WHERE type IN ('table', 'view') AND name = ?",
               {std::string(name)})
        .has_value();
}

void Database::inTransaction(TransactionKind kind, const std::function<void()> &body) {
    execute(kind == TransactionKind::immediate ? "BEGIN IMMEDIATE TRANSACTION"
                                               : "BEGIN DEFERRED TRANSACTION");
    try {
        body();
        execute("COMMIT TRANSACTION");
    } catch (...) {
        rollbackQuietly();
        throw;
    }
}

void Database::rollbackQuietly() {
    // SQLite may have rolled back by itself (on a full disk, say); then there is nothing to do.
    if (isInsideTransaction()) {
        sqlite3_exec(m_db, "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr);
    }
}

void Database::afterNextCommit(std::function<void(Database &)> action) {
    if (isInsideTransaction()) {
        m_pendingActions.push_back(std::move(action));
        return;
    }
    action(*this); // no transaction to outlive: its failure is the caller's
}

void Database::rethrowCallbackFailure() {
    if (m_callbackFailure) {
        std::rethrow_exception(std::exchange(m_callbackFailure, nullptr));
    }
}

void Database::setCommitObserver(std::function<void(const std::set<std::string> &)> observer) {
    m_commitObserver = std::move(observer);
}

void Database::statementDidFinish(const Statement &statement, bool completed) {
    if (completed && statement.m_deleteTarget && sqlite3_changes64(m_db) > 0) {
        // A truncation reports no rows to the update hook; its change count still tells.
        auto &tables = isInsideTransaction() ? m_pendingTables : m_committedTables;
        tables.insert(*statement.m_deleteTarget);
    }
    deliverCommitted();
}

void Database::deliverCommitted() {
    if (m_delivering || isInsideTransaction()) {
        return;
    }
    m_delivering = true;
    while (!m_committedActions.empty() || !m_committedTables.empty()) {
        auto actions = std::exchange(m_committedActions, {});
        auto tables = std::exchange(m_committedTables, {});
        // The transaction has committed: a failure here must not make the statement that
        // committed look failed (its caller would retry a write that took place), nor keep the
        // other actions and the observers from running.
        for (auto &action : actions) {
            try {
                action(*this);
            } catch (...) {
                // Committed already: a failing action must not make the write look failed.
            }
        }
        if (!tables.empty() && m_commitObserver) {
            try {
                m_commitObserver(tables);
            } catch (...) {
                // An observer's failure must not undo a committed write.
            }
        }
    }
    m_delivering = false;
}

int Database::authorize(void *self, int action, const char *a, const char *, const char *db,
                        const char *trigger) {
    auto *database = static_cast<Database *>(self);
    Statement *preparing = database->m_preparing;
    // The first top-level DELETE target is the statement's own table; later ones come from
    // foreign-key actions.
    if (preparing != nullptr && action == SQLITE_DELETE && trigger == nullptr && a != nullptr &&
        !preparing->m_deleteTarget && (db == nullptr || std::strcmp(db, "main") == 0) &&
        std::strncmp(a, "sqlite_", 7) != 0) {
        try {
            preparing->m_deleteTarget = std::string(a);
        } catch (...) {
            // Without its target the truncation would go unreported: refuse the statement.
            database->m_callbackFailure = std::current_exception();
            return SQLITE_DENY;
        }
    }
    return SQLITE_OK;
}

void Database::didUpdate(void *self, int, const char *db, const char *table, long long) {
    auto *database = static_cast<Database *>(self);
    if (db == nullptr || table == nullptr || std::strcmp(db, "main") != 0) {
        return;
    }
    if (database->m_lastPendingTable == table) {
        return;
    }
    try {
        database->m_pendingTables.insert(table);
        database->m_lastPendingTable = table;
    } catch (...) {
        // The statement goes on (this hook cannot stop it); its transaction fails at the commit.
        if (!database->m_untrackedChange) {
            database->m_untrackedChange = std::current_exception();
        }
    }
}

int Database::willCommit(void *self) {
    auto *database = static_cast<Database *>(self);
    // A non-zero result turns the commit into a rollback, and the statement that committed
    // rethrows the failure: no change commits that its observers or actions would miss.
    if (database->m_untrackedChange) {
        database->m_callbackFailure = std::exchange(database->m_untrackedChange, nullptr);
        return 1;
    }
    try {
        database->m_committedTables.merge(database->m_pendingTables);
        for (auto &action : database->m_pendingActions) {
            database->m_committedActions.push_back(std::move(action));
        }
    } catch (...) {
        database->m_callbackFailure = std::current_exception();
        return 1;
    }
    database->m_pendingTables.clear();
    database->m_pendingActions.clear();
    database->m_lastPendingTable.clear();
    return 0;
}

void Database::didRollback(void *self) {
    auto *database = static_cast<Database *>(self);
    database->m_untrackedChange = nullptr;
    database->m_pendingTables.clear();
    database->m_pendingActions.clear();
    database->m_lastPendingTable.clear();
    database->m_committedTables.clear();
    database->m_committedActions.clear();
}

} // namespace zorva::persistence
