#pragma once

// What the usage page writes of its figures: the value texts of each measure, the totals'
// tiles and note, the charts' sentences, marks and sizes, the cost-basis rows. Pure functions
// of a state's parts, tested as tables.

#include "ZorvaUI/Lab/UsageLab/UsageLabState.hpp"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace zorva::ui::usageLab {

// Input plus output tokens, stopping at the 64-bit end.
[[nodiscard]] std::int64_t tokenSum(const persistence::UsageAggregate &group);
// No cost is known: every request lacks one (or the sum is not a usable amount).
[[nodiscard]] bool costMissing(const persistence::UsageAggregate &group);
// The group's figure in the measure, as a bar's length (0 for a missing cost).
[[nodiscard]] double value(const persistence::UsageAggregate &group, Measure measure);

// A mark of the day chart's value axis.
[[nodiscard]] QString axisLabel(double number, Measure measure);
// The text beside a bar.
[[nodiscard]] QString display(const persistence::UsageAggregate &group, Measure measure);
// What is spoken for a group.
[[nodiscard]] QString spoken(const persistence::UsageAggregate &group, Measure measure);

// The totals card's detail: "All time" or "Last 30 days".
[[nodiscard]] QString totalsDetail(Period period);
struct UsageTile {
    QString label;
    std::optional<QString> value;
    std::optional<QString> unit;
    QString symbol;
};
[[nodiscard]] std::vector<UsageTile> totalsTiles(const persistence::UsageAggregate &total);
// "2 of 5 requests have no known cost …" when a request lacks one.
[[nodiscard]] std::optional<QString> unpricedNote(const persistence::UsageAggregate &total);

[[nodiscard]] QString dayChartTitle(Measure measure);
[[nodiscard]] std::optional<QString> dayChartDetail(Measure measure);
// The day with the largest value in the measure, the earliest among equals.
[[nodiscard]] std::optional<persistence::UsageAggregate>
busiestDay(const std::vector<persistence::UsageAggregate> &days, Measure measure);
[[nodiscard]] QString dayChartSentence(const std::vector<persistence::UsageAggregate> &days,
                                       Measure measure);
// A date mark every this many days.
[[nodiscard]] std::int64_t dateMarkStride(std::int64_t span);

[[nodiscard]] QString breakdownDetail(Measure measure);
[[nodiscard]] QString breakdownSentence(const std::vector<persistence::UsageAggregate> &groups,
                                        Measure measure);
// The value scale's upper end: 1.3 times the largest value.
[[nodiscard]] double breakdownScaleTop(const std::vector<UsageLabState::BarRow> &rows,
                                       Measure measure);
// 38 points a row and 12.
[[nodiscard]] int breakdownHeight(std::size_t rows);
// "The 8 most used of 9 models." when models were left out.
[[nodiscard]] std::optional<QString> modelsFooter(std::size_t models);

[[nodiscard]] QString basisLabel(core::CostEstimate::Basis basis);
[[nodiscard]] QString basisValue(const UsageLabState::BasisRow &row);

// What the page shows below the period picker.
enum class UsageBody { loading, errorOnly, empty, figures };
[[nodiscard]] UsageBody body(const UsageLabState &state);
// The Export menu is enabled.
[[nodiscard]] bool canExport(const UsageLabState &state);
// The cost notice stands in for the chart and the breakdowns.
[[nodiscard]] bool showsCostNotice(const UsageLabState &state);

} // namespace zorva::ui::usageLab
