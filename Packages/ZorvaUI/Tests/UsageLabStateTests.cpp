/*
 * Checks the rules that turn stored usage into what the page plots: periods and their start days,
 * the order of cost bases, chart points, the day range, bar labels and the cut of the model list.
 * The functions get their instant and zone as arguments, so the tests pass fixed New York dates
 * made by local() and read no clock. Aggregates come from group(), and no store is opened. Most of
 * the cases sit on a boundary: a month's end, a clock change, a label of just the longest length.
 */
#include "ZorvaCore/Support/GregorianCalendar.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"
#include "ZorvaUI/Lab/UsageLab/UsageLabState.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace usageLabStateTests {

using Basis = core::CostEstimate::Basis;
using usageLab::Measure;
using usageLab::Period;

// A zone with daylight-saving changes: 8 March and 1 November 2026.
core::TimeZone newYork() {
    return *core::TimeZone::named("America/New_York");
}

// Converts a wall-clock time in New York to an instant. With the hour left out it gives local
// midnight, the form in which period starts and day bounds are expected.
core::Date local(int year, int month, int day, int hour = 0, int minute = 0) {
    core::GregorianCalendar calendar(newYork());
    return *calendar.date(
        {.year = year, .month = month, .day = day, .hour = hour, .minute = minute});
}

// Key and label are separate because they can differ, as for a model whose key also names its
// provider. The request count is fixed at 1, and tests that need only names leave the figures at
// zero.
persistence::UsageAggregate group(std::string key, std::string label, std::int64_t input = 0,
                                  std::int64_t output = 0, double cost = 0) {
    persistence::UsageAggregate aggregate;
    aggregate.key = std::move(key);
    aggregate.label = std::move(label);
    aggregate.requests = 1;
    aggregate.inputTokens = input;
    aggregate.outputTokens = output;
    aggregate.costUSD = cost;
    return aggregate;
}

// The raw value is the number of days, with 0 for the unlimited period. The table's order is
// checked against usageLab::periods by position, so rearranging either one fails here.
TEST(UsageLabStateTests, PeriodsKeepTheirRawValuesTitlesAndOrder) {
    const struct {
        Period period;
        int raw;
        const char *title;
    } cases[] = {{Period::week, 7, "7 days"},
                 {Period::month, 30, "30 days"},
                 {Period::quarter, 90, "90 days"},
                 {Period::all, 0, "All"}};
    std::size_t index = 0;
    for (const auto &c : cases) {
        EXPECT_EQ(usageLab::periods[index++], c.period);
        EXPECT_EQ(usageLab::rawValue(c.period), c.raw);
        EXPECT_EQ(usageLab::periodFromRawValue(c.raw), c.period);
        EXPECT_EQ(usageLab::title(c.period), QString::fromUtf8(c.title));
    }
    // Near misses are refused rather than rounded to the closest period. Zero is absent from this
    // list because it is a valid value.
    for (const int raw : {1, -7, 31, 365}) {
        EXPECT_EQ(usageLab::periodFromRawValue(raw), std::nullopt) << raw;
    }
    EXPECT_EQ(usageLab::measureFromRawValue("cost"), Measure::cost);
    EXPECT_EQ(usageLab::measureFromRawValue("tokens"), Measure::tokens);
    // Measure names are matched by case.
    EXPECT_EQ(usageLab::measureFromRawValue("Cost"), std::nullopt);
    EXPECT_EQ(usageLab::title(Measure::tokens), QStringLiteral("Tokens"));
}

// A period counts today as its first day: the week of 10 March starts on 4 March, six days back.
// The quarter ending on 2 November starts on 5 August, as 27 days of August, 30 of September, 31
// of October and 2 of November make 90. Starts are local midnights whatever the time of day, so
// subtracting multiples of 24 hours would be off by an hour across a clock change.
TEST(UsageLabStateTests, PeriodsStartOnLocalDaysAcrossDaylightSaving) {
    const struct {
        const char *name;
        Period period;
        core::Date now;
        std::optional<core::Date> start;
    } cases[] = {
        {"week on 1 March", Period::week, local(2026, 3, 1, 15), local(2026, 2, 23)},
        {"week on 1 March of a leap year", Period::week, local(2024, 3, 1, 15), local(2024, 2, 24)},
        {"month on 30 March", Period::month, local(2026, 3, 30, 9), local(2026, 3, 1)},
        {"week over the spring change", Period::week, local(2026, 3, 10, 0, 30), local(2026, 3, 4)},
        {"quarter just before midnight", Period::quarter, local(2026, 11, 2, 23, 59),
         local(2026, 8, 5)},
        {"all", Period::all, local(2026, 3, 10), std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(usageLab::start(c.period, c.now, newYork()), c.start) << c.name;
    }
    // The spring week holds an hour less than seven times 24.
    const auto spring = *usageLab::start(Period::week, local(2026, 3, 10, 12), newYork());
    // From midnight on 4 March to midnight on 11 March is 167 hours, as the clocks go forward on 8
    // March.
    EXPECT_EQ(local(2026, 3, 11) - spring, std::chrono::hours(7 * 24 - 1));
}

// The sums arrive in a different order from the one expected, so passing them through unchanged
// would fail. The on-device cost of 0.0 is dropped to no value, so that row shows no price, while
// the request counts are kept.
TEST(UsageLabStateTests, BasisRowsFollowTheFixedOrder) {
    const std::vector<persistence::UsageBasisSum> sums{
        {Basis::unavailable, 1, std::nullopt},
        {Basis::estimatedFromUsage, 2, 0.5},
        {Basis::onDevice, 2, 0.0},
        {Basis::reportedByProvider, 2, 0.25},
    };
    const std::vector<UsageLabState::BasisRow> expected{
        {Basis::reportedByProvider, 2, 0.25},
        {Basis::estimatedFromUsage, 2, 0.5},
        {Basis::onDevice, 2, std::nullopt},
        {Basis::unavailable, 1, std::nullopt},
    };
    EXPECT_EQ(usageLab::basisRows(sums), expected);
    EXPECT_TRUE(usageLab::basisRows({}).empty());
}

// A day gives two token points, input before output, but a single cost point. The entry whose day
// cannot be read is left out under both measures without disturbing its neighbours.
TEST(UsageLabStateTests, PointsPerMeasureSkipDaysThatDoNotParse) {
    const std::vector<persistence::UsageAggregate> days{
        group("2026-03-07", "2026-03-07", 100, 20, 0.5),
        group("not a day", "not a day", 5, 5, 1),
        group("2026-03-08", "2026-03-08", 300, 40, 0.25),
    };
    const auto tokens = usageLab::points(days, Measure::tokens, newYork());
    const std::vector<UsageLabState::DayPoint> expectedTokens{
        {local(2026, 3, 7), "Input", 100},
        {local(2026, 3, 7), "Output", 20},
        {local(2026, 3, 8), "Input", 300},
        {local(2026, 3, 8), "Output", 40},
    };
    EXPECT_EQ(tokens, expectedTokens);
    const std::vector<UsageLabState::DayPoint> expectedCost{
        {local(2026, 3, 7), "Cost", 0.5},
        {local(2026, 3, 8), "Cost", 0.25},
    };
    EXPECT_EQ(usageLab::points(days, Measure::cost, newYork()), expectedCost);
    // The id joins the seconds since the reference date with the series name. The name is needed
    // because input and output points of one day share the same date.
    const UsageLabState::DayPoint point{core::dates::fromSecondsSinceReferenceDate(1.5), "Cost", 1};
    EXPECT_EQ(point.id(), "1.5-Cost");
}

// The upper bound is the midnight after today, so today's bar has its full width. The lower bound
// is six days before today unless a point is older. For 29 January at 18:00 it moves to that day's
// midnight, and the span is 3 + 28 + 10 = 41 days. A point in the future does not move either
// bound.
TEST(UsageLabStateTests, TheDayDomainSpansAWeekAndWidensToTheFirstDay) {
    const core::Date now = local(2026, 3, 10, 12);
    const auto point = [](core::Date date) { return UsageLabState::DayPoint{date, "Input", 1}; };
    const struct {
        const char *name;
        std::vector<UsageLabState::DayPoint> points;
        core::Date lower;
        std::int64_t span;
    } cases[] = {
        {"no points", {}, local(2026, 3, 4), 7},
        {"only today", {point(local(2026, 3, 10))}, local(2026, 3, 4), 7},
        {"40 days ago",
         {point(local(2026, 1, 29, 18)), point(local(2026, 3, 10))},
         local(2026, 1, 29),
         41},
        {"in the future", {point(local(2026, 4, 2))}, local(2026, 3, 4), 7},
    };
    for (const auto &c : cases) {
        const auto domain = usageLab::dayDomain(c.points, now, newYork());
        EXPECT_EQ(domain.lower, c.lower) << c.name;
        EXPECT_EQ(domain.upper, local(2026, 3, 11)) << c.name;
        EXPECT_EQ(domain.span, c.span) << c.name;
    }
}

// A label is the last non-empty part of the name between slashes, or the whole name if there is
// none, as with three slashes. Up to 20 characters are kept; the 25-letter name is cut to 19 plus
// an ellipsis, again 20. Equal results are numbered in order of appearance, so the second and
// third gpt-4o get (2) and (3), even though one was openai/gpt-4o before shortening.
TEST(UsageLabStateTests, BarLabelsAreShortAndUnique) {
    const std::vector<persistence::UsageAggregate> groups{
        group("openAI|gpt-4o", "gpt-4o"),
        group("openRouter|openai/gpt-4o", "openai/gpt-4o"),
        group("custom|gpt-4o", "gpt-4o"),
        group("hf|org/abcdefghijklmnopqrstuvwxy", "org/abcdefghijklmnopqrstuvwxy"),
        group("x|a//b/", "a//b/"),
        group("x|///", "///"),
        group("x|exactly-twenty-chars", "exactly-twenty-chars"),
    };
    const std::vector<QString> expected{
        QStringLiteral("gpt-4o"),
        QStringLiteral("gpt-4o (2)"),
        QStringLiteral("gpt-4o (3)"),
        QStringLiteral("abcdefghijklmnopqrs\u2026"),
        QStringLiteral("b"),
        QStringLiteral("///"),
        QStringLiteral("exactly-twenty-chars"),
    };
    const auto rows = usageLab::uniqueLabels(groups);
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].label, expected[i]) << i;
        // Shortening touches only the label; the row keeps its group unchanged, full name
        // included.
        EXPECT_EQ(rows[i].group, groups[i]) << i;
    }
}

TEST(UsageLabStateTests, TheModelBreakdownShowsTheFirstEight) {
    // Covers an empty list, the limit itself, one above it and far above it.
    for (const std::size_t count : {0U, 8U, 9U, 20U}) {
        std::vector<persistence::UsageAggregate> models;
        for (std::size_t i = 0; i < count; ++i) {
            models.push_back(group("p|m" + std::to_string(i), "m" + std::to_string(i)));
        }
        const auto shown = usageLab::shownModels(models);
        // The size check stops the test before the loop below can index past the end of either
        // list.
        ASSERT_EQ(shown.size(), std::min<std::size_t>(count, 8)) << count;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            // The cut keeps the incoming order and does not sort, so the caller must pass the
            // models with the most used first.
            EXPECT_EQ(shown[i], models[i]);
        }
    }
}

} // namespace usageLabStateTests
} // namespace
} // namespace zorva::ui
