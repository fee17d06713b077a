#pragma once

#include "ZorvaPersistence/SQLite/DatabaseValue.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

struct sqlite3_stmt;

namespace zorva::persistence {

class Statement;

// The current row of a statement that is stepping; valid until the next step or reset. Columns
// are read by position (fast) or by name (looked up once per statement).
class Row {
public:
    [[nodiscard]] int columnCount() const;
    [[nodiscard]] std::string_view columnName(int index) const;
    // The position of the first column of that name, case-sensitively.
    [[nodiscard]] std::optional<int> columnIndex(std::string_view name) const;
    // The position of each of `names` (-1 for a missing one), looked up once per statement for
    // each list; `names` must outlive the statement (a static list).
    [[nodiscard]] std::span<const int>
    columnPositions(std::span<const std::string_view> names) const;

    [[nodiscard]] DatabaseValue value(int index) const;
    [[nodiscard]] bool isNull(int index) const;

    // Strict typed reads (see DatabaseValueConvertible).
    template <DatabaseValueType T>
    [[nodiscard]] T get(int index) const {
        return DatabaseValueConvertible<T>::fromDatabaseValue(value(index), columnName(index));
    }
    // By name: a missing column throws core::DecodingError keyNotFound.
    template <DatabaseValueType T>
    [[nodiscard]] T get(std::string_view column) const {
        return DatabaseValueConvertible<T>::fromDatabaseValue(value(requiredIndex(column)), column);
    }

    [[nodiscard]] int requiredIndex(std::string_view column) const;

private:
    friend class Statement;
    explicit Row(const Statement &statement)
        : m_statement(&statement) {}
    [[nodiscard]] sqlite3_stmt *handle() const;

    const Statement *m_statement;
};

} // namespace zorva::persistence
