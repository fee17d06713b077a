/*
 * Stores usage rows and answers questions about a period, row by row or summed. Listing and
 * grouping work on decoded records in memory, while the total and the sums per cost basis are
 * computed by SQL. The total reads whole hours from usage_hour and only the partial hours at the
 * ends from usage; without a usable span of whole hours it scans usage alone. The range condition
 * built here serves the listing, the scan and the basis sums, so they agree on which rows belong
 * to a period.
 */
#include "ZorvaPersistence/Usage/UsageStore.hpp"

#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/GregorianCalendar.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/TimeZone.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace zorva::persistence {
namespace {

using Limits = std::numeric_limits<std::int64_t>;

// Sums of damaged or absurd rows stop at the ends of the 64-bit range instead of wrapping.
// A row can hold a negative count, as the usage it was made from reported it; it never lowers a
// sum, here or in the totals' SQL.
void addSaturating(std::int64_t &sum, std::int64_t value) {
    sum = core::numbers::saturatingAdd(sum, std::max<std::int64_t>(value, 0));
}

// A TOTAL() of integers, a real number, with its fraction dropped.
std::int64_t truncatedCount(const std::optional<double> &total) {
    // NaN compares false with everything, so it would slip past both range tests below and reach
    // the cast.
    if (!total || std::isnan(*total)) {
        return 0;
    }
    // Casting a double outside the 64-bit range is undefined, so both ends are tested first. 2^63
    // is one more than the largest value and is excluded here; -2^63 fits exactly, hence the
    // strict comparison below. 1234.9 becomes 1234.
    if (*total >= 0x1p63) {
        return Limits::max();
    }
    if (*total < -0x1p63) {
        return Limits::min();
    }
    return static_cast<std::int64_t>(*total);
}

// What the groups are ordered by; wide enough that no sum of two counts overflows.
__int128 orderTokens(const UsageAggregate &aggregate) {
    return static_cast<__int128>(aggregate.inputTokens) + aggregate.outputTokens;
}

struct GroupName {
    std::string key;
    std::string label;
};

// The key decides which rows share a group and breaks ties when sorting; the label is only for
// display. The calendar is passed in so that one instance serves all the rows of a call.
GroupName groupName(UsageGrouping by, const UsageRecord &row, core::GregorianCalendar &calendar) {
    switch (by) {
    case UsageGrouping::day: {
        const core::CalendarDay day = calendar.day(row.date);
        // Padding to fixed widths makes text order chronological for four-digit years:
        // "2025-03-07" sorts before "2025-11-02", which the day sort in usageAggregates relies on.
        std::string key = fmt::format("{:04d}-{:02d}-{:02d}", day.year, day.month, day.day);
        return {key, key};
    }
    case UsageGrouping::provider:
        return {std::string(core::rawValue(row.provider)),
                std::string(core::displayName(row.provider))};
    case UsageGrouping::model:
        // The provider is part of the key, so one model id used through two providers gives two
        // groups with the same label.
        return {std::string(core::rawValue(row.provider)) + "|" + row.modelID, row.modelID};
    case UsageGrouping::origin: {
        std::string key(core::rawValue(row.origin));
        return {key, key};
    }
    }
    return {};
}

// MAX with two arguments works on each row, raising a negative value to 0 before it is summed.
// TOTAL gives 0.0 over no rows and cannot fail on integer overflow, unlike SUM. A NULL cost stays
// NULL through MAX and is skipped by TOTAL; the last column counts those rows instead. Sums::add
// reads the columns by position.
constexpr std::string_view totalSQL =
    "SELECT COUNT(*), TOTAL(MAX(inputTokens, 0)), TOTAL(MAX(outputTokens, 0)),"
    " TOTAL(MAX(cachedInputTokens, 0)), TOTAL(MAX(reasoningTokens, 0)), TOTAL(MAX(costUSD, 0)),"
    " SUM(costUSD IS NULL) FROM usage";

// The same seven columns in the same order as totalSQL, so Sums::add can read either. Nothing is
// raised to 0 here: usage_hour has to hold sums made that way already for the two sources to
// agree.
constexpr std::string_view hourTotalSQL =
    "SELECT TOTAL(requests), TOTAL(inputTokens), TOTAL(outputTokens), TOTAL(cachedInputTokens),"
    " TOTAL(reasoningTokens), TOTAL(costUSD), TOTAL(unpriced) FROM usage_hour";

// The totals' columns summed over several reads, as the one scan would sum them.
struct Sums {
    std::int64_t requests = 0;
    // Token sums stay real numbers across the reads, and usageTotal drops the fraction once at the
    // end.
    double inputTokens = 0;
    double outputTokens = 0;
    double cachedInputTokens = 0;
    double reasoningTokens = 0;
    double costUSD = 0;
    std::int64_t unpriced = 0;

    void add(Database &db, const std::string &sql, const StatementArguments &arguments) {
        db.forEachRow(sql, arguments, [&](const Row &row) {
            // Both statements aggregate without GROUP BY and so give one row each. Counts are read
            // as real numbers because TOTAL(requests) is one, and as optional because SUM over no
            // rows is NULL, which counts as 0.
            addSaturating(requests, truncatedCount(row.get<std::optional<double>>(0)));
            inputTokens += row.get<std::optional<double>>(1).value_or(0);
            outputTokens += row.get<std::optional<double>>(2).value_or(0);
            cachedInputTokens += row.get<std::optional<double>>(3).value_or(0);
            reasoningTokens += row.get<std::optional<double>>(4).value_or(0);
            costUSD += row.get<std::optional<double>>(5).value_or(0);
            addSaturating(unpriced, truncatedCount(row.get<std::optional<double>>(6)));
        });
    }
};

// The whole hours of the usage table's hour sums inside a period: from `first` (absent: from
// the earliest) up to `end` (absent: to the latest). Absent when the period holds no whole
// hour or an end is too far out for exact hours, for a scan of its rows.
struct HourSpan {
    // Hour n starts n * 3600 seconds after the reference date, so hour -1 is the one just before
    // it.
    std::optional<std::int64_t> first;
    std::optional<std::int64_t> end;
};

constexpr double hourSeconds = 3600;
// Below this bound a double holds every whole second exactly, as it does up to 2^53 (about
// 9.007e15), so turning an hour number back into seconds in hourStart loses nothing.
constexpr double farthest = 1e15;

std::optional<HourSpan> wholeHours(const std::optional<core::Date> &from,
                                   const std::optional<core::Date> &to) {
    HourSpan span;
    if (from) {
        const double seconds = core::dates::secondsSinceReferenceDate(*from);
        // Written as a negated "less than" so that NaN is turned away too.
        if (!(std::abs(seconds) < farthest)) {
            return std::nullopt;
        }
        // The start rounds up and the end rounds down, so only hours wholly inside remain. From
        // 5400 to 12600 seconds gives 1.5 and 3.5, so first is 2 and end is 3: the one hour from
        // 7200 to 10800. Rounding also holds before the reference date, where -5400 seconds gives
        // a first hour of -1.
        span.first = static_cast<std::int64_t>(std::ceil(seconds / hourSeconds));
    }
    if (to) {
        const double seconds = core::dates::secondsSinceReferenceDate(*to);
        if (!(std::abs(seconds) < farthest)) {
            return std::nullopt;
        }
        span.end = static_cast<std::int64_t>(std::floor(seconds / hourSeconds));
    }
    // A period from 4000 to 7000 seconds gives first 2 and end 1, so no whole hour lies inside.
    // With either end open this test is skipped, and with both open the span covers all hours.
    if (span.first && span.end && *span.first >= *span.end) {
        return std::nullopt;
    }
    return span;
}

double hourStart(std::int64_t hour) {
    return static_cast<double>(hour) * hourSeconds;
}

} // namespace

UsageRange usageRange(const std::optional<core::Date> &from, const std::optional<core::Date> &to) {
    UsageRange range;
    std::string conditions;
    // Arguments are appended in the order of their placeholders, from before to; swapping one
    // without the other would bind the wrong bound. A period that ends before it starts simply
    // matches no row.
    if (from) {
        conditions = "date >= ?";
        range.arguments.append(*from);
    }
    if (to) {
        conditions += conditions.empty() ? "date < ?" : " AND date < ?";
        range.arguments.append(*to);
    }
    if (!conditions.empty()) {
        range.clause = " WHERE " + conditions;
    }
    return range;
}

void recordUsage(const ZorvaStore &store, const UsageRecord &record) {
    store.write([&](Database &db) { records::insert(db, record); });
}

std::vector<UsageRecord> usageRecords(const ZorvaStore &store,
                                      const std::optional<core::Date> &from,
                                      const std::optional<core::Date> &to,
                                      std::optional<std::int64_t> limit) {
    const UsageRange range = usageRange(from, to);
    // SQLite reads a negative LIMIT as no limit, so -1 stands in for an absent one. The id makes
    // the order of rows with equal dates repeatable.
    const std::string sql = "SELECT * FROM usage" + range.clause +
                            " ORDER BY date DESC, id LIMIT " +
                            core::numbers::decimal(limit.value_or(-1));
    return store.read([&](Database &db) {
        return records::fetchReadable<UsageRecord>(db, sql, range.arguments);
    });
}

std::vector<UsageAggregate> usageAggregates(const ZorvaStore &store, UsageGrouping by,
                                            const std::optional<core::Date> &from,
                                            const std::optional<core::Date> &to,
                                            const core::TimeZone &timeZone) {
    const std::vector<UsageRecord> rows = usageRecords(store, from, to, std::nullopt);
    core::GregorianCalendar calendar(timeZone);
    std::vector<UsageAggregate> groups;
    std::unordered_map<std::string, std::size_t> indexByKey;
    for (const auto &row : rows) {
        GroupName name = groupName(by, row, calendar);
        // groups.size() is the place the new group is about to take. The map stores indexes, not
        // pointers, because push_back can move the groups; it also has its own copy of the key, so
        // name.key can be moved afterwards.
        auto [slot, inserted] = indexByKey.try_emplace(name.key, groups.size());
        if (inserted) {
            UsageAggregate fresh;
            fresh.key = std::move(name.key);
            fresh.label = std::move(name.label);
            groups.push_back(std::move(fresh));
        }
        // Taken after the push_back, which could leave an earlier reference dangling.
        UsageAggregate &group = groups[slot->second];
        addSaturating(group.requests, 1);
        addSaturating(group.inputTokens, row.inputTokens);
        addSaturating(group.outputTokens, row.outputTokens);
        addSaturating(group.cachedInputTokens, row.cachedInputTokens);
        addSaturating(group.reasoningTokens, row.reasoningTokens);
        // A cost of 0 is a known price and does not count as unpriced; only an absent one does.
        if (row.costUSD) {
            group.costUSD += std::max(*row.costUSD, 0.0);
        } else {
            addSaturating(group.unpricedRequests, 1);
        }
    }
    // Keys are UTF-8, whose byte order is code-point order.
    if (by == UsageGrouping::day) {
        std::sort(groups.begin(), groups.end(),
                  [](const UsageAggregate &a, const UsageAggregate &b) { return a.key < b.key; });
    } else {
        std::sort(groups.begin(), groups.end(),
                  [](const UsageAggregate &a, const UsageAggregate &b) {
                      const __int128 left = orderTokens(a);
                      const __int128 right = orderTokens(b);
                      // Groups of 900 + 100 and 700 + 300 tokens tie at 1000 and fall back to the
                      // key. Keys are unique among the groups, so the order is fully determined
                      // even though std::sort is not stable.
                      return left != right ? left > right : a.key < b.key;
                  });
    }
    return groups;
}

UsageAggregate usageTotal(const ZorvaStore &store, const std::optional<core::Date> &from,
                          const std::optional<core::Date> &to) {
    UsageAggregate total;
    total.key = "total";
    total.label = "Total";
    Sums sums;
    store.read([&](Database &db) {
        const std::optional<HourSpan> whole = wholeHours(from, to);
        if (!whole) {
            const UsageRange range = usageRange(from, to);
            sums.add(db, std::string(totalSQL) + range.clause, range.arguments);
            return;
        }
        // The whole hours from their sums, the partial ones from their rows.
        std::string hours = std::string(hourTotalSQL);
        StatementArguments hourArguments;
        if (whole->first) {
            hours += " WHERE hour >= ?";
            hourArguments.append(*whole->first);
        }
        if (whole->end) {
            hours += whole->first ? " AND hour < ?" : " WHERE hour < ?";
            hourArguments.append(*whole->end);
        }
        sums.add(db, hours, hourArguments);
        // Rows between the start and the first whole hour; whole->first is set whenever from is.
        // For a start at 5400 seconds this covers 5400 up to 7200. A start exactly on the hour
        // gives an empty range that adds 0.
        if (from) {
            sums.add(db, std::string(totalSQL) + " WHERE date >= ? AND date < ?",
                     StatementArguments{*from, hourStart(*whole->first)});
        }
        // The range begins where the hour sums stop, and both are half-open there, so no row is
        // counted twice. For an end at 12600 seconds it covers 10800 up to 12600.
        if (to) {
            sums.add(db, std::string(totalSQL) + " WHERE date >= ? AND date < ?",
                     StatementArguments{hourStart(*whole->end), *to});
        } else {
            // Rows dated by something other than a number sort after every number: the scan of
            // a period without an end counts them, so the sums do too.
            sums.add(db, std::string(totalSQL) + " WHERE date >= ''", {});
        }
    });
    total.requests = sums.requests;
    total.inputTokens = truncatedCount(sums.inputTokens);
    total.outputTokens = truncatedCount(sums.outputTokens);
    total.cachedInputTokens = truncatedCount(sums.cachedInputTokens);
    total.reasoningTokens = truncatedCount(sums.reasoningTokens);
    total.costUSD = sums.costUSD;
    total.unpricedRequests = sums.unpriced;
    return total;
}

std::vector<UsageBasisSum> usageBasisSums(const ZorvaStore &store,
                                          const std::optional<core::Date> &from,
                                          const std::optional<core::Date> &to) {
    const UsageRange range = usageRange(from, to);
    std::vector<UsageBasisSum> sums;
    store.read([&](Database &db) {
        // SUM, unlike TOTAL, is NULL when no row of the group has a cost, which keeps "no cost
        // known" apart from a sum of 0. Without an ORDER BY the order of the groups is not fixed.
        db.forEachRow("SELECT costBasis, COUNT(*), SUM(costUSD) FROM usage" + range.clause +
                          " GROUP BY costBasis",
                      range.arguments, [&](const Row &row) {
                          const auto basis = core::fromRawValue<core::CostEstimate::Basis>(
                              row.get<std::optional<std::string>>(0).value_or(""));
                          if (!basis) {
                              return;
                          }
                          sums.push_back({*basis, truncatedCount(row.get<std::optional<double>>(1)),
                                          row.get<std::optional<double>>(2)});
                      });
    });
    return sums;
}

} // namespace zorva::persistence
