#pragma once

#include <exception>
#include <string>
#include <string_view>

struct sqlite3;

namespace zorva::persistence {

// A failure reported by SQLite, with its extended result code and message. The store passes
// these through unchanged; callers tell cases apart by the primary code (SQLITE_CONSTRAINT, ...).
class SQLiteError final : public std::exception {
public:
    SQLiteError(int extendedResultCode, std::string message, std::string sql = {});

    // The connection's current code and message, for a failure that `code` reported.
    [[nodiscard]] static SQLiteError fromConnection(sqlite3 *db, int code,
                                                    std::string_view sql = {});

    [[nodiscard]] int extendedResultCode() const noexcept { return m_code; }
    // The low eight bits of the extended code.
    [[nodiscard]] int primaryResultCode() const noexcept { return m_code & 0xff; }
    [[nodiscard]] const std::string &message() const noexcept { return m_message; }
    // The statement that failed, when there was one; it never holds bound values.
    [[nodiscard]] const std::string &sql() const noexcept { return m_sql; }
    [[nodiscard]] const char *what() const noexcept override { return m_what.c_str(); }

private:
    int m_code;
    std::string m_message;
    std::string m_sql;
    std::string m_what;
};

} // namespace zorva::persistence
