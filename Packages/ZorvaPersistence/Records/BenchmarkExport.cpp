/*
 * Renders a list of benchmarks as JSON, CSV or Markdown. JSON encodes the records themselves,
 * while the two table forms share one header and one row builder, so their cells start out the
 * same.
 */
#include "ZorvaPersistence/Records/BenchmarkExport.hpp"

#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaPersistence/Support/CSVWriter.hpp"
#include "ZorvaPersistence/Support/DecimalText.hpp"
#include "ZorvaPersistence/Support/ExportCoding.hpp"
#include "ZorvaPersistence/Support/Markdown.hpp"

#include <array>

namespace zorva::persistence {
namespace {

// The order must match exportRow cell by cell: the row is a plain vector, so the compiler does not
// catch a shifted or missing column.
const std::array<std::string, 14> exportHeader{
    "date",           "provider",      "model",
    "model_revision", "device",        "os",
    "start",          "ttft_s",        "tokens_per_second",
    "prompt_tokens",  "output_tokens", "peak_memory_bytes",
    "thermal_state",  "notes",
};

// An absent measurement becomes an empty cell, which keeps it apart from a measured 0.
std::string decimalCell(const std::optional<double> &value) {
    return value ? decimalText(*value) : std::string();
}

std::string integerCell(const std::optional<std::int64_t> &value) {
    return value ? core::numbers::decimal(*value) : std::string();
}

// Leaves out the record's id, which has no column in the header.
std::vector<std::string> exportRow(const BenchmarkRecord &benchmark) {
    return {
        core::dates::iso8601(benchmark.createdAt),
        std::string(core::rawValue(benchmark.model.provider)),
        benchmark.model.modelID,
        benchmark.modelRevision.value_or(""),
        benchmark.deviceModel,
        benchmark.osVersion,
        benchmark.isColdStart ? "cold" : "warm",
        decimalCell(benchmark.timeToFirstToken),
        decimalCell(benchmark.tokensPerSecond),
        integerCell(benchmark.promptTokens),
        integerCell(benchmark.outputTokens),
        integerCell(benchmark.peakMemoryBytes),
        benchmark.thermalState,
        benchmark.notes,
    };
}

} // namespace

std::string render(const std::vector<BenchmarkRecord> &benchmarks, ExportFormat format) {
    // Returns before any rows are built, since the encoder takes the records directly.
    if (format == ExportFormat::json) {
        return ExportCoding::encoder().encode(benchmarks);
    }
    std::vector<std::vector<std::string>> rows;
    rows.reserve(benchmarks.size());
    for (const auto &benchmark : benchmarks) {
        rows.push_back(exportRow(benchmark));
    }
    if (format == ExportFormat::csv) {
        return CSVWriter::document(exportHeader, rows);
    }
    // Reached for every format other than JSON and CSV, so a newly added format would come out as
    // Markdown until it gets its own branch.
    return Markdown::table(exportHeader, rows);
}

} // namespace zorva::persistence
