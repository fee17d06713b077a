/*
 * Maps each ordinary table in the store's main schema to its row count, leaving out SQLite's
 * internal tables and the migration table.
 */
#include "StoreTableCounts.hpp"

#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaPersistence/SQLite/DatabaseMigrator.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"

#include <vector>

namespace zorva::ui::testing {

std::map<std::string, std::int64_t> storeTableCounts(const AppModel &app) {
    return app.sharedStore()->read([](persistence::Database &db) {
        // The underscore is escaped because LIKE treats a bare one as any character. The type
        // filter drops views and virtual tables.
        const std::vector<std::string> tables = db.fetchColumn<std::string>(
            "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'table'"
            " AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name <> ? ORDER BY name",
            {std::string(persistence::DatabaseMigrator::migrationTable)});
        std::map<std::string, std::int64_t> counts;
        // A count that yields no value is recorded as -1, distinct from an empty table's 0.
        for (const std::string &table : tables) {
            // The names are the schema's own.
            counts[table] =
                db.fetchValue<std::int64_t>("SELECT COUNT(*) FROM \"" + table + "\"").value_or(-1);
        }
        return counts;
    });
}

} // namespace zorva::ui::testing
