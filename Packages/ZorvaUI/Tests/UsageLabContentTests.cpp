/*
 * Checks the texts, numbers and choices the usage page shows, by calling the usageLab functions
 * directly with hand-made aggregates and comparing what they return. No widget, store or
 * controller takes part, so a failure points at the wording or the arithmetic. The tests build
 * their groups with figures(), and the tables carry a name or input that is printed when a row
 * fails. Token counts go through the same formatting helpers on both sides, while costs and
 * sentences are spelled out literally. Two tests change one object step by step, so the order of
 * their lines matters.
 */
#include "ZorvaUI/Lab/UsageLab/UsageLabContent.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/LabFormat.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace usageLabContentTests {

using Basis = core::CostEstimate::Basis;
using usageLab::Measure;
using usageLab::Period;

// Builds a group whose key and label are the same text. Cached input and reasoning tokens have no
// parameter, so a test that needs them sets them on the result.
persistence::UsageAggregate figures(std::int64_t requests, std::int64_t unpriced,
                                    std::int64_t input, std::int64_t output, double cost,
                                    std::string label = "g") {
    persistence::UsageAggregate group;
    // The key takes a copy before the next line moves the string away; in the other order the key
    // would be read from a moved-from string.
    group.key = label;
    group.label = std::move(label);
    group.requests = requests;
    group.unpricedRequests = unpriced;
    group.inputTokens = input;
    group.outputTokens = output;
    group.costUSD = cost;
    return group;
}

// Counts are written in the user's locale, whichever it is: compared with its own forms.
class UsageLabContentTest : public ::testing::Test {};

// Runs the same group through display, spoken and value, so the written text, the spoken text and
// the plotted number are checked together. A cost counts as unknown when no request is priced, or
// when the sum is negative or not a number; the plotted value is then 0. A zero cost with priced
// requests is a real figure and reads $0. One unpriced request out of three does not hide the cost
// of the others.
TEST_F(UsageLabContentTest, ValueTextsFollowTheMeasure) {
    // Used as both input and output in one row, so a plain sum would overflow a signed 64-bit
    // integer. The expected total stays at this maximum.
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    const struct {
        const char *name;
        persistence::UsageAggregate group;
        Measure measure;
        std::optional<QString> display;
        std::string spoken;
        double value;
    } cases[] = {
        {"tokens", figures(3, 0, 1'200, 34, 0.25), Measure::tokens, LabFormat::compact(1'234),
         formattedTokens(1234).toStdString(), 1234},
        {"no tokens", figures(1, 0, 0, 0, 0), Measure::tokens, LabFormat::compact(0), "0 tokens",
         0},
        {"beyond 64 bits", figures(2, 0, most, most, 0), Measure::tokens, LabFormat::compact(most),
         formattedTokens(most).toStdString(), static_cast<double>(most)},
        {"a cost", figures(3, 1, 5, 5, 0.25), Measure::cost, QStringLiteral("$0.250"), "$0.250",
         0.25},
        {"a zero cost", figures(3, 0, 5, 5, 0), Measure::cost, QStringLiteral("$0"), "$0", 0},
        {"no known cost", figures(3, 3, 5, 5, 0), Measure::cost, QStringLiteral("unknown"),
         "cost unknown", 0},
        {"a cost that is not a number", figures(3, 0, 5, 5, std::nan("")), Measure::cost,
         QStringLiteral("unknown"), "cost unknown", 0},
        {"a negative cost", figures(3, 0, 5, 5, -2), Measure::cost, QStringLiteral("unknown"),
         "cost unknown", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(usageLab::display(c.group, c.measure), c.display) << c.name;
        EXPECT_EQ(usageLab::spoken(c.group, c.measure).toStdString(), c.spoken) << c.name;
        // The comparison is exact, which works because the expected doubles are written the same
        // way or converted from the same integer. The 64-bit maximum has no exact double, so both
        // sides have to round alike.
        EXPECT_EQ(usageLab::value(c.group, c.measure), c.value) << c.name;
    }
    // Axis positions are doubles while token counts are whole: 1500.7 is labelled like 1500, not
    // 1501. Infinity has no integer form and gets an empty label.
    EXPECT_EQ(usageLab::axisLabel(1'500.7, Measure::tokens), LabFormat::compact(1'500));
    EXPECT_EQ(usageLab::axisLabel(0.004, Measure::cost), QStringLiteral("$0.0040"));
    EXPECT_EQ(usageLab::axisLabel(std::numeric_limits<double>::infinity(), Measure::tokens),
              QString());
}

// Takes one total through three stages: partly priced, fully priced, and wholly unpriced. The
// tiles are values computed from the total at the time of the call, so they are fetched again
// after the total changes.
TEST_F(UsageLabContentTest, TotalsShowTheirTilesAndTheUnpricedNote) {
    const auto dash = std::optional<QString>();
    auto total = figures(5, 2, 0, 0, 1.5);
    auto tiles = usageLab::totalsTiles(total);
    // Stops the test on a wrong count, since the lines below index the tiles by position.
    ASSERT_EQ(tiles.size(), 6U);
    const std::vector<const char *> labels{"Requests",     "Input",     "Output",
                                           "Cached input", "Reasoning", "Known cost"};
    for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(tiles[i].label, QString::fromUtf8(labels[i]));
    }
    // Zero input is shown as a 0, but zero cached input and zero reasoning tokens show no value.
    // The known cost is the $1.50 of the three priced requests, and the note accounts for the
    // other two.
    EXPECT_EQ(tiles[1].value, LabFormat::compact(0));
    EXPECT_EQ(tiles[3].value, dash);
    EXPECT_EQ(tiles[4].value, dash);
    EXPECT_EQ(tiles[5].value, QStringLiteral("$1.50"));
    EXPECT_EQ(usageLab::unpricedNote(total),
              QStringLiteral("2 of 5 requests have no known cost and are not in the cost total."));
    EXPECT_TRUE(tiles[1].unit.has_value());
    EXPECT_FALSE(tiles[0].unit.has_value());

    // A single cached token is enough to replace the missing value with a number, and with no
    // unpriced requests the note disappears.
    total.cachedInputTokens = 1;
    total.reasoningTokens = 12'000;
    total.unpricedRequests = 0;
    tiles = usageLab::totalsTiles(total);
    EXPECT_EQ(tiles[3].value, LabFormat::compact(1));
    EXPECT_EQ(tiles[4].value, LabFormat::compact(12'000));
    EXPECT_EQ(usageLab::unpricedNote(total), std::nullopt);

    // The cost is still 1.5 here, yet its tile has no value: 1234 of 1234 requests are unpriced,
    // and that count decides, not the sum.
    total.requests = 1'234;
    total.unpricedRequests = 1'234;
    tiles = usageLab::totalsTiles(total);
    EXPECT_EQ(tiles[0].value, formattedInteger(1'234));
    EXPECT_EQ(tiles[5].value, dash);
    EXPECT_TRUE(usageLab::unpricedNote(total).has_value());

    EXPECT_EQ(usageLab::totalsDetail(Period::week), QStringLiteral("Last 7 days"));
    EXPECT_EQ(usageLab::totalsDetail(Period::all), QStringLiteral("All time"));
}

TEST_F(UsageLabContentTest, TheDayChartNamesItsBusiestDay) {
    const std::vector<persistence::UsageAggregate> one{figures(1, 0, 10, 5, 0, "2026-03-07")};
    EXPECT_EQ(usageLab::dayChartSentence(one, Measure::tokens),
              QStringLiteral("1 day with activity. Busiest day 2026-03-07: 15 tokens."));
    // Both days come to 15 tokens, 10 + 5 and 15 + 0, and both cost 0.5. The earlier entry has to
    // win the tie under either measure, so a later day must be strictly greater to replace it.
    const std::vector<persistence::UsageAggregate> tied{figures(1, 0, 10, 5, 0.5, "2026-03-07"),
                                                        figures(1, 0, 15, 0, 0.5, "2026-03-08")};
    EXPECT_EQ(usageLab::dayChartSentence(tied, Measure::tokens),
              QStringLiteral("2 days with activity. Busiest day 2026-03-07: 15 tokens."));
    EXPECT_EQ(usageLab::dayChartSentence(tied, Measure::cost),
              QStringLiteral("2 days with activity. Busiest day 2026-03-07: $0.500."));
    EXPECT_EQ(usageLab::dayChartSentence({}, Measure::tokens), QStringLiteral("No data"));
    EXPECT_EQ(usageLab::dayChartTitle(Measure::cost), QStringLiteral("Cost per day"));
    EXPECT_EQ(usageLab::dayChartDetail(Measure::tokens), std::nullopt);

    // The expected strides are the span divided by five with the remainder dropped, and at least
    // 1: 4 gives 1, 41 gives 8 and 90 gives 18. A stride of 0 would never advance along the axis.
    const struct {
        std::int64_t span;
        std::int64_t stride;
    } strides[] = {{1, 1}, {4, 1}, {5, 1}, {7, 1}, {10, 2}, {41, 8}, {90, 18}, {1'000, 200}};
    for (const auto &c : strides) {
        EXPECT_EQ(usageLab::dateMarkStride(c.span), c.stride) << c.span;
    }
}

// The second group has one request and no price, so its cost must be spoken as unknown and not as
// $0, while its 30 tokens are spoken as usual.
TEST_F(UsageLabContentTest, BreakdownsScaleSpeakAndSizeTheirRows) {
    const std::vector<persistence::UsageAggregate> groups{
        figures(2, 0, 90, 10, 0.5, "openai/gpt-4o"), figures(1, 1, 30, 0, 0, "local")};
    EXPECT_EQ(usageLab::breakdownSentence(groups, Measure::tokens),
              QStringLiteral("openai/gpt-4o: 100 tokens, local: 30 tokens"));
    EXPECT_EQ(usageLab::breakdownSentence(groups, Measure::cost),
              QStringLiteral("openai/gpt-4o: $0.500, local: cost unknown"));
    const auto rows = usageLab::uniqueLabels(groups);
    // The top leaves 30 percent of room above the largest bar: 100 tokens give 130, and a cost of
    // 0.5 gives 0.65.
    EXPECT_DOUBLE_EQ(usageLab::breakdownScaleTop(rows, Measure::tokens), 130);
    EXPECT_DOUBLE_EQ(usageLab::breakdownScaleTop(rows, Measure::cost), 0.65);
    // With only zero values the top must still be above zero, or the scale would have no extent,
    // but so small that it is not a real figure. An empty list is a different case and scales as
    // if its largest value were 1, giving 1.3.
    const auto zero = usageLab::uniqueLabels({figures(1, 0, 0, 0, 0)});
    EXPECT_GT(usageLab::breakdownScaleTop(zero, Measure::tokens), 0);
    EXPECT_LT(usageLab::breakdownScaleTop(zero, Measure::tokens), 1e-300);
    EXPECT_DOUBLE_EQ(usageLab::breakdownScaleTop({}, Measure::tokens), 1.3);
    EXPECT_EQ(usageLab::breakdownHeight(3), 126);
    EXPECT_EQ(usageLab::breakdownDetail(Measure::cost), QStringLiteral("Known cost, US$"));
    // Eight models fit without a footer; the ninth is the first that is left out and so brings the
    // sentence.
    EXPECT_EQ(usageLab::modelsFooter(8), std::nullopt);
    EXPECT_EQ(usageLab::modelsFooter(9), QStringLiteral("The 8 most used of 9 models."));
}

// A row without a cost shows just its request count, with no separator left behind. A count of 1
// takes the singular.
TEST_F(UsageLabContentTest, BasisRowsReadTheirCountAndCost) {
    EXPECT_EQ(usageLab::basisValue({Basis::unavailable, 1, std::nullopt}),
              QStringLiteral("1 request"));
    EXPECT_EQ(usageLab::basisValue({Basis::estimatedFromUsage, 3, 0.25}),
              QStringLiteral("3 requests · $0.250"));
    EXPECT_EQ(usageLab::basisLabel(Basis::onDevice), QStringLiteral("On device, no charge"));
    EXPECT_EQ(usageLab::basisLabel(Basis::estimatedFromUsage),
              QStringLiteral("Estimated from reported tokens and dated prices"));
}

// One state is carried through the whole test, and the steps build on each other. The error set
// early is never cleared, which shows that a loaded reading takes precedence over it: first as
// empty, then as figures. Export needs a reading that has requests.
TEST_F(UsageLabContentTest, TheStateDecidesWhatShowsBelowThePicker) {
    UsageLabState state;
    EXPECT_EQ(usageLab::body(state), usageLab::UsageBody::loading);
    state.error = QStringLiteral("locked");
    EXPECT_EQ(usageLab::body(state), usageLab::UsageBody::errorOnly);
    EXPECT_FALSE(usageLab::canExport(state));
    state.loaded = UsageLabState::Loaded{};
    EXPECT_EQ(usageLab::body(state), usageLab::UsageBody::empty);
    EXPECT_FALSE(usageLab::canExport(state));
    state.loaded->total = figures(2, 2, 5, 5, 0);
    EXPECT_EQ(usageLab::body(state), usageLab::UsageBody::figures);
    EXPECT_TRUE(usageLab::canExport(state));
    EXPECT_FALSE(usageLab::showsCostNotice(state));
    // The notice needs both the cost measure and a reading with no priced request at all. With 2
    // of 2 unpriced it shows; once one of the two has a price it goes.
    state.measure = Measure::cost;
    EXPECT_TRUE(usageLab::showsCostNotice(state));
    state.loaded->total.unpricedRequests = 1;
    EXPECT_FALSE(usageLab::showsCostNotice(state));
}

} // namespace usageLabContentTests
} // namespace
} // namespace zorva::ui
