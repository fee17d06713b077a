#pragma once

#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Records/UsageAggregate.hpp"
#include "ZorvaPersistence/Records/UsageGrouping.hpp"
#include "ZorvaPersistence/Records/UsageRecord.hpp"
#include "ZorvaPersistence/Support/ExportFormat.hpp"
#include "ZorvaPersistence/Usage/UsageRange.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorva::core {
class TimeZone;
} // namespace zorva::core

namespace zorva::persistence {

class ZorvaStore;

// The usage ledger: one row per accounted model request. A period is half-open: `from`
// inclusive, `to` exclusive, either end open when absent.

// Inserts the row as given; a repeated id fails with the constraint error, writing nothing.
void recordUsage(const ZorvaStore &store, const UsageRecord &record);
// The period's rows, newest first, ties by id; at most `limit` rows (none for a limit of 0,
// all for a negative or absent one), counted before rows that no longer decode are left out.
[[nodiscard]] std::vector<UsageRecord> usageRecords(const ZorvaStore &store,
                                                    const std::optional<core::Date> &from,
                                                    const std::optional<core::Date> &to,
                                                    std::optional<std::int64_t> limit);
// The sums of the period per group. Day groups are the days of the Gregorian calendar in
// `timeZone` ("2025-03-07"), chronological; provider (labelled with its display name), model
// ("openAI|gpt-4o", labelled with the model id) and origin groups come by input plus output
// tokens, most first, ties by key. Rows that no longer decode are left out.
[[nodiscard]] std::vector<UsageAggregate> usageAggregates(const ZorvaStore &store, UsageGrouping by,
                                                          const std::optional<core::Date> &from,
                                                          const std::optional<core::Date> &to,
                                                          const core::TimeZone &timeZone);
// The sums over every row of the period ("total", "Total"), counted in SQL, so rows that no
// longer decode count too.
[[nodiscard]] UsageAggregate usageTotal(const ZorvaStore &store,
                                        const std::optional<core::Date> &from,
                                        const std::optional<core::Date> &to);
// The period's rows of one cost basis: how many, and the sum of the costs they carry (absent
// when none carries one).
struct UsageBasisSum {
    core::CostEstimate::Basis basis = core::CostEstimate::Basis::unavailable;
    std::int64_t requests = 0;
    std::optional<double> costUSD;

    friend bool operator==(const UsageBasisSum &, const UsageBasisSum &) = default;
};
// One sum per basis that occurs in the period, summed in SQL; rows whose basis no longer
// decodes are left out.
[[nodiscard]] std::vector<UsageBasisSum> usageBasisSums(const ZorvaStore &store,
                                                        const std::optional<core::Date> &from,
                                                        const std::optional<core::Date> &to);
// The period condition the usage queries and the export share.
[[nodiscard]] UsageRange usageRange(const std::optional<core::Date> &from,
                                    const std::optional<core::Date> &to);
// The period's rows, newest first, as a JSON array of records, or a CSV or Markdown table of
// ten columns (date, provider, model, four token counts, cost, cost basis, origin); a
// non-finite cost fails the JSON form with ExportEncodingError.
[[nodiscard]] std::string exportUsage(const ZorvaStore &store, ExportFormat format,
                                      const std::optional<core::Date> &from,
                                      const std::optional<core::Date> &to);

} // namespace zorva::persistence
