#pragma once

#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaPersistence/Records/BenchmarkRecord.hpp"
#include "ZorvaPersistence/Support/ExportFormat.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::persistence {

class ZorvaStore;

// The on-device speed measurements.

// Rewrites every column of the row with the record's id, or inserts the record.
void saveBenchmark(const ZorvaStore &store, const BenchmarkRecord &record);
// Newest first, ties by id; with a model, only those whose model equals it in all three
// parts.
[[nodiscard]] std::vector<BenchmarkRecord> benchmarks(const ZorvaStore &store,
                                                      const std::optional<core::ModelRef> &model);
// An unknown benchmark is no failure.
void deleteBenchmark(const ZorvaStore &store, std::string_view id);
// How many rows were deleted.
std::int64_t deleteAllBenchmarks(const ZorvaStore &store);
// Every benchmark, newest first, as render() writes them.
[[nodiscard]] std::string exportBenchmarks(const ZorvaStore &store, ExportFormat format);

} // namespace zorva::persistence
