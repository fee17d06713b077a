#pragma once

// The usage page's two charts on the shared chart view: the stacked bars per day and a
// breakdown's horizontal bars with their values beside them. Each takes a new reading into the
// series and axes it already has.

#include "ZorvaUI/Lab/UsageLab/UsageLabState.hpp"
#include "ZorvaUI/Shared/ZorvaChart.hpp"

#include <QStringList>

#include <vector>

class QBarCategoryAxis;
class QBarSet;
class QCategoryAxis;
class QGraphicsSimpleTextItem;
class QHorizontalBarSeries;
class QStackedBarSeries;
class QValueAxis;

namespace zorva::ui {

// One bar per day of the day domain (empty days 0), the measure's series stacked; date marks
// every few days and the value marks as the page writes them.
class UsageDayChart final : public ZorvaChart {
    Q_OBJECT

public:
    UsageDayChart(const std::vector<persistence::UsageAggregate> &days,
                  UsageLabState::Measure measure, const UsageLabClock &clock,
                  QWidget *parent = nullptr);
    ~UsageDayChart() override;

    [[nodiscard]] UsageLabState::Measure measure() const noexcept { return m_measure; }
    // Another reading's days in the same bars: the date marks change only when the days do, the
    // value marks only when the scale does.
    void setDays(const std::vector<persistence::UsageAggregate> &days);

private:
    void scaleTo(double largest);

    UsageLabState::Measure m_measure;
    UsageLabClock m_clock;
    QStackedBarSeries *m_series;
    std::vector<QBarSet *> m_sets;
    QBarCategoryAxis *m_dayAxis;
    QCategoryAxis *m_dateMarks;
    QValueAxis *m_valueAxis;
    QCategoryAxis *m_valueMarks;
};

// One bar per row in order, its name before it and its display text at its end; the axes
// hidden. The names take the width the longest needs, up to 40% of the chart's, and only a name
// wider than that is elided; a name that shows less than the group's label has it as tooltip.
class UsageBreakdownChart final : public ZorvaChart {
    Q_OBJECT

public:
    UsageBreakdownChart(const std::vector<UsageLabState::BarRow> &rows,
                        UsageLabState::Measure measure, QWidget *parent = nullptr);
    ~UsageBreakdownChart() override;

    // Another reading's rows in the same bars, their labels and order as they come; false, and
    // nothing changed, when the number of rows differs.
    [[nodiscard]] bool setRows(const std::vector<UsageLabState::BarRow> &rows);

    // The names as drawn, the first row's first.
    [[nodiscard]] QStringList shownNames() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // The names' column for the current width: the chart's left margin and each name's text.
    void fitNames();
    void place();

    UsageLabState::Measure m_measure;
    QStringList m_labels;
    // The groups' labels as stored, which a row's label may shorten.
    QStringList m_fullLabels;
    QHorizontalBarSeries *m_series;
    QBarSet *m_set;
    QBarCategoryAxis *m_nameAxis;
    QValueAxis *m_valueAxis;
    std::vector<QGraphicsSimpleTextItem *> m_texts;
    // Bottom up, as the bars.
    std::vector<QGraphicsSimpleTextItem *> m_names;
};

} // namespace zorva::ui
