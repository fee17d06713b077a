#pragma once

// Which stored row wins when several describe the same on-device model: the order of benchmark
// runs, and the map of available updates.

#include "ZorvaLocal/ModelStore/InstalledVerification.hpp"
#include "ZorvaPersistence/Records/BenchmarkRecord.hpp"

#include <map>
#include <string>
#include <vector>

namespace zorva::ui {

// Warm runs before cold runs, each newest first.
[[nodiscard]] bool benchmarkOrder(const persistence::BenchmarkRecord &a,
                                  const persistence::BenchmarkRecord &b);
// The rows in benchmark order; rows of the same kind and time keep the store's order.
[[nodiscard]] std::vector<persistence::BenchmarkRecord>
inBenchmarkOrder(std::vector<persistence::BenchmarkRecord> rows);
// The updates by model identifier; a later update of the same identifier replaces an earlier.
[[nodiscard]] std::map<std::string, local::ModelUpdate>
updateMap(const std::vector<local::ModelUpdate> &updates);

} // namespace zorva::ui
