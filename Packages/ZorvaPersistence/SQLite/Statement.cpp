/*
 * Compiles one SQL statement, binds its arguments, steps it and reads the columns of the current
 * row. The usual path is bind, then step until it returns false; Row holds no data of its own and
 * reads through the statement's handle, so what it returns depends on where the statement stands.
 * Text that compiles to nothing leaves a null handle, on which binding does nothing and step
 * returns false at once. Column lookups are built on first use and kept with the statement, so
 * repeated rows and runs share them.
 */
#include "ZorvaPersistence/SQLite/Statement.hpp"

#include "ZorvaPersistence/SQLite/Database.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cctype>
#include <climits>

namespace zorva::persistence {

namespace {

// Semicolons count as blank, so "SELECT 1;; " is still one statement.
bool isBlank(std::string_view text) {
    for (const char c : text) {
        if (c != ';' && !std::isspace(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

} // namespace

Statement::Statement(Database &db, std::string_view sql, std::string_view *tail)
    : m_db(&db) {
    // The length goes to SQLite as an int, so a longer text would be cut or turned negative by the
    // cast below.
    if (sql.size() > static_cast<std::size_t>(INT_MAX)) {
        throw SQLiteError(SQLITE_TOOBIG, "statement text too long");
    }
    const char *end = nullptr;
    // SQLite calls the authorizer from inside prepare; this tells the database which statement is
    // being compiled, and it is cleared right after so that nothing later is credited to it.
    db.m_preparing = this;
    const int rc =
        sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &m_handle, &end);
    db.m_preparing = nullptr;
    // SQLite sets `end` just past the first statement: for "SELECT 1; SELECT 2" nine bytes are
    // used and " SELECT 2" is the rest.
    const std::size_t used =
        end != nullptr ? static_cast<std::size_t>(end - sql.data()) : sql.size();
    m_sql = std::string(sql.substr(0, used));
    if (rc != SQLITE_OK) {
        // Taken before the finalize, since later calls on the connection can replace its code and
        // message.
        SQLiteError error = SQLiteError::fromConnection(db.handle(), rc, sql);
        sqlite3_finalize(m_handle);
        m_handle = nullptr;
        db.rethrowCallbackFailure();
        throw error;
    }
    const std::string_view rest = sql.substr(used);
    if (tail != nullptr) {
        *tail = rest;
    } else if (!isBlank(rest)) {
        // The destructor does not run for an object whose constructor throws, so the handle is
        // released here.
        sqlite3_finalize(m_handle);
        m_handle = nullptr;
        throw SQLiteError(SQLITE_MISUSE, "more than one statement in the text", std::string(sql));
    }
}

Statement::~Statement() {
    sqlite3_finalize(m_handle);
}

int Statement::parameterCount() const {
    return m_handle != nullptr ? sqlite3_bind_parameter_count(m_handle) : 0;
}

void Statement::bindValue(int index, const DatabaseValue &value) {
    int rc = SQLITE_OK;
    switch (value.storage()) {
    case DatabaseValue::Storage::null:
        rc = sqlite3_bind_null(m_handle, index);
        break;
    case DatabaseValue::Storage::integer:
        rc = sqlite3_bind_int64(m_handle, index, *value.integer());
        break;
    case DatabaseValue::Storage::real:
        rc = sqlite3_bind_double(m_handle, index, *value.real());
        break;
    case DatabaseValue::Storage::text: {
        const std::string &text = *value.text();
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the arguments need not
        // live until the statement is stepped. The explicit size keeps text with embedded zero
        // bytes whole.
        rc = sqlite3_bind_text64(m_handle, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
        break;
    }
    case DatabaseValue::Storage::blob: {
        const Blob &blob = *value.blob();
        // A zero-length blob is bound as such, not as NULL.
        rc = blob.empty()
                 ? sqlite3_bind_zeroblob(m_handle, index, 0)
                 : sqlite3_bind_blob64(m_handle, index, blob.data(), blob.size(), SQLITE_TRANSIENT);
        break;
    }
    }
    if (rc != SQLITE_OK) {
        throw SQLiteError::fromConnection(m_db->handle(), rc, m_sql);
    }
}

void Statement::bind(const StatementArguments &arguments) {
    if (m_handle == nullptr) {
        return;
    }
    // SQLite refuses to bind to a statement that is part way through its rows, and a reset alone
    // keeps the old bindings, so both calls are needed.
    reset();
    sqlite3_clear_bindings(m_handle);
    const int count = parameterCount();
    // One named value is enough to choose this path; positional values are then ignored.
    if (!arguments.namedValues().empty()) {
        for (int i = 1; i <= count; ++i) {
            // The name comes with its prefix (":id" is looked up as "id"). A plain "?" has no name
            // and "?2" is named by its number, so neither can be filled from named values and both
            // are refused here.
            const char *name = sqlite3_bind_parameter_name(m_handle, i);
            const DatabaseValue *value =
                name != nullptr && name[0] != '?' ? arguments.value(name + 1) : nullptr;
            if (value == nullptr) {
                throw SQLiteError(SQLITE_MISUSE,
                                  fmt::format("missing statement argument {}",
                                              name != nullptr ? name : std::to_string(i)),
                                  m_sql);
            }
            bindValue(i, *value);
        }
        return;
    }
    const auto &values = arguments.positional();
    if (values.size() != static_cast<std::size_t>(count)) {
        throw SQLiteError(SQLITE_MISUSE,
                          fmt::format("wrong number of statement arguments: {} given, {} expected",
                                      values.size(), count),
                          m_sql);
    }
    for (int i = 0; i < count; ++i) {
        bindValue(i + 1, values[static_cast<std::size_t>(i)]);
    }
}

void Statement::bindConsuming(const StatementArguments &arguments, std::size_t &next) {
    if (!arguments.namedValues().empty()) {
        bind(arguments);
        return;
    }
    if (m_handle == nullptr) {
        return;
    }
    reset();
    sqlite3_clear_bindings(m_handle);
    const auto &values = arguments.positional();
    const int count = parameterCount();
    // Checked before anything is bound, so too short a list leaves `next` where it was. With five
    // values and `next` at 2, a statement of three parameters fits exactly and moves `next` to 5.
    if (next + static_cast<std::size_t>(count) > values.size()) {
        throw SQLiteError(SQLITE_MISUSE, "not enough statement arguments", m_sql);
    }
    for (int i = 0; i < count; ++i) {
        bindValue(i + 1, values[next++]);
    }
}

bool Statement::step() {
    if (m_handle == nullptr) {
        return false;
    }
    const int rc = sqlite3_step(m_handle);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        m_db->statementDidFinish(*this, true);
        return false;
    }
    // The error is read first because the reset and the database's own handling may touch the
    // connection. The reset comes before the throw so that the failed statement does not stay
    // active.
    SQLiteError error = SQLiteError::fromConnection(m_db->handle(), rc, m_sql);
    sqlite3_reset(m_handle);
    m_db->statementDidFinish(*this, false);
    m_db->rethrowCallbackFailure();
    throw error;
}

void Statement::reset() {
    if (m_handle != nullptr) {
        sqlite3_reset(m_handle);
    }
}

void Statement::execute(const StatementArguments &arguments) {
    bind(arguments);
    while (step()) {
    }
}

int Statement::columnCount() const {
    return m_handle != nullptr ? sqlite3_column_count(m_handle) : 0;
}

// The view points at memory SQLite owns, which lasts at most as long as the statement and may be
// replaced when the same column's name is asked for again.
std::string_view Statement::columnName(int index) const {
    const char *name = m_handle != nullptr ? sqlite3_column_name(m_handle, index) : nullptr;
    return name != nullptr ? std::string_view(name) : std::string_view();
}

std::optional<int> Statement::columnIndex(std::string_view name) const {
    if (!m_columnIndex) {
        m_columnIndex = std::make_unique<detail::TextMap<int>>();
        const int count = columnCount();
        for (int i = 0; i < count; ++i) {
            // emplace() keeps an existing entry, so the first of two equal names wins: columns a,
            // b, a give a = 0 and b = 1.
            m_columnIndex->emplace(std::string(columnName(i)), i);
        }
    }
    const auto it = m_columnIndex->find(name);
    if (it == m_columnIndex->end()) {
        return std::nullopt;
    }
    return it->second;
}

std::span<const int> Statement::columnPositions(std::span<const std::string_view> names) const {
    for (const auto &[list, positions] : m_positions) {
        // Lists are told apart by address and length, not by content, which is why a list must
        // stay in place and unchanged while the statement lives.
        if (list == names.data() && positions.size() == names.size()) {
            return positions;
        }
    }
    std::vector<int> positions;
    positions.reserve(names.size());
    for (const std::string_view name : names) {
        positions.push_back(columnIndex(name).value_or(-1));
    }
    // The returned span points into the inner vector's heap buffer. Growing m_positions moves the
    // inner vectors but not their buffers, so spans handed out earlier stay valid.
    return m_positions.emplace_back(names.data(), std::move(positions)).second;
}

// ---- Row ----

sqlite3_stmt *Row::handle() const {
    return m_statement->handle();
}

int Row::columnCount() const {
    return m_statement->columnCount();
}

std::string_view Row::columnName(int index) const {
    return m_statement->columnName(index);
}

std::optional<int> Row::columnIndex(std::string_view name) const {
    return m_statement->columnIndex(name);
}

std::span<const int> Row::columnPositions(std::span<const std::string_view> names) const {
    return m_statement->columnPositions(names);
}

int Row::requiredIndex(std::string_view column) const {
    if (const auto index = columnIndex(column)) {
        return *index;
    }
    throw core::DecodingError::keyNotFound({}, column);
}

bool Row::isNull(int index) const {
    // The index is not checked here as it is in value(); it must lie within columnCount().
    return sqlite3_column_type(handle(), index) == SQLITE_NULL;
}

DatabaseValue Row::value(int index) const {
    if (index < 0 || index >= columnCount()) {
        throw core::DecodingError::keyNotFound({}, fmt::format("column {}", index));
    }
    sqlite3_stmt *stmt = handle();
    switch (sqlite3_column_type(stmt, index)) {
    case SQLITE_INTEGER:
        return DatabaseValue(static_cast<std::int64_t>(sqlite3_column_int64(stmt, index)));
    case SQLITE_FLOAT:
        return DatabaseValue(sqlite3_column_double(stmt, index));
    case SQLITE_TEXT: {
        // The text is fetched before its size, because fetching may convert the value and the size
        // must be that of the converted bytes.
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, index));
        const int size = sqlite3_column_bytes(stmt, index);
        return DatabaseValue(
            std::string(text != nullptr ? text : "", static_cast<std::size_t>(size)));
    }
    case SQLITE_BLOB: {
        const auto *bytes = static_cast<const std::uint8_t *>(sqlite3_column_blob(stmt, index));
        const int size = sqlite3_column_bytes(stmt, index);
        // SQLite returns a null pointer for a zero-length blob, which becomes an empty Blob and
        // not a NULL value.
        return DatabaseValue(bytes != nullptr ? Blob(bytes, bytes + size) : Blob());
    }
    default:
        return DatabaseValue();
    }
}

} // namespace zorva::persistence
