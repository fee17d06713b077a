#pragma once

// A table another program added to a store's file, with a collation only that program knows:
// the store reads and deletes its own tables as before, but cannot copy the file, so every
// compaction fails.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

namespace zorva::persistence::testing {

inline int outsiderOrder(void *, int left, const void *a, int right, const void *b) {
    const int common = std::memcmp(a, b, static_cast<std::size_t>(std::min(left, right)));
    return common != 0 ? common : left - right;
}

// Adds the table "other" through a connection of its own, using the collation "outsider".
inline void addUncopyableTable(const std::filesystem::path &database) {
    sqlite3 *opened = nullptr;
    const int status = sqlite3_open(database.c_str(), &opened);
    const std::unique_ptr<sqlite3, int (*)(sqlite3 *)> raw(opened, sqlite3_close);
    ASSERT_EQ(status, SQLITE_OK);
    ASSERT_EQ(sqlite3_create_collation(raw.get(), "outsider", SQLITE_UTF8, nullptr, outsiderOrder),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw.get(),
                           "CREATE TABLE other(a TEXT COLLATE outsider);"
                           "INSERT INTO other VALUES ('kept')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
}

} // namespace zorva::persistence::testing
