#pragma once

#include "TemporaryStore.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace zorva::persistence::testing {

// A store on a file in a private folder, with two queries that tests read columns through.
struct FileStore : TemporaryStore {
    [[nodiscard]] std::int64_t count(std::string_view table) const {
        return store.read([&](Database &db) {
            return *db.fetchValue<std::int64_t>("SELECT COUNT(*) FROM " + std::string(table));
        });
    }
    // The first column of the first row as text; "<NULL>" when absent.
    [[nodiscard]] std::string text(std::string_view sql,
                                   const StatementArguments &arguments = {}) const {
        return store.read([&](Database &db) {
            return db.fetchValue<std::string>(sql, arguments).value_or("<NULL>");
        });
    }
};

} // namespace zorva::persistence::testing
