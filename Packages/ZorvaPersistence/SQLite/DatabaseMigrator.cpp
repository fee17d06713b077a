/*
 * Applies a list of named steps to a database and answers which of them it already holds. A run
 * first makes sure the bookkeeping table exists, then walks the list in order. Each step gets one
 * write transaction that looks up its name, runs its body and records the name, so the work and
 * its record commit or roll back together. The queries only compare that table with the list.
 */
#include "ZorvaPersistence/SQLite/DatabaseMigrator.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace zorva::persistence {

void DatabaseMigrator::registerMigration(std::string identifier, Body body,
                                         ForeignKeyChecks checks) {
    const bool duplicate =
        std::any_of(m_migrations.begin(), m_migrations.end(),
                    [&](const Migration &m) { return m.identifier == identifier; });
    // A second migration of the same name would never run, because the record of the first would
    // make migrate skip it.
    if (duplicate) {
        throw std::invalid_argument("migration registered twice: " + identifier);
    }
    m_migrations.push_back(Migration{std::move(identifier), std::move(body), checks});
}

std::vector<std::string> DatabaseMigrator::migrations() const {
    std::vector<std::string> out;
    out.reserve(m_migrations.size());
    for (const auto &migration : m_migrations) {
        out.push_back(migration.identifier);
    }
    return out;
}

std::vector<std::string> DatabaseMigrator::appliedIdentifiers(Database &db) {
    if (!db.tableExists(migrationTable)) {
        return {};
    }
    return db.fetchColumn<std::string>(
        fmt::format("SELECT identifier FROM \"{}\" ORDER BY identifier", migrationTable));
}

std::vector<std::string> DatabaseMigrator::appliedMigrations(Database &db) const {
    const auto applied = appliedIdentifiers(db);
    // Names recorded but not registered here drop out: with a, b, c registered and a, c, x
    // recorded, the result is a, c.
    const std::set<std::string> recorded(applied.begin(), applied.end());
    std::vector<std::string> out;
    for (const auto &migration : m_migrations) {
        if (recorded.contains(migration.identifier)) {
            out.push_back(migration.identifier);
        }
    }
    return out;
}

void DatabaseMigrator::migrate(DatabaseWriter &writer) const {
    const std::string create = fmt::format(
        "CREATE TABLE IF NOT EXISTS \"{}\" (identifier TEXT NOT NULL PRIMARY KEY)", migrationTable);
    const std::string record =
        fmt::format("INSERT INTO \"{}\" (identifier) VALUES (?)", migrationTable);
    const std::string isRecorded =
        fmt::format("SELECT 1 FROM \"{}\" WHERE identifier = ?", migrationTable);

    // Committed on its own, so the lookups below can rely on the table even when the first
    // migration fails.
    writer.write([&](Database &db) { db.execute(create); });
    for (const auto &migration : m_migrations) {
        writer.write([&](Database &db) {
            // Looked up inside the transaction that also records the name, so two runs on the same
            // writer cannot both find it missing and apply the body twice.
            if (db.fetchValue<std::int64_t>(isRecorded, {migration.identifier})) {
                return;
            }
            if (migration.checks == ForeignKeyChecks::deferred) {
                db.execute("PRAGMA defer_foreign_keys = ON");
            }
            migration.body(db);
            db.execute(record, {migration.identifier});
        });
    }
}

} // namespace zorva::persistence
