#include "ZorvaPersistence/Usage/UsageStore.hpp"

#include "ZorvaCore/Domain/ProviderKind.hpp"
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
    if (!total || std::isnan(*total)) {
        return 0;
    }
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

GroupName groupName(UsageGrouping by, const UsageRecord &row, core::GregorianCalendar &calendar) {
    switch (by) {
    case UsageGrouping::day: {
        const core::CalendarDay day = calendar.day(row.date);
        std::string key = fmt::format("{:04d}-{:02d}-{:02d}", day.year, day.month, day.day);
        return {key, key};
    }
    case UsageGrouping::provider:
        return {std::string(core::rawValue(row.provider)),
                std::string(core::displayName(row.provider))};
    case UsageGrouping::model:
        return {std::string(core::rawValue(row.provider)) + "|" + row.modelID, row.modelID};
    case UsageGrouping::origin: {
        std::string key(core::rawValue(row.origin));
        return {key, key};
    }
    }
    return {};
}

constexpr std::string_view totalSQL =
    "SELECT COUNT(*), TOTAL(MAX(inputTokens, 0)), TOTAL(MAX(outputTokens, 0)),"
    " TOTAL(MAX(cachedInputTokens, 0)), TOTAL(MAX(reasoningTokens, 0)), TOTAL(MAX(costUSD, 0)),"
    " SUM(costUSD IS NULL) FROM usage";

} // namespace

UsageRange usageRange(const std::optional<core::Date> &from, const std::optional<core::Date> &to) {
    UsageRange range;
    std::string conditions;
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
        auto [slot, inserted] = indexByKey.try_emplace(name.key, groups.size());
        if (inserted) {
            UsageAggregate fresh;
            fresh.key = std::move(name.key);
            fresh.label = std::move(name.label);
            groups.push_back(std::move(fresh));
        }
        UsageAggregate &group = groups[slot->second];
        addSaturating(group.requests, 1);
        addSaturating(group.inputTokens, row.inputTokens);
        addSaturating(group.outputTokens, row.outputTokens);
        addSaturating(group.cachedInputTokens, row.cachedInputTokens);
        addSaturating(group.reasoningTokens, row.reasoningTokens);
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
                      return left != right ? left > right : a.key < b.key;
                  });
    }
    return groups;
}

UsageAggregate usageTotal(const ZorvaStore &store, const std::optional<core::Date> &from,
                          const std::optional<core::Date> &to) {
    const UsageRange range = usageRange(from, to);
    const std::string sql = std::string(totalSQL) + range.clause;
    UsageAggregate total;
    total.key = "total";
    total.label = "Total";
    store.read([&](Database &db) {
        db.forEachRow(sql, range.arguments, [&](const Row &row) {
            total.requests = row.get<std::optional<std::int64_t>>(0).value_or(0);
            total.inputTokens = truncatedCount(row.get<std::optional<double>>(1));
            total.outputTokens = truncatedCount(row.get<std::optional<double>>(2));
            total.cachedInputTokens = truncatedCount(row.get<std::optional<double>>(3));
            total.reasoningTokens = truncatedCount(row.get<std::optional<double>>(4));
            total.costUSD = row.get<std::optional<double>>(5).value_or(0);
            total.unpricedRequests = row.get<std::optional<std::int64_t>>(6).value_or(0);
        });
    });
    return total;
}

} // namespace zorva::persistence
