/*
 * Puts benchmark rows into the order in which they should win, and keys model updates by
 * identifier.
 */
#include "ZorvaUI/ModelLibrary/Measurements/MeasurementOrder.hpp"

#include <algorithm>

namespace zorva::ui {

bool benchmarkOrder(const persistence::BenchmarkRecord &a, const persistence::BenchmarkRecord &b) {
    if (a.isColdStart != b.isColdStart) {
        return !a.isColdStart;
    }
    return a.createdAt > b.createdAt;
}

std::vector<persistence::BenchmarkRecord>
inBenchmarkOrder(std::vector<persistence::BenchmarkRecord> rows) {
    // benchmarkOrder calls two rows equivalent when both fields match, and std::sort could swap
    // such rows, so the sort must be stable.
    std::stable_sort(rows.begin(), rows.end(), benchmarkOrder);
    return rows;
}

std::map<std::string, local::ModelUpdate>
updateMap(const std::vector<local::ModelUpdate> &updates) {
    std::map<std::string, local::ModelUpdate> result;
    for (const auto &update : updates) {
        result.insert_or_assign(update.id, update);
    }
    return result;
}

} // namespace zorva::ui
