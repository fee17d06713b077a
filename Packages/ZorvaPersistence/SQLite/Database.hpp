#pragma once

#include "ZorvaPersistence/SQLite/Row.hpp"
#include "ZorvaPersistence/SQLite/SQLiteError.hpp"
#include "ZorvaPersistence/SQLite/Statement.hpp"
#include "ZorvaPersistence/SQLite/StatementArguments.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace zorva::persistence {

// What every connection of a store is opened with.
struct DatabaseConfiguration {
    std::string label = "ai.haldrunek.tevk.zorva.store";
    double busyTimeoutSeconds = 5.0;
};

enum class OpenMode {
    readWriteCreate, // a file, created when missing
    readOnly,        // a file that must exist; statements that write are refused
    memory,          // a private, unnamed in-memory database
};

enum class TransactionKind { deferred, immediate };

// One SQLite connection. Not thread-safe: the pool and the queue hand it to one closure at a
// time. Foreign keys are enforced and a lock held elsewhere is waited for up to the busy
// timeout.
//
// A connection that can write also keeps track of what its transactions commit: the tables of
// the main database that a committed transaction modified (row changes seen by the update hook,
// plus the target of a top-level DELETE, which SQLite may run as a truncation that bypasses that
// hook), and actions registered to run after the commit. Both are reported right after the
// statement that committed returns, before the connection takes another statement, and both are
// dropped when the transaction rolls back.
class Database {
public:
    Database(const std::string &path, OpenMode mode, const DatabaseConfiguration &configuration);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    [[nodiscard]] const std::string &label() const noexcept { return m_label; }
    [[nodiscard]] const std::string &path() const noexcept { return m_path; }
    [[nodiscard]] sqlite3 *handle() const noexcept { return m_db; }

    // Runs every statement of the text; positional arguments are consumed in order by the
    // statements that take them, named ones are offered to each statement.
    void execute(std::string_view sql, const StatementArguments &arguments = {});

    // Runs `use` with the connection's cached, bound statement for `sql` (one statement). The
    // statement is reset when `use` returns; a statement already in use further up the stack is
    // not shared: a fresh one is prepared instead.
    template <class F>
    decltype(auto) withStatement(std::string_view sql, const StatementArguments &arguments,
                                 F &&use);

    // Calls `visit(const Row &)` for each row.
    template <class F>
    void forEachRow(std::string_view sql, const StatementArguments &arguments, F &&visit) {
        withStatement(sql, arguments, [&](Statement &statement) {
            while (statement.step()) {
                visit(statement.row());
            }
        });
    }

    // Every row mapped by `map(const Row &) -> T`.
    template <class F>
    [[nodiscard]] auto fetchAll(std::string_view sql, const StatementArguments &arguments,
                                F &&map) {
        using T = std::decay_t<std::invoke_result_t<F &, const Row &>>;
        std::vector<T> out;
        forEachRow(sql, arguments, [&](const Row &row) { out.push_back(map(row)); });
        return out;
    }

    // The first row mapped, or absent when there is none.
    template <class F>
    [[nodiscard]] auto fetchOne(std::string_view sql, const StatementArguments &arguments,
                                F &&map) {
        using T = std::decay_t<std::invoke_result_t<F &, const Row &>>;
        return withStatement(sql, arguments, [&](Statement &statement) -> std::optional<T> {
            if (!statement.step()) {
                return std::nullopt;
            }
            return map(statement.row());
        });
    }

    // The first column of the first row; absent when there is no row or the value is NULL.
    template <DatabaseValueType T>
    [[nodiscard]] std::optional<T> fetchValue(std::string_view sql,
                                              const StatementArguments &arguments = {}) {
        return withStatement(sql, arguments, [&](Statement &statement) -> std::optional<T> {
            if (!statement.step()) {
                return std::nullopt;
            }
            const Row row = statement.row();
            if (row.isNull(0)) {
                return std::nullopt;
            }
            return row.get<T>(0);
        });
    }

    // The first column of every row.
    template <DatabaseValueType T>
    [[nodiscard]] std::vector<T> fetchColumn(std::string_view sql,
                                             const StatementArguments &arguments = {}) {
        return fetchAll(sql, arguments, [](const Row &row) { return row.get<T>(0); });
    }

    // Rows changed by the last completed INSERT, UPDATE or DELETE.
    [[nodiscard]] std::int64_t changesCount() const;
    [[nodiscard]] bool isInsideTransaction() const;
    // A table or view of that name exists in the main database.
    [[nodiscard]] bool tableExists(std::string_view name);

    // Differs from an earlier stamp once this connection or another one has changed the
    // database since. Inside a transaction it describes what the transaction reads.
    struct ChangeStamp {
        std::int64_t dataVersion = 0;
        std::int64_t ownChanges = 0;
        friend bool operator==(const ChangeStamp &, const ChangeStamp &) = default;
    };
    [[nodiscard]] ChangeStamp changeStamp();

    // State a feature keeps with this connection (a cache), made on first use and dropped with
    // the connection.
    template <class T>
    T &connectionState() {
        auto &slot = m_states[std::type_index(typeid(T))];
        if (!slot) {
            slot = std::make_shared<T>();
        }
        return *static_cast<T *>(slot.get());
    }

    // Runs `body` between BEGIN and COMMIT; rolls back and rethrows when it throws.
    void inTransaction(TransactionKind kind, const std::function<void()> &body);

    // Inside a transaction: runs `action` once that transaction has committed, before the
    // connection runs another statement; never when it rolls back. Its failure is then ignored:
    // the transaction has committed already. Outside one: runs it now, failure included.
    void afterNextCommit(std::function<void(Database &)> action);

    // Receives the set of modified main-database tables after every commit that modified one.
    void setCommitObserver(std::function<void(const std::set<std::string> &)> observer);

private:
    friend class Statement;

    Statement &cachedStatement(std::string_view sql);
    void statementDidFinish(const Statement &statement, bool completed);
    void deliverCommitted();
    void rollbackQuietly();
    // Rethrows, once, a failure inside one of SQLite's callbacks (which must not throw) that
    // made the current step or preparation fail.
    void rethrowCallbackFailure();

    static int authorize(void *self, int action, const char *a, const char *b, const char *db,
                         const char *trigger);
    static void didUpdate(void *self, int operation, const char *db, const char *table,
                          long long rowid);
    static int willCommit(void *self);
    static void didRollback(void *self);

    sqlite3 *m_db = nullptr;
    std::string m_path;
    std::string m_label;
    detail::TextMap<std::unique_ptr<Statement>> m_cache;

    Statement *m_preparing = nullptr;
    std::set<std::string> m_pendingTables;
    std::string m_lastPendingTable;
    std::set<std::string> m_committedTables;
    std::vector<std::function<void(Database &)>> m_pendingActions;
    std::vector<std::function<void(Database &)>> m_committedActions;
    std::function<void(const std::set<std::string> &)> m_commitObserver;
    bool m_delivering = false;
    std::exception_ptr m_callbackFailure;
    // A change of the open transaction that could not be recorded: its commit fails instead.
    std::exception_ptr m_untrackedChange;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
};

namespace detail {
// Marks a cached statement busy for the duration of one use, and resets it afterwards.
class StatementLease {
public:
    explicit StatementLease(Statement &statement);
    ~StatementLease();
    StatementLease(const StatementLease &) = delete;
    StatementLease &operator=(const StatementLease &) = delete;

private:
    Statement &m_statement;
};
} // namespace detail

template <class F>
decltype(auto) Database::withStatement(std::string_view sql, const StatementArguments &arguments,
                                       F &&use) {
    Statement &cached = cachedStatement(sql);
    if (cached.isInUse()) {
        Statement fresh(*this, sql);
        fresh.bind(arguments);
        return use(fresh);
    }
    const detail::StatementLease lease(cached);
    cached.bind(arguments);
    return use(cached);
}

} // namespace zorva::persistence
