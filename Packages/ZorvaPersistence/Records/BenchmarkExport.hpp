#pragma once

#include "ZorvaPersistence/Records/BenchmarkRecord.hpp"
#include "ZorvaPersistence/Support/ExportFormat.hpp"

#include <string>
#include <vector>

namespace zorva::persistence {

// The list as a JSON array of records, or a CSV or Markdown table of the 14 benchmark columns;
// a non-finite number fails the JSON form with ExportEncodingError.
[[nodiscard]] std::string render(const std::vector<BenchmarkRecord> &benchmarks,
                                 ExportFormat format);

} // namespace zorva::persistence
