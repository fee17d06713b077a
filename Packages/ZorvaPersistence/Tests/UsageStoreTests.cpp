/*
 * Tests the usage ledger on a store: recording rows, listing a period, summing it, grouping it,
 * exporting it and telling observers about changes. Rows are built by a helper with times in
 * seconds or ISO text, recorded through the fixture, and then read back through the public
 * functions or plain SQL. Totals get an extra check, since they rest on sums kept for each hour:
 * they are compared with an independent scan of the rows after a series of direct edits. The
 * export fixture extends the ledger fixture and starts each test with the same two rows.
 */
#include "FileStore.hpp"
#include "TemporaryDirectory.hpp"
#include "LabStoreTestSupport.hpp"
#include "ZorvaCore/Support/TimeZone.hpp"
#include "ZorvaPersistence/Records/UsageAggregate.hpp"
#include "ZorvaPersistence/Records/UsageGrouping.hpp"
#include "ZorvaPersistence/Records/UsageRecord.hpp"
#include "ZorvaPersistence/SQLite/SQLiteError.hpp"
#include "ZorvaPersistence/Support/ExportCoding.hpp"
#include "ZorvaPersistence/Support/ExportFormat.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace zorva::persistence {
namespace {
namespace usageStoreTests {

using core::CostEstimate;
using core::ProviderKind;
using testing::at;
using testing::FileStore;
using Ids = std::vector<std::string>;

// The basis follows from whether a cost is present, not from its size, so a cost of 0.0 counts as
// a known price. Fields that are not parameters, such as the endpoint and the cached tokens, keep
// their defaults until a test sets them.
UsageRecord row(std::string id, double seconds, ProviderKind provider = ProviderKind::openAI,
                std::string model = "gpt-4o", std::int64_t input = 0, std::int64_t output = 0,
                std::optional<double> cost = std::nullopt,
                UsageOrigin origin = UsageOrigin::other) {
    UsageRecord r;
    r.id = std::move(id);
    r.date = at(seconds);
    r.provider = provider;
    r.modelID = std::move(model);
    r.inputTokens = input;
    r.outputTokens = output;
    r.costUSD = cost;
    r.costBasis = cost ? CostEstimate::Basis::estimatedFromUsage : CostEstimate::Basis::unavailable;
    r.origin = origin;
    return r;
}

// The text must be a valid ISO 8601 date, because the parse result is dereferenced without a
// check.
core::Date utc(const char *iso) {
    return *core::dates::parseISO8601(iso);
}

// GoogleTest builds a new fixture for each test, so each one starts with its own store and the
// helpers below work on that store alone.
class UsageLedger : public ::testing::Test {
protected:
    void record(const std::vector<UsageRecord> &rows) const {
        for (const auto &r : rows) {
            recordUsage(m.store, r);
        }
    }
    // Gives the ids in the order the ledger returned them, so tests can check order, period and
    // limit with one comparison. A missing bound stays missing and is not turned into a date.
    [[nodiscard]] Ids listed(std::optional<double> from, std::optional<double> to,
                             std::optional<std::int64_t> limit = std::nullopt) const {
        const auto date = [](std::optional<double> s) {
            return s ? std::optional(at(*s)) : std::nullopt;
        };
        Ids out;
        for (const auto &r : usageRecords(m.store, date(from), date(to), limit)) {
            out.push_back(r.id);
        }
        return out;
    }
    // Makes the row unreadable for the record mapping while SQL still counts it.
    void damage(const std::string &id) const {
        // The origin 'elsewhere' names no UsageOrigin, so decoding the row fails, while its
        // counts, cost and date stay intact for SQL.
        m.store.write([&](Database &db) {
            db.execute("UPDATE usage SET origin = 'elsewhere' WHERE id = ?", {id});
        });
    }

    FileStore m;
};

TEST_F(UsageLedger, RecordingStoresTheRowAsGivenAndRefusesARepeatedID) {
    UsageRecord full = row("U1", 100.25, ProviderKind::custom, "llama", 900, 40, 0.0042,
                           UsageOrigin::promptStudio);
    full.endpointID = "E1";
    full.cachedInputTokens = 12;
    full.reasoningTokens = 30;
    full.originID = "T1";
    recordUsage(m.store, full);
    EXPECT_EQ(usageRecords(m.store, std::nullopt, std::nullopt, std::nullopt), std::vector{full});
    // Reads the columns as SQLite holds them: names as text, and the date as a plain number of
    // seconds, 100.25.
    EXPECT_EQ(m.text("SELECT provider || '/' || costBasis || '/' || origin || '/' || date"
                     " FROM usage"),
              "custom/estimatedFromUsage/promptStudio/100.25");

    // The second row has another date and no counts, so if it replaced the first, the comparison
    // with the full row below would show it.
    UsageRecord again = row("U1", 200);
    EXPECT_THROW(recordUsage(m.store, again), SQLiteError);
    EXPECT_EQ(m.count("usage"), 1);
    EXPECT_EQ(usageRecords(m.store, std::nullopt, std::nullopt, std::nullopt).at(0), full);
}

TEST_F(UsageLedger, PeriodsAreHalfOpenAndRowsComeNewestFirst) {
    // A and B share a date and B is recorded first, so the expected order A, B shows that ties go
    // by id and not by insertion.
    record({row("B", 10), row("A", 10), row("C", 20), row("D", 30), row("E", 5)});
    struct Case {
        std::optional<double> from, to;
        std::optional<std::int64_t> limit;
        Ids ids;
    };
    // From 10 to 30 takes in A and B at 10 but leaves out D at 30. Equal or reversed bounds give
    // nothing. A limit of 0 gives no rows, while a negative one acts as no limit. In the last case
    // C, A, B and E match, and the limit of 3 drops the oldest.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, {"D", "C", "A", "B", "E"}},
        {10, 30, std::nullopt, {"C", "A", "B"}},
        {10, std::nullopt, std::nullopt, {"D", "C", "A", "B"}},
        {std::nullopt, 10, std::nullopt, {"E"}},
        {20, 20, std::nullopt, {}},
        {30, 10, std::nullopt, {}},
        {std::nullopt, std::nullopt, 2, {"D", "C"}},
        {std::nullopt, std::nullopt, 0, {}},
        {std::nullopt, std::nullopt, -5, {"D", "C", "A", "B", "E"}},
        {5, 25, 3, {"C", "A", "B"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(listed(c.from, c.to, c.limit), c.ids)
            << c.from.value_or(-1) << ".." << c.to.value_or(-1) << " limit "
            << c.limit.value_or(-1);
    }
}

TEST_F(UsageLedger, UnreadableRowsLeaveListsButCountInTheTotal) {
    record({row("A", 1, ProviderKind::openAI, "m", 10, 1, 0.5), row("B", 2), row("C", 3),
            row("D", 4, ProviderKind::openAI, "m", 100, 7)});
    damage("D");
    damage("C");
    EXPECT_EQ(listed(std::nullopt, std::nullopt), (Ids{"B", "A"}));
    // The limit counts the unreadable rows before they are left out.
    EXPECT_EQ(listed(std::nullopt, std::nullopt, 2), Ids{});
    // The newest three are D, C and B, of which B alone can be read.
    EXPECT_EQ(listed(std::nullopt, std::nullopt, 3), (Ids{"B"}));

    // The total works on columns and never decodes the origin, so it counts all four rows: 10 +
    // 100 = 110 input tokens, with B, C and D unpriced.
    const auto total = usageTotal(m.store, std::nullopt, std::nullopt);
    EXPECT_EQ(total.requests, 4);
    EXPECT_EQ(total.inputTokens, 110);
    EXPECT_EQ(total.unpricedRequests, 3);
    // Grouping leaves out the damaged rows even when it groups by provider, a column that is
    // intact in them. Where rows are unreadable, the groups therefore add up to less than the
    // total.
    const auto groups = usageAggregates(m.store, UsageGrouping::provider, std::nullopt,
                                        std::nullopt, core::TimeZone::utc());
    ASSERT_EQ(groups.size(), 1U);
    EXPECT_EQ(groups[0].requests, 2);
    EXPECT_EQ(groups[0].inputTokens, 10);
}

TEST_F(UsageLedger, TotalSumsTheTokensAndTheKnownCosts) {
    // With no rows the total is still a complete aggregate, with its fixed key and label, zero
    // counts and a cost of 0.
    UsageAggregate zero;
    zero.key = "total";
    zero.label = "Total";
    EXPECT_EQ(usageTotal(m.store, std::nullopt, std::nullopt), zero);

    UsageRecord detailed = row("A", 10, ProviderKind::anthropic, "claude", 1000, 250, 0.25);
    detailed.cachedInputTokens = 400;
    detailed.reasoningTokens = 50;
    // B is free and C has no cost, so just C counts as unpriced. The sums are 1000 + 30 + 5 = 1035
    // input and 250 + 20 + 6 = 276 output tokens.
    record({detailed, row("B", 20, ProviderKind::mlx, "qwen", 30, 20, 0.0),
            row("C", 30, ProviderKind::openAI, "gpt", 5, 6)});

    UsageAggregate all = zero;
    all.requests = 3;
    all.inputTokens = 1035;
    all.outputTokens = 276;
    all.cachedInputTokens = 400;
    all.reasoningTokens = 50;
    all.costUSD = 0.25;
    all.unpricedRequests = 1;
    EXPECT_EQ(usageTotal(m.store, std::nullopt, std::nullopt), all);
    // From 20 on, B and C remain: two requests, a known cost of 0.0 and one unpriced. The end
    // bound below is exclusive, so it leaves A alone.
    EXPECT_EQ(usageTotal(m.store, at(20), std::nullopt).requests, 2);
    EXPECT_EQ(usageTotal(m.store, at(20), std::nullopt).costUSD, 0.0);
    EXPECT_EQ(usageTotal(m.store, at(20), std::nullopt).unpricedRequests, 1);
    EXPECT_EQ(usageTotal(m.store, std::nullopt, at(20)).inputTokens, 1000);
    EXPECT_EQ(usageTotal(m.store, at(30), at(10)), zero);
}

TEST_F(UsageLedger, NegativeCountsAndCostsNeverLowerASum) {
    // A row keeps the counts its usage reported, negative ones too.
    UsageRecord negative = row("N", 10, ProviderKind::openAI, "gpt", -500, -40, -7.998);
    negative.cachedInputTokens = -3;
    negative.reasoningTokens = -2;
    record({negative, row("P", 20, ProviderKind::openAI, "gpt", 100, 10, 0.5)});

    // Each value is raised to 0 before it is added. Summing first would give 100 - 500 = -400
    // input tokens, and raising that sum to 0 would lose the 100 that were really used.
    const UsageAggregate total = usageTotal(m.store, std::nullopt, std::nullopt);
    EXPECT_EQ(total.requests, 2);
    EXPECT_EQ(total.inputTokens, 100);
    EXPECT_EQ(total.outputTokens, 10);
    EXPECT_EQ(total.cachedInputTokens, 0);
    EXPECT_EQ(total.reasoningTokens, 0);
    EXPECT_EQ(total.costUSD, 0.5);

    // The groups must follow the same rule as the total, or the two would disagree over the same
    // rows.
    const auto groups = usageAggregates(m.store, UsageGrouping::model, std::nullopt, std::nullopt,
                                        core::TimeZone::utc());
    ASSERT_EQ(groups.size(), 1U);
    EXPECT_EQ(groups[0].inputTokens, 100);
    EXPECT_EQ(groups[0].outputTokens, 10);
    EXPECT_EQ(groups[0].cachedInputTokens, 0);
    EXPECT_EQ(groups[0].reasoningTokens, 0);
    EXPECT_EQ(groups[0].costUSD, 0.5);
}

// A period's totals as one scan of its rows sums them.
UsageAggregate scanned(const ZorvaStore &store, std::optional<double> from,
                       std::optional<double> to) {
    // The clause is appended directly to the query text, with its bounds passed separately as
    // arguments in the same order.
    const UsageRange range = usageRange(from ? std::optional(at(*from)) : std::nullopt,
                                        to ? std::optional(at(*to)) : std::nullopt);
    UsageAggregate sum;
    store.read([&](Database &db) {
        // NOT INDEXED keeps SQLite from answering through an index on the table, and the query
        // does not touch the hour sums, so the result is independent of what it checks. TOTAL
        // gives 0.0 for no rows, where SUM gives NULL, and it skips missing costs. MAX with two
        // arguments works on each row, which raises negatives to 0 before adding.
        db.forEachRow(
            "SELECT COUNT(*), TOTAL(MAX(inputTokens, 0)), TOTAL(MAX(outputTokens, 0)),"
            " TOTAL(MAX(cachedInputTokens, 0)), TOTAL(MAX(reasoningTokens, 0)),"
            " TOTAL(MAX(costUSD, 0)), SUM(costUSD IS NULL) FROM usage NOT INDEXED" +
                range.clause,
            range.arguments, [&](const Row &r) {
                sum.requests = r.get<std::int64_t>(0);
                sum.inputTokens = static_cast<std::int64_t>(r.get<double>(1));
                sum.outputTokens = static_cast<std::int64_t>(r.get<double>(2));
                sum.cachedInputTokens = static_cast<std::int64_t>(r.get<double>(3));
                sum.reasoningTokens = static_cast<std::int64_t>(r.get<double>(4));
                sum.costUSD = r.get<double>(5);
                // SUM over no rows is NULL, so an empty period needs the fallback to 0.
                sum.unpricedRequests = r.get<std::optional<std::int64_t>>(6).value_or(0);
            });
    });
    return sum;
}

// Periods with and without ends, whole and partial hours, inside one hour, empty, and before
// the reference date.
const std::vector<std::pair<std::optional<double>, std::optional<double>>> &periods() {
    // With hours of 3600 seconds, 1800 to 9000 covers the second half of hour 0, all of hour 1 and
    // the first half of hour 2, while 3600 to 10800 is exactly hours 1 and 2. The bounds 3599.5
    // and 10800.5 add half a second on either side of those whole hours.
    static const std::vector<std::pair<std::optional<double>, std::optional<double>>> list{
        {std::nullopt, std::nullopt}, {0, std::nullopt},   {std::nullopt, 7'200},
        {1'800, 9'000},               {3'600, 10'800},     {3'599.5, 10'800.5},
        {4'000, 4'100},               {3'600, 3'600},      {-7'200, 1},
        {-3'600.25, std::nullopt},    {10'800, 10'801},    {1e16, std::nullopt},
    };
    return list;
}

// Compares the ledger's total with the scan for each listed period, so one call checks the whole
// hours, the partial ones and how they join.
void expectTotalsAsScanned(const ZorvaStore &store) {
    for (const auto &[from, to] : periods()) {
        SCOPED_TRACE(::testing::Message() << "from " << (from ? *from : -1e300) << " to "
                                          << (to ? *to : 1e300));
        const UsageAggregate want = scanned(store, from, to);
        const UsageAggregate got = usageTotal(store, from ? std::optional(at(*from)) : std::nullopt,
                                              to ? std::optional(at(*to)) : std::nullopt);
        EXPECT_EQ(got.requests, want.requests);
        EXPECT_EQ(got.inputTokens, want.inputTokens);
        EXPECT_EQ(got.outputTokens, want.outputTokens);
        EXPECT_EQ(got.cachedInputTokens, want.cachedInputTokens);
        EXPECT_EQ(got.reasoningTokens, want.reasoningTokens);
        EXPECT_EQ(got.unpricedRequests, want.unpricedRequests);
        // Adding costs hour by hour and row by row can round differently, so finite sums get a
        // small tolerance that grows with the amount. An infinite sum needs plain equality,
        // because the difference of two infinities is not a number and would fail the near check.
        if (std::isfinite(want.costUSD)) {
            EXPECT_NEAR(got.costUSD, want.costUSD, 1e-12 * (1 + want.costUSD));
        } else {
            EXPECT_EQ(got.costUSD, want.costUSD);
        }
    }
}

// The totals come from each hour's sums and the rows of the partial hours; recordings,
// deletions, changed rows, damaged ones and absurd costs leave them what a scan gives.
TEST_F(UsageLedger, TotalsOfAnyPeriodAreWhatAScanOfItsRowsGives) {
    // The dates sit on and around the hour bounds: B is the last quarter second of hour 0, C the
    // first instant of hour 1, and F the first of hour 3. D falls in the period from 4000 to 4100.
    // G lies just before the bound of -3600.25, and C carries a negative count and cost.
    record({row("A", 10, ProviderKind::openAI, "m", 100, 10, 0.25),
            row("B", 3'599.75, ProviderKind::openAI, "m", 7, 3, std::nullopt),
            row("C", 3'600, ProviderKind::openAI, "m", -50, 20, -1.0),
            row("D", 4'050, ProviderKind::openAI, "m", 1, 1, 0.125),
            row("E", 9'000, ProviderKind::openAI, "m", 2'000, 300, 0.1),
            row("F", 10'800, ProviderKind::openAI, "m", 5, 5, 0.2),
            row("G", -3'600.5, ProviderKind::openAI, "m", 40, 4, 0.3),
            row("H", 9'001, ProviderKind::openAI, "m", 9, 9, 0.05)});
    // These statements change the table directly, without recordUsage, so the hour sums have to
    // follow changes to the rows themselves.
    const auto exec = [&](const std::string &sql) {
        m.store.write([&](Database &db) { db.execute(sql); });
    };
    exec("UPDATE usage SET cachedInputTokens = 12, reasoningTokens = -3 WHERE id = 'E'");
    expectTotalsAsScanned(m.store);
    // The changes build on one another, so their order matters. SQLite reads 1e999 as infinity.
    // Once E holds it, deleting E must bring the hour back to a finite sum, which subtracting the
    // old cost cannot do, as infinity minus infinity is not a number. SQLite also sorts text after
    // numbers, so G's damaged date lies beyond any numeric bound.
    const std::vector<std::pair<const char *, std::string>> changes{
        {"a row deleted", "DELETE FROM usage WHERE id = 'D'"},
        {"a row moved to another hour", "UPDATE usage SET date = 4500 WHERE id = 'A'"},
        {"a count changed in place", "UPDATE usage SET inputTokens = 77 WHERE id = 'H'"},
        {"a cost no number can hold", "UPDATE usage SET costUSD = 1e999 WHERE id = 'E'"},
        {"that row deleted", "DELETE FROM usage WHERE id = 'E'"},
        {"a cost taken away", "UPDATE usage SET costUSD = NULL WHERE id = 'F'"},
        {"a date that is no number", "UPDATE usage SET date = 'damaged' WHERE id = 'G'"},
        {"every row deleted", "DELETE FROM usage"},
    };
    for (const auto &[name, sql] : changes) {
        SCOPED_TRACE(name);
        exec(sql);
        expectTotalsAsScanned(m.store);
    }
    // An hour without rows must lose its entry and not stay behind with zeros.
    EXPECT_EQ(m.count("usage_hour"), 0);
}

// A database whose rows were written without the hour sums gets them when it is opened.
TEST(UsageHours, AnOpeningSumsTheHoursOfRowsWrittenWithoutThem) {
    // Declared before the stores, so the folder is removed after they have closed their files.
    testing::TemporaryDirectory dir;
    const auto file = dir / "zorva.sqlite";
    const ZorvaStore::Options options(26'214'400, 500);
    {
        // The inner block closes this store, so the one built after it really opens the file
        // again.
        const ZorvaStore store(file, std::nullopt, options);
        recordUsage(store, row("A", 10, ProviderKind::openAI, "m", 100, 10, 0.25));
        // Removing the triggers along with the table lets the next two recordings write rows
        // without any hour sums. A was recorded while both were still there.
        store.write([](Database &db) {
            for (const char *trigger : {"usage_hour_ai", "usage_hour_ad", "usage_hour_au"}) {
                db.execute(std::string("DROP TRIGGER ") + trigger);
            }
            db.execute("DROP TABLE usage_hour");
        });
        recordUsage(store, row("B", 7'300, ProviderKind::openAI, "m", 3, 4, std::nullopt));
        recordUsage(store, row("C", 14'500, ProviderKind::openAI, "m", 5, 6, 0.5));
    }
    const ZorvaStore store(file, std::nullopt, options);
    // The opening has to sum hours 0, 2 and 4, for the rows at 10, 7300 and 14500 seconds.
    expectTotalsAsScanned(store);
    // D falls in hour 2 beside B, so this checks that the rebuilt sums are also kept up to date by
    // later recordings.
    recordUsage(store, row("D", 7'400, ProviderKind::openAI, "m", 1, 1, 0.5));
    expectTotalsAsScanned(store);
    EXPECT_EQ(usageTotal(store, std::nullopt, std::nullopt).requests, 4);
}

TEST_F(UsageLedger, DayGroupsFollowTheTimeZone) {
    // Half an hour either side of midnight UTC, these two rows share a day or not depending on the
    // zone. One hour east they fall at 00:30 and 01:30 on 8 March; in Los Angeles, eight hours
    // behind, at 15:30 and 16:30 on 7 March.
    UsageRecord late = row("A", 0, ProviderKind::openAI, "m", 10, 1, 0.5);
    late.date = utc("2025-03-07T23:30:00Z");
    UsageRecord next = row("B", 0, ProviderKind::openAI, "m", 20, 2);
    next.date = utc("2025-03-08T00:30:00Z");
    UsageRecord earlier = row("C", 0, ProviderKind::openAI, "m", 1, 0, 0.0);
    earlier.date = utc("2025-02-28T12:00:00Z");
    record({late, next, earlier});

    const auto days = [&](const char *zone) {
        std::vector<std::pair<std::string, std::int64_t>> out;
        for (const auto &group : usageAggregates(m.store, UsageGrouping::day, std::nullopt,
                                                 std::nullopt, *core::TimeZone::named(zone))) {
            EXPECT_EQ(group.label, group.key);
            out.emplace_back(group.key, group.requests);
        }
        return out;
    };
    using Days = std::vector<std::pair<std::string, std::int64_t>>;
    // Days come in calendar order, unlike the other groupings, which put the largest token sum
    // first. Days without rows get no group.
    EXPECT_EQ(days("UTC"), (Days{{"2025-02-28", 1}, {"2025-03-07", 1}, {"2025-03-08", 1}}));
    EXPECT_EQ(days("GMT+01:00"), (Days{{"2025-02-28", 1}, {"2025-03-08", 2}}));
    EXPECT_EQ(days("America/Los_Angeles"), (Days{{"2025-02-28", 1}, {"2025-03-07", 2}}));

    const auto merged = usageAggregates(m.store, UsageGrouping::day, std::nullopt, std::nullopt,
                                        *core::TimeZone::named("GMT+01:00"));
    ASSERT_EQ(merged.size(), 2U);
    // The second group holds both rows from around midnight: 10 + 20 input and 1 + 2 output
    // tokens, with one of the two unpriced.
    EXPECT_EQ(merged[1].inputTokens, 30);
    EXPECT_EQ(merged[1].outputTokens, 3);
    EXPECT_EQ(merged[1].costUSD, 0.5);
    EXPECT_EQ(merged[1].unpricedRequests, 1);
    // A cost of 0 is a price.
    EXPECT_EQ(merged[0].unpricedRequests, 0);
    // An empty period has no groups at all, whereas the total of one is an aggregate of zeros.
    EXPECT_TRUE(
        usageAggregates(m.store, UsageGrouping::day, at(0), at(0), core::TimeZone::utc()).empty());
}

TEST_F(UsageLedger, ProviderModelAndOriginGroupsComeByTokensThenKey) {
    // Both rows name the same provider and model on different endpoints. They are expected as one
    // group of two requests, since the endpoint is not part of the key.
    UsageRecord onEndpointOne = row("E1", 1, ProviderKind::custom, "llama", 5, 5);
    onEndpointOne.endpointID = "one";
    UsageRecord onEndpointTwo = row("E2", 2, ProviderKind::custom, "llama", 5, 5);
    onEndpointTwo.endpointID = "two";
    UsageRecord cachedHeavy =
        row("O1", 3, ProviderKind::openAI, "shared", 60, 40, 0.1, UsageOrigin::arena);
    // These large counts must not affect the order: the row ranks by 60 + 40 = 100 tokens, not by
    // 2100.
    cachedHeavy.cachedInputTokens = 1000;
    cachedHeavy.reasoningTokens = 1000;
    record({onEndpointOne, onEndpointTwo, cachedHeavy,
            row("A1", 4, ProviderKind::anthropic, "shared", 70, 30, std::nullopt,
                UsageOrigin::conversation),
            row("M1", 5, ProviderKind::mistral, "small", 300, 0, 0.2, UsageOrigin::agent)});

    const auto groups = [&](UsageGrouping by) {
        std::vector<std::tuple<std::string, std::string, std::int64_t>> out;
        for (const auto &g :
             usageAggregates(m.store, by, std::nullopt, std::nullopt, core::TimeZone::utc())) {
            out.emplace_back(g.key, g.label, g.requests);
        }
        return out;
    };
    using Rows = std::vector<std::tuple<std::string, std::string, std::int64_t>>;
    // anthropic and openAI tie at 100 tokens: their stored names decide.
    EXPECT_EQ(groups(UsageGrouping::provider), (Rows{{"mistral", "Mistral", 1},
                                                     {"anthropic", "Anthropic", 1},
                                                     {"openAI", "OpenAI", 1},
                                                     {"custom", "Custom endpoint", 2}}));
    // The key joins provider and model, so the two models called "shared" stay apart although
    // their labels are equal.
    EXPECT_EQ(groups(UsageGrouping::model), (Rows{{"mistral|small", "small", 1},
                                                  {"anthropic|shared", "shared", 1},
                                                  {"openAI|shared", "shared", 1},
                                                  {"custom|llama", "llama", 2}}));
    // Arena and conversation tie at 100 tokens and go by name. For origins the label is the stored
    // name itself, not a display text.
    EXPECT_EQ(groups(UsageGrouping::origin), (Rows{{"agent", "agent", 1},
                                                   {"arena", "arena", 1},
                                                   {"conversation", "conversation", 1},
                                                   {"other", "other", 2}}));
    // From 3 up to but not including 4 leaves the arena row alone, so the group shows its cached
    // and reasoning counts unmixed.
    const auto models =
        usageAggregates(m.store, UsageGrouping::model, at(3), at(4), core::TimeZone::utc());
    ASSERT_EQ(models.size(), 1U);
    EXPECT_EQ(models[0].cachedInputTokens, 1000);
    EXPECT_EQ(models[0].reasoningTokens, 1000);
    EXPECT_EQ(models[0].totalTokens(), 100);
    EXPECT_EQ(models[0].costUSD, 0.1);
}

// Adds two fixed rows to the ledger fixture, so the three formats can be compared for the same
// data.
class UsageExport : public UsageLedger {
protected:
    void SetUp() override {
        // The values are picked for what each format must handle: a model with a leading @ and a
        // comma for CSV, a bar in the other row for Markdown, and a slash in the endpoint for
        // JSON.
        UsageRecord newest =
            row("B", 0, ProviderKind::custom, "@local,v2", 900, 40, 0.0042, UsageOrigin::agent);
        newest.date = utc("2025-03-07T14:05:09Z");
        newest.cachedInputTokens = 12;
        newest.reasoningTokens = 30;
        newest.endpointID = "E/1";
        newest.originID = "R1";
        UsageRecord older = row("A", 0, ProviderKind::openAI, "a|b", 1, 2);
        older.date = utc("2025-03-06T00:00:00Z");
        // The older row is recorded first, so newest-first output cannot come from insertion
        // order.
        record({older, newest});
    }
    [[nodiscard]] std::string exported(ExportFormat format) const {
        return exportUsage(m.store, format, std::nullopt, std::nullopt);
    }
};

constexpr const char *csvHeader = "date,provider,model,input_tokens,output_tokens,"
                                  "cached_input_tokens,reasoning_tokens,cost_usd,cost_basis,origin";
// This header ends with its line break and the CSV one does not, which is why the CSV expectations
// add "\r\n" themselves.
constexpr const char *markdownHeader =
    "| date | provider | model | input_tokens | output_tokens | cached_input_tokens |"
    " reasoning_tokens | cost_usd | cost_basis | origin |\n"
    "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |\n";

TEST_F(UsageExport, CSVHasTenColumnsNewestFirst) {
    // The comma forces quotes around the model, and the leading @ gets an apostrophe so that
    // spreadsheets take it as text and not as a formula. A missing cost is an empty cell, and the
    // last line ends with "\r\n" too.
    EXPECT_EQ(exported(ExportFormat::csv),
              std::string(csvHeader) +
                  "\r\n"
                  "2025-03-07T14:05:09Z,custom,\"'@local,v2\",900,40,12,30,0.0042,"
                  "estimatedFromUsage,agent\r\n"
                  "2025-03-06T00:00:00Z,openAI,a|b,1,2,0,0,,unavailable,other\r\n");
}

TEST_F(UsageExport, MarkdownEscapesBarsAndKeepsOtherText) {
    // The bar inside a model is escaped, or it would start a new column. The leading @ stays as it
    // is, since the apostrophe belongs to CSV alone.
    EXPECT_EQ(exported(ExportFormat::markdown),
              std::string(markdownHeader) +
                  "| 2025-03-07T14:05:09Z | custom | @local,v2 | 900 | 40 | 12 | 30 | 0.0042 |"
                  " estimatedFromUsage | agent |\n"
                  "| 2025-03-06T00:00:00Z | openAI | a\\|b | 1 | 2 | 0 | 0 |  | unavailable |"
                  " other |\n");
}

TEST_F(UsageExport, JSONCarriesEveryFieldAndLeavesAbsentOnesOut) {
    // The comparison covers the exact text: keys in alphabetical order, a space on both sides of
    // the colon, the slash unescaped and no line break at the end. A has no cost, endpoint or
    // origin id, so those keys are missing instead of null.
    EXPECT_EQ(exported(ExportFormat::json), R"([
  {
    "cachedInputTokens" : 12,
    "costBasis" : "estimatedFromUsage",
    "costUSD" : 0.0042,
    "date" : "2025-03-07T14:05:09Z",
    "endpointID" : "E/1",
    "id" : "B",
    "inputTokens" : 900,
    "modelID" : "@local,v2",
    "origin" : "agent",
    "originID" : "R1",
    "outputTokens" : 40,
    "provider" : "custom",
    "reasoningTokens" : 30
  },
  {
    "cachedInputTokens" : 0,
    "costBasis" : "unavailable",
    "date" : "2025-03-06T00:00:00Z",
    "id" : "A",
    "inputTokens" : 1,
    "modelID" : "a|b",
    "origin" : "other",
    "outputTokens" : 2,
    "provider" : "openAI",
    "reasoningTokens" : 0
  }
])");
}

TEST_F(UsageExport, PeriodsUnreadableRowsAndEmptyForms) {
    // This midnight lies between the two rows. Used as an end it selects the older row, and used
    // as both bounds it selects none.
    const auto from = utc("2025-03-07T00:00:00Z");
    EXPECT_EQ(exportUsage(m.store, ExportFormat::csv, std::nullopt, from),
              std::string(csvHeader) +
                  "\r\n2025-03-06T00:00:00Z,openAI,a|b,1,2,0,0,,unavailable,other\r\n");
    // With no rows the two table forms still carry their header, and JSON is an empty array.
    EXPECT_EQ(exportUsage(m.store, ExportFormat::csv, from, from), std::string(csvHeader) + "\r\n");
    EXPECT_EQ(exportUsage(m.store, ExportFormat::markdown, from, from), markdownHeader);
    EXPECT_EQ(exportUsage(m.store, ExportFormat::json, from, from), "[]");

    damage("B");
    // Only the damaged row has the custom provider, so the word's absence shows that the row was
    // left out while the export itself went through.
    EXPECT_EQ(exported(ExportFormat::csv).find("custom"), std::string::npos);
    EXPECT_EQ(exported(ExportFormat::markdown).find("custom"), std::string::npos);
    EXPECT_EQ(exported(ExportFormat::json).find("\"B\""), std::string::npos);
    EXPECT_EQ(usageTotal(m.store, std::nullopt, std::nullopt).requests, 2);

    // A cost JSON cannot hold fails the JSON form only.
    m.store.write(
        [](Database &db) { db.execute("UPDATE usage SET costUSD = 1e999 WHERE id = 'A'"); });
    // JSON has no way to write infinity, so the export throws; CSV writes the same cost as "inf".
    EXPECT_THROW((void)exported(ExportFormat::json), ExportEncodingError);
    EXPECT_NE(exported(ExportFormat::csv).find(",inf,"), std::string::npos);
}

TEST_F(UsageLedger, CostCellsAreShortestDecimals) {
    // Each text is the shortest that reads back as the same number, which is why 0.1 + 0.2 keeps
    // its long tail. Whole numbers keep ".0", and very small or large ones switch to an exponent:
    // 0.0001 stays plain but 0.00005 does not, and 1e15 is written out but 1e20 is not. Negative
    // costs are exported as stored, although sums count them as 0.
    const std::vector<std::pair<double, std::string>> cases{
        {0.0, "0.0"},        {3.0, "3.0"},
        {0.0042, "0.0042"},  {0.0001, "0.0001"},
        {0.0005, "0.0005"},  {0.00005, "5e-05"},
        {1.5e-7, "1.5e-07"}, {1234.5, "1234.5"},
        {-0.25, "-0.25"},    {0.1 + 0.2, "0.30000000000000004"},
        {1e20, "1e+20"},     {1e15, "1000000000000000.0"},
    };
    for (const auto &[cost, text] : cases) {
        // The same id is used each time, so the previous row has to go first.
        m.store.write([](Database &db) { db.execute("DELETE FROM usage"); });
        recordUsage(m.store, row("U", 1, ProviderKind::openAI, "m", 0, 0, cost));
        const std::string csv = exportUsage(m.store, ExportFormat::csv, std::nullopt, std::nullopt);
        // The four zero counts before the text and the basis after it pin down the whole cell, so
        // a longer number that merely contains the text does not match.
        EXPECT_NE(csv.find(",0,0,0,0," + text + ",estimatedFromUsage,"), std::string::npos)
            << text << " in " << csv;
    }
}

TEST_F(UsageExport, NumbersIgnoreACommaDecimalLocale) {
    // A cost above a thousand would show a grouping mark as well as a changed decimal sign.
    recordUsage(m.store, row("C", 2, ProviderKind::openAI, "m", 1, 1, 1234.5));
    const std::vector<ExportFormat> formats{ExportFormat::json, ExportFormat::csv,
                                            ExportFormat::markdown};
    std::vector<std::string> texts;
    {
        // The locale object lives for this block alone, so the exports made after it serve as the
        // reference for those made inside.
        const testing::CommaDecimalLocale comma;
        // If the locale could not be set, both rounds would run under the same one and the
        // comparison would prove nothing.
        ASSERT_TRUE(comma.active()) << "scripts/bootstrap generates de_DE.UTF-8";
        for (const auto format : formats) {
            texts.push_back(exported(format));
        }
    }
    for (std::size_t i = 0; i < formats.size(); ++i) {
        EXPECT_EQ(texts[i], exported(formats[i]));
    }
    // Index 1 is the CSV text, following the order of the formats above. In CSV a decimal comma
    // would also split the cost into two cells.
    EXPECT_NE(texts[1].find(",1234.5,"), std::string::npos);
    EXPECT_NE(texts[1].find(",0.0042,"), std::string::npos);
}

TEST_F(UsageLedger, ObserversHearOfEachCommittedRecording) {
    auto changes = testing::observed(m.store, {ZorvaTable::usage});
    // A second observer on other tables shows that a recording is announced just to those who
    // watch the usage table.
    auto others = testing::observed(m.store, tableGroups::agents());
    recordUsage(m.store, row("A", 1));
    // Reading the pending count also uses it up, so the second call gives 0 and the later checks
    // see new changes alone.
    EXPECT_EQ(testing::pending(changes), 1);
    EXPECT_EQ(testing::pending(changes), 0);
    // The repeated id makes the write fail, and a write that is not committed must not reach the
    // observers.
    EXPECT_THROW(recordUsage(m.store, row("A", 2)), SQLiteError);
    EXPECT_EQ(testing::pending(changes), 0);
    EXPECT_EQ(testing::pending(others), 0);
}

} // namespace usageStoreTests
} // namespace
} // namespace zorva::persistence
