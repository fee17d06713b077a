#pragma once

#include "ZorvaPersistence/SQLite/DatabaseMigrator.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::persistence {

// The store's whole schema: twenty tables with their indexes, three FTS5 tables kept in step
// with their source tables by triggers, built by two named migrations applied in order, and one
// index the store adds when it opens, which no migration records.
class ZorvaSchema final {
public:
    ZorvaSchema() = delete;

    struct Migration {
        std::string name;
        std::function<void(Database &)> body;
    };

    static constexpr int currentVersion = 2;

    // A third migration an earlier build recorded; it only added an index. A database that
    // records it is no newer database: it opens, and addOpeningIndexes() takes the record out.
    static constexpr std::string_view retiredMigration = "v3_assistant_model_index";

    // "v1_initial", "v2_projects_routing_memory".
    [[nodiscard]] static const std::vector<std::string> &migrationNames();
    [[nodiscard]] static const std::vector<Migration> &migrations();

    // Run by the store after the migrations at every opening, inside one write transaction:
    // creates the index of each model's newest answers when missing, and the usage table's
    // hour sums with the triggers that keep them (summed from the rows when the table is new),
    // and removes the retired migration's index and record. Rows are untouched.
    static void addOpeningIndexes(Database &db);

    // Rebuilds each full-text table that holds no row. FTS5 keeps the terms of deleted rows in
    // its index segments until they merge; a rebuild leaves an empty index, so an erasure that
    // emptied a table leaves none of its words behind.
    static void clearEmptiedFullTextIndexes(Database &db);

    // A migrator with the first `count` migrations registered in order (all when absent), each
    // with deferred foreign-key checks.
    [[nodiscard]] static DatabaseMigrator migrator(std::optional<int> count = std::nullopt);
};

} // namespace zorva::persistence
