#pragma once

#include "ZorvaPersistence/SQLite/StatementArguments.hpp"

#include <string>

namespace zorva::persistence {

// The period condition of the usage queries, appended right after the table name: empty, or
// " WHERE " with "date >= ?" (from, inclusive) and "date < ?" (to, exclusive) joined by
// " AND ", with the bounds as seconds since 2001-01-01 00:00:00 UTC.
struct UsageRange {
    std::string clause;
    StatementArguments arguments;
};

} // namespace zorva::persistence
