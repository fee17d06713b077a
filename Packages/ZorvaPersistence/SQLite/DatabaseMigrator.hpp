#pragma once

#include "ZorvaPersistence/SQLite/DatabaseWriter.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::persistence {

// Named migrations applied in the order they were registered, each in its own write
// transaction together with the recording of its name in the table `migrationTable`. A
// migration that fails rolls back, is not recorded and stops the run.
class DatabaseMigrator {
public:
    using Body = std::function<void(Database &)>;

    enum class ForeignKeyChecks {
        deferred,  // violations are looked for when the migration commits
        immediate, // statement by statement
    };

    static constexpr std::string_view migrationTable = "zorva_migrations";

    void registerMigration(std::string identifier, Body body,
                           ForeignKeyChecks checks = ForeignKeyChecks::deferred);

    // Applies every registered migration not yet recorded.
    void migrate(DatabaseWriter &writer) const;

    // The identifiers the registered migrations carry, in order.
    [[nodiscard]] std::vector<std::string> migrations() const;

    // Every identifier recorded in the database, in ascending order; empty when the table
    // does not exist.
    [[nodiscard]] static std::vector<std::string> appliedIdentifiers(Database &db);
    // The registered migrations that the database records, in registration order.
    [[nodiscard]] std::vector<std::string> appliedMigrations(Database &db) const;

private:
    struct Migration {
        std::string identifier;
        Body body;
        ForeignKeyChecks checks;
    };
    std::vector<Migration> m_migrations;
};

} // namespace zorva::persistence
