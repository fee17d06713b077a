/*
 * Formats the text of a SQLite failure once, on construction, so that what() only hands out a
 * pointer, and copies the code and message from the connection, which a later call on it could
 * overwrite.
 */
#include "ZorvaPersistence/SQLite/SQLiteError.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

namespace zorva::persistence {

SQLiteError::SQLiteError(int extendedResultCode, std::string message, std::string sql)
    : m_code(extendedResultCode)
    , m_message(std::move(message))
    , m_sql(std::move(sql)) {
    m_what = fmt::format("SQLite error {}: {}", m_code, m_message);
    if (!m_sql.empty()) {
        m_what += fmt::format(" - while executing `{}`", m_sql);
    }
}

SQLiteError SQLiteError::fromConnection(sqlite3 *db, int code, std::string_view sql) {
    int extended = code;
    std::string message;
    if (db != nullptr) {
        // The connection's extended code is more precise than the step's, when they agree.
        const int current = sqlite3_extended_errcode(db);
        // Only the primary codes are compared: 19 from a step agrees with 2067 on the connection
        // (8 * 256 + 19), so 2067 is kept.
        if ((current & 0xff) == (code & 0xff)) {
            extended = current;
        }
        message = sqlite3_errmsg(db);
    } else {
        message = sqlite3_errstr(code);
    }
    return SQLiteError(extended, std::move(message), std::string(sql));
}

} // namespace zorva::persistence
