#pragma once

#include "TemporaryDirectory.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <cstdint>
#include <string>

namespace zorva::persistence::testing {

// A store on a database file in a private temporary folder, removed afterwards.
struct FileStore {
    [[nodiscard]] std::int64_t count(std::string_view table) const {
        return store.read([&](Database &db) {
            return *db.fetchValue<std::int64_t>("SELECT COUNT(*) FROM " + std::string(table));
        });
    }
    [[nodiscard]] std::string text(std::string_view sql,
                                   const StatementArguments &arguments = {}) const {
        return store.read([&](Database &db) {
            return db.fetchValue<std::string>(sql, arguments).value_or("<NULL>");
        });
    }

    TemporaryDirectory directory;
    ZorvaStore store{directory / "zorva.sqlite", std::nullopt,
                     ZorvaStore::Options(26'214'400, 500)};
};

inline core::Date seconds(double sinceReferenceDate) {
    return core::dates::fromSecondsSinceReferenceDate(sinceReferenceDate);
}

} // namespace zorva::persistence::testing
