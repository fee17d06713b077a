#pragma once

// The usage page's two charts on the shared chart view: the stacked bars per day and a
// breakdown's horizontal bars with their values beside them.

#include "ZorvaUI/Lab/UsageLab/UsageLabState.hpp"

#include <vector>

class QWidget;

namespace zorva::ui {

class ZorvaChart;

// One bar per day of the day domain (empty days 0), the measure's series stacked; date marks
// every few days and the value marks as the page writes them.
[[nodiscard]] ZorvaChart *usageDayChart(const std::vector<persistence::UsageAggregate> &days,
                                        UsageLabState::Measure measure, const UsageLabClock &clock,
                                        QWidget *parent);
// One bar per row in order, its display text at its end; the value axis hidden.
[[nodiscard]] ZorvaChart *usageBreakdownChart(const std::vector<UsageLabState::BarRow> &rows,
                                              UsageLabState::Measure measure, QWidget *parent);

} // namespace zorva::ui
