/*
 * Turns the usage rows of a period into a single JSON, CSV or Markdown text. The rows are read
 * once, without a limit and newest first. JSON encodes the records themselves, while the two table
 * forms share one header and one conversion to text cells and differ only in the writer that joins
 * them.
 */
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaPersistence/Support/CSVWriter.hpp"
#include "ZorvaPersistence/Support/DecimalText.hpp"
#include "ZorvaPersistence/Support/ExportCoding.hpp"
#include "ZorvaPersistence/Support/Markdown.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"

#include <array>

namespace zorva::persistence {
namespace {

const std::array<std::string, 10> exportHeader{
    "date",
    "provider",
    "model",
    "input_tokens",
    "output_tokens",
    "cached_input_tokens",
    "reasoning_tokens",
    "cost_usd",
    "cost_basis",
    "origin",
};

// Cells match the header by position alone, so a column added or moved here needs the same change
// there. A missing cost becomes an empty cell, which keeps an unpriced request apart from one that
// cost 0.
std::vector<std::string> exportRow(const UsageRecord &row) {
    return {
        core::dates::iso8601(row.date),
        std::string(core::rawValue(row.provider)),
        row.modelID,
        core::numbers::decimal(row.inputTokens),
        core::numbers::decimal(row.outputTokens),
        core::numbers::decimal(row.cachedInputTokens),
        core::numbers::decimal(row.reasoningTokens),
        row.costUSD ? decimalText(*row.costUSD) : std::string(),
        std::string(core::rawValue(row.costBasis)),
        std::string(core::rawValue(row.origin)),
    };
}

} // namespace

std::string exportUsage(const ZorvaStore &store, ExportFormat format,
                        const std::optional<core::Date> &from,
                        const std::optional<core::Date> &to) {
    const std::vector<UsageRecord> rows = usageRecords(store, from, to, std::nullopt);
    if (format == ExportFormat::json) {
        return ExportCoding::encoder().encode(rows);
    }
    std::vector<std::vector<std::string>> cells;
    cells.reserve(rows.size());
    for (const auto &row : rows) {
        cells.push_back(exportRow(row));
    }
    if (format == ExportFormat::csv) {
        return CSVWriter::document(exportHeader, cells);
    }
    return Markdown::table(exportHeader, cells);
}

} // namespace zorva::persistence
