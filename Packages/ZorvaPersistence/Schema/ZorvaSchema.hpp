#pragma once

#include "ZorvaPersistence/SQLite/DatabaseMigrator.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorva::persistence {

// The store's whole schema: twenty tables with their indexes, three FTS5 tables kept in step
// with their source tables by triggers, built by two named migrations applied in order.
class ZorvaSchema final {
public:
    ZorvaSchema() = delete;

    struct Migration {
        std::string name;
        std::function<void(Database &)> body;
    };

    static constexpr int currentVersion = 3;

    // "v1_initial", "v2_projects_routing_memory", "v3_assistant_model_index".
    [[nodiscard]] static const std::vector<std::string> &migrationNames();
    [[nodiscard]] static const std::vector<Migration> &migrations();

    // A migrator with the first `count` migrations registered in order (all when absent), each
    // with deferred foreign-key checks.
    [[nodiscard]] static DatabaseMigrator migrator(std::optional<int> count = std::nullopt);
};

} // namespace zorva::persistence
