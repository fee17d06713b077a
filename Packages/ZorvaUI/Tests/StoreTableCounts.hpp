#pragma once

// The rows of every table of the application's store, for tests that reach the store only
// through the application model: the program's own end-to-end tests, whose module may not
// read the store itself.

#include <cstdint>
#include <map>
#include <string>

namespace zorva::ui {
class AppModel;
} // namespace zorva::ui

namespace zorva::ui::testing {

// Each ordinary table's row count by name, read from the database's own list of tables, so a
// table added later is counted too. The full-text tables' internals and the migrations' record,
// which no erase empties, are left out. Reads on the calling thread.
[[nodiscard]] std::map<std::string, std::int64_t> storeTableCounts(const AppModel &app);

} // namespace zorva::ui::testing
