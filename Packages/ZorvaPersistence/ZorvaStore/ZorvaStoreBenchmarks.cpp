/*
 * Saves, lists, deletes and exports benchmark runs held in the benchmark table. Each database call
 * runs in one transaction of the store, and an export turns the fetched records into text only
 * after its read transaction has ended. CSV and Markdown share one header and one row builder,
 * while JSON encodes the records themselves.
 */
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaPersistence/Records/BenchmarkRecord.hpp"
#include "ZorvaPersistence/Support/CSVWriter.hpp"
#include "ZorvaPersistence/Support/DecimalText.hpp"
#include "ZorvaPersistence/Support/ExportCoding.hpp"
#include "ZorvaPersistence/Support/ExportFormat.hpp"
#include "ZorvaPersistence/Support/Markdown.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <array>

namespace zorva::persistence {
namespace {

// Names are matched to cells by position alone, so a change here needs the same change at the same
// place in exportRow.
const std::array<std::string, 14> exportHeader{
    "date",           "provider",      "model",
    "model_revision", "device",        "os",
    "start",          "ttft_s",        "tokens_per_second",
    "prompt_tokens",  "output_tokens", "peak_memory_bytes",
    "thermal_state",  "notes",
};

// An absent measurement gives an empty cell, which keeps "not measured" apart from a measured 0.
std::string decimalCell(const std::optional<double> &value) {
    return value ? decimalText(*value) : std::string();
}

std::string integerCell(const std::optional<std::int64_t> &value) {
    return value ? core::numbers::decimal(*value) : std::string();
}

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

// The id settles the order of runs with the same createdAt, so repeated lists and exports keep one
// order.
constexpr std::string_view allBenchmarksSQL = "SELECT * FROM benchmark ORDER BY createdAt DESC, id";

} // namespace

// Tries an update first and inserts only when no row has the id. Both steps share one write
// transaction, so no other write can slip in between. Any other error is rethrown and rolls the
// transaction back.
void ZorvaStore::saveBenchmark(const BenchmarkRecord &record) const {
    write([&](Database &db) {
        try {
            records::updateByID(db, record);
        } catch (const ZorvaStoreError &error) {
            if (error.errorCase() != ZorvaStoreError::Case::notFound) {
                throw;
            }
            records::insert(db, record);
        }
    });
}

std::vector<BenchmarkRecord>
ZorvaStore::benchmarks(const std::optional<core::ModelRef> &model) const {
    // Reads the whole table even when one model is asked for; the filter runs in memory afterwards
    // and keeps the newest-first order.
    auto all =
        read([](Database &db) { return records::fetchAll<BenchmarkRecord>(db, allBenchmarksSQL); });
    if (model) {
        std::erase_if(
            all, [&](const BenchmarkRecord &benchmark) { return !(benchmark.model == *model); });
    }
    return all;
}

void ZorvaStore::deleteBenchmark(std::string_view id) const {
    write([&](Database &db) { records::remove<BenchmarkRecord>(db, id); });
}

std::int64_t ZorvaStore::deleteAllBenchmarks() const {
    // The count is taken inside the same transaction, before another write on this connection
    // could change it.
    return write([](Database &db) {
        db.execute("DELETE FROM benchmark");
        return db.changesCount();
    });
}

std::string ZorvaStore::exportBenchmarks(ExportFormat format) const {
    return render(benchmarks(std::nullopt), format);
}

std::string ZorvaStore::render(const std::vector<BenchmarkRecord> &benchmarks,
                               ExportFormat format) {
    if (format == ExportFormat::json) {
        return ExportCoding::encoder().encode(benchmarks);
    }
    std::vector<std::vector<std::string>> rows;
    rows.reserve(benchmarks.size());
    for (const auto &benchmark : benchmarks) {
        rows.push_back(exportRow(benchmark));
    }
    // JSON has already returned, so a format other than CSV ends up as a Markdown table.
    if (format == ExportFormat::csv) {
        return CSVWriter::document(exportHeader, rows);
    }
    return Markdown::table(exportHeader, rows);
}

} // namespace zorva::persistence
