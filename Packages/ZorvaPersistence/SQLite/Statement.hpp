#pragma once

#include "ZorvaPersistence/SQLite/Row.hpp"
#include "ZorvaPersistence/SQLite/StatementArguments.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3_stmt;

namespace zorva::persistence {

class Database;
namespace detail {
class StatementLease;

// Text keys that are looked up by std::string_view without a copy.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};
template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;
} // namespace detail

// One prepared statement. Values reach it only through bound arguments.
class Statement {
public:
    // Prepares the first statement of `sql`; `tail` receives the unparsed rest when given,
    // otherwise any further statement in the text is refused.
    Statement(Database &db, std::string_view sql, std::string_view *tail = nullptr);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // True for a text with only comments or white space, which prepares to nothing.
    [[nodiscard]] bool isEmpty() const noexcept { return m_handle == nullptr; }
    [[nodiscard]] int parameterCount() const;

    // Resets the statement and binds every parameter; a missing value is refused.
    void bind(const StatementArguments &arguments);
    // Binds positional values from `next` onward, as many as the statement takes, and
    // advances `next` (for scripts whose statements share one argument list).
    void bindConsuming(const StatementArguments &arguments, std::size_t &next);

    // Advances to the next row; false when the statement has finished. Failures throw
    // SQLiteError.
    [[nodiscard]] bool step();
    void reset();

    // Runs to completion.
    void execute(const StatementArguments &arguments = {});

    [[nodiscard]] Row row() const { return Row(*this); }
    [[nodiscard]] int columnCount() const;
    [[nodiscard]] std::string_view columnName(int index) const;
    [[nodiscard]] std::optional<int> columnIndex(std::string_view name) const;
    // The position of each of `names` as columnIndex() finds it, -1 for a missing one; found
    // once per statement for each list, which must outlive the statement (a static one).
    [[nodiscard]] std::span<const int>
    columnPositions(std::span<const std::string_view> names) const;

    [[nodiscard]] sqlite3_stmt *handle() const noexcept { return m_handle; }
    // A cached statement that some caller further up the stack is stepping.
    [[nodiscard]] bool isInUse() const noexcept { return m_inUse; }

private:
    friend class Database;
    friend class detail::StatementLease;
    void bindValue(int index, const DatabaseValue &value);

    Database *m_db;
    sqlite3_stmt *m_handle = nullptr;
    std::string m_sql;
    // The table a top-level DELETE removes rows from, seen by the authorizer while preparing.
    std::optional<std::string> m_deleteTarget;
    mutable std::unique_ptr<detail::TextMap<int>> m_columnIndex;
    // columnPositions() by the list's first element.
    mutable std::vector<std::pair<const std::string_view *, std::vector<int>>> m_positions;
    bool m_inUse = false;
};

} // namespace zorva::persistence
