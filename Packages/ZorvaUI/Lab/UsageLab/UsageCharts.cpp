/*
 * Draws usage aggregates as two Qt charts, stacked bars per day and horizontal bars per breakdown
 * row. The free helpers turn the aggregates into plain figures (bar lengths, categories, marks, a
 * scale); the constructors build series and axes from these, and setDays and setRows later put new
 * figures into the same objects, changing what differs. In the day chart hidden axes place the
 * bars while category axes with the same ranges show the labels, so each pair has to be updated
 * together. The breakdown writes its texts as items in the chart's scene and places them again
 * after a change of layout, names or values.
 */
#include "ZorvaUI/Lab/UsageLab/UsageCharts.hpp"

#include "ZorvaCore/Support/GregorianCalendar.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Lab/UsageLab/UsageLabContent.hpp"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QFontMetricsF>
#include <QGraphicsSimpleTextItem>
#include <QHorizontalBarSeries>
#include <QLegend>
#include <QLegendMarker>
#include <QPen>
#include <QSet>
#include <QStackedBarSeries>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <utility>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;
using Measure = UsageLabState::Measure;

// The day chart's height, and the share of a slot a bar fills.
constexpr int usageDayChartHeight = 200;
constexpr double usageDayBarWidth = 0.7;
constexpr double usageBreakdownBarWidth = 0.6;
// A breakdown's names take at most this share of its width; the bars keep the rest.
constexpr double usageNameShare = 0.4;
// Value marks of the day chart.
constexpr int usageValueMarks = 5;

// A category axis keys its marks by their labels: a repeated label gets invisible
// zero-width spaces to stay a mark of its own.
QString distinct(QString label, QSet<QString> &taken) {
    // The loop runs until the text is unused: a second "0" gets one zero-width space, a third gets
    // two.
    while (taken.contains(label)) {
        label += QChar(0x200B);
    }
    taken.insert(label);
    return label;
}

// A plotted length: what is not a finite positive figure draws nothing.
double drawn(double value) {
    return std::isfinite(value) && value > 0 ? value : 0;
}

// The breakdown's value scale where Qt Charts can map it. Over rows that are all 0 the page's
// top is 1.3 times the smallest positive number, too narrow a range for the chart's mapping:
// every row would land on one line, names and annotations over each other. Every bar is 0 long
// then, as it is on the empty card's scale of 0 to 1.3.
double breakdownAxisTop(const std::vector<UsageLabState::BarRow> &rows, Measure measure) {
    constexpr double emptyTop = 1.3;
    // Over rows that are all 0 the page's top is about 2.9e-308, far under the limit, so 1.3 is
    // taken. A longest row of 200 tokens gives 260, which stays as it is.
    const double top = usageLab::breakdownScaleTop(rows, measure);
    return top > 1e-12 ? top : emptyTop;
}

// The pen holds a colour resolved for one scheme, so this has to run again whenever the scheme
// changes.
void gridIn(QAbstractAxis &axis, design::ColorScheme scheme) {
    axis.setGridLineVisible(true);
    QPen pen(ZorvaColor::stroke.resolve(scheme));
    pen.setWidthF(1);
    axis.setGridLinePen(pen);
}

using BarRow = UsageLabState::BarRow;

// The names serve as keys too: dayFigures keeps only points whose series equals one of them. Their
// order is the stacking order and the order of the colours in the day chart's restyling.
std::vector<QString> seriesNames(Measure measure) {
    if (measure == Measure::cost) {
        return {QStringLiteral("Cost")};
    }
    return {QStringLiteral("Input"), QStringLiteral("Output")};
}

// What a day chart draws of its days.
struct DayFigures {
    // One list per series, a value a day.
    std::vector<QList<qreal>> values;
    // The days' keys, one category each.
    QStringList categories;
    // The date marks: their labels and the day each stands on.
    std::vector<std::pair<QString, double>> dateMarks;
    // The number of days in the domain, and the length of each list in `values` and of
    // `categories`.
    qsizetype span = 0;
    // The highest stack.
    double largest = 0;
};

// Spreads the points over the days of the domain, so that a day without usage still has a 0 in
// each series. The constructor and setDays both go through here, which keeps a fresh chart and an
// updated one alike.
DayFigures dayFigures(const std::vector<persistence::UsageAggregate> &days, Measure measure,
                      const UsageLabClock &clock) {
    // A clock function that is not set falls back to the current zone or time. Zone and time are
    // read once, so that points, domain and calendar share the same day borders.
    const core::TimeZone zone = clock.zone ? clock.zone() : core::TimeZone::current();
    const core::Date now = clock.now ? clock.now() : core::now();
    const auto plotted = usageLab::points(days, measure, zone);
    const auto domain = usageLab::dayDomain(plotted, now, zone);
    core::GregorianCalendar calendar(zone);
    DayFigures figures;
    figures.span = static_cast<qsizetype>(domain.span);
    const qsizetype span = figures.span;

    // The sum over all series per day. With 300 input and 50 output tokens the stack is 350 high,
    // and the value axis has to reach that, not just 300.
    std::vector<double> stacked(static_cast<std::size_t>(span), 0);
    for (const QString &name : seriesNames(measure)) {
        QList<qreal> values(span, 0);
        for (const auto &point : plotted) {
            // The domain is half open: a point at `lower` counts, one at `upper` does not.
            if (QString::fromStdString(point.series) != name || point.date < domain.lower ||
                point.date >= domain.upper) {
                continue;
            }
            const auto day = calendar.daysBetween(domain.lower, point.date);
            // The day number indexes both lists, so it is checked itself and not inferred from the
            // date test above.
            if (day >= 0 && day < span) {
                // Adds instead of assigning, since several points of a series may fall on one day.
                values[static_cast<qsizetype>(day)] += drawn(point.value);
                stacked[static_cast<std::size_t>(day)] += drawn(point.value);
            }
        }
        figures.values.push_back(std::move(values));
    }
    // The category keys carry the year, so the same day of two years stays two categories. A date
    // that cannot be computed falls back to the first day.
    for (qsizetype i = 0; i < span; ++i) {
        const auto day = calendar.adding({.days = i}, domain.lower).value_or(domain.lower);
        figures.categories.push_back(QString::fromStdString(calendar.format(day, "yyyy-MM-dd")));
    }
    QSet<QString> dateLabels;
    // The stride is at least 1, which the loop needs to end. A span of 30 days gives 6 and marks
    // on days 0, 6, 12, 18 and 24; a span of 7 gives 1 and a mark on each day.
    const std::int64_t stride = usageLab::dateMarkStride(domain.span);
    for (qsizetype i = 0; i < span; i += static_cast<qsizetype>(stride)) {
        const auto day = calendar.adding({.days = i}, domain.lower).value_or(domain.lower);
        figures.dateMarks.emplace_back(
            distinct(QString::fromStdString(calendar.format(day, "MMM d")), dateLabels),
            static_cast<double>(i));
    }
    for (const double total : stacked) {
        figures.largest = std::max(figures.largest, total);
    }
    return figures;
}

// The marks a category axis holds, in order, with their values.
std::vector<std::pair<QString, double>> marksOf(QCategoryAxis &axis) {
    std::vector<std::pair<QString, double>> marks;
    for (const QString &label : axis.categoriesLabels()) {
        // With labels placed on values, a category's end value is where its mark stands.
        marks.emplace_back(label, axis.endValue(label));
    }
    return marks;
}

// Sets a category axis's marks and range, unless it holds them already.
void mark(QCategoryAxis &axis, const std::vector<std::pair<QString, double>> &marks, double min,
          double max) {
    // The exact comparison suffices: equal figures go through the same arithmetic and give equal
    // numbers, so an unchanged axis is left alone.
    if (axis.min() != min || axis.max() != max) {
        axis.setRange(min, max);
    }
    if (marksOf(axis) == marks) {
        return;
    }
    // All old marks go before the first new one is added, because the axis refuses a label it
    // already holds and an end value not above the last one. For the same reason `marks` has to be
    // in ascending order. The loop walks a copy of the labels, so removing is no problem.
    for (const QString &label : axis.categoriesLabels()) {
        axis.remove(label);
    }
    for (const auto &[label, value] : marks) {
        axis.append(label, value);
    }
}

// A bar set's values, changing only those that differ.
void fill(QBarSet &set, const QList<qreal> &values) {
    // With another number of days the old positions mean other days, so the whole list is
    // exchanged.
    if (set.count() != values.size()) {
        set.remove(0, set.count());
        set.append(values);
        return;
    }
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (set.at(i) != values[i]) {
            set.replace(i, values[i]);
        }
    }
}

// The ends of a value axis and the number of its marks, both ends included.
struct Scale {
    double min = 0;
    double max = 1;
    int ticks = usageValueMarks;
};

// The value axis's nice range and marks over 0 to the largest stack.
Scale niceScale(double largest) {
    // The rounding happens on an axis of its own, so the drawn one gets only the final range. It
    // may also change the tick count; starting from the same count each time makes the result
    // depend on `largest` alone, not on earlier readings.
    QValueAxis scratch;
    // Without any usage the range is 0 to 1, as a range of no length could not be divided into
    // marks.
    scratch.setRange(0, largest > 0 ? largest : 1);
    scratch.setTickCount(usageValueMarks);
    scratch.applyNiceNumbers();
    return {scratch.min(), scratch.max(), scratch.tickCount()};
}

std::vector<std::pair<QString, double>> valueMarks(const Scale &scale, Measure measure) {
    std::vector<std::pair<QString, double>> marks;
    QSet<QString> labels;
    for (int i = 0; i < scale.ticks; ++i) {
        // Evenly spaced with both ends marked: 0 to 100 with 5 ticks gives 0, 25, 50, 75 and 100.
        // The lower bound of 1 avoids a division by zero for a single tick.
        const double mark = scale.min + (scale.max - scale.min) * i / std::max(scale.ticks - 1, 1);
        // Token labels drop the fraction, so on a scale of 0 to 1 the marks 0 and 0.5 have the
        // same text and need to be told apart.
        marks.emplace_back(distinct(usageLab::axisLabel(mark, measure), labels), mark);
    }
    return marks;
}

// A breakdown's categories, bottom up, each label a mark of its own.
QStringList categoryNames(const std::vector<BarRow> &rows) {
    QSet<QString> taken;
    QStringList names;
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        names.push_back(distinct(row->label, taken));
    }
    return names;
}

} // namespace

// Series and axes are added to the chart before they are attached to each other, as Qt Charts
// requires. The chart then owns them and the series owns its bar sets; the members are plain
// pointers for later updates.
UsageDayChart::UsageDayChart(const std::vector<persistence::UsageAggregate> &days, Measure measure,
                             const UsageLabClock &clock, QWidget *parent)
    : ZorvaChart(parent)
    , m_measure(measure)
    , m_clock(clock)
    , m_series(new QStackedBarSeries)
    , m_dayAxis(new QBarCategoryAxis)
    , m_dateMarks(new QCategoryAxis)
    , m_valueAxis(new QValueAxis)
    , m_valueMarks(new QCategoryAxis) {
    setFixedHeight(usageDayChartHeight);
    QChart *chart = this->chart();
    // Room for the top value mark's label.
    chart->setMargins(QMargins(0, design::pixels(design::ZorvaSpace::sm), 0, 0));
    const DayFigures figures = dayFigures(days, measure, m_clock);
    const std::vector<QString> names = seriesNames(measure);
    // m_sets keeps the order of seriesNames, so index i means the same series in the figures, the
    // sets and the colours.
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto *set = new QBarSet(names[i]);
        set->append(figures.values[i]);
        m_series->append(set);
        m_sets.push_back(set);
    }
    m_series->setBarWidth(usageDayBarWidth);
    chart->addSeries(m_series);

    // The days, one category each; their marks are the overlay's.
    m_dayAxis->append(figures.categories);
    // Hidden, the axis still gives each bar its slot.
    m_dayAxis->setVisible(false);
    chart->addAxis(m_dayAxis, Qt::AlignBottom);
    m_series->attachAxis(m_dayAxis);

    m_dateMarks->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    // Bar i is centred on i and its slot reaches half a unit to both sides. Seven days therefore
    // need -0.5 to 6.5, or the date marks would not stand under their bars.
    mark(*m_dateMarks, figures.dateMarks, -0.5, static_cast<double>(figures.span) - 0.5);
    chart->addAxis(m_dateMarks, Qt::AlignBottom);
    m_series->attachAxis(m_dateMarks);

    const Scale scale = niceScale(figures.largest);
    m_valueAxis->setRange(scale.min, scale.max);
    m_valueAxis->setTickCount(scale.ticks);
    m_valueAxis->setVisible(false);
    chart->addAxis(m_valueAxis, Qt::AlignLeft);
    m_series->attachAxis(m_valueAxis);
    m_valueMarks->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    // Takes the same scale as the hidden value axis; with another one the labels would not tell
    // the bars' true height.
    mark(*m_valueMarks, valueMarks(scale, measure), scale.min, scale.max);
    chart->addAxis(m_valueMarks, Qt::AlignLeft);
    m_series->attachAxis(m_valueMarks);

    // Cost has a single series, which the chart's title already names.
    const bool legend = measure == Measure::tokens;
    chart->legend()->setVisible(legend);
    chart->legend()->setAlignment(Qt::AlignBottom);
    setRestyle([this, chart, legend](design::ColorScheme scheme) {
        const std::vector<design::DynamicColor> colors =
            m_measure == Measure::cost
                ? std::vector<design::DynamicColor>{ZorvaColor::violet}
                : std::vector<design::DynamicColor>{ZorvaColor::indigo, ZorvaColor::cyan};
        // Colours go by index: Input is indigo, Output cyan. Another name in seriesNames needs
        // another colour here, or the index runs past the list.
        for (std::size_t i = 0; i < m_sets.size(); ++i) {
            const QColor color = colors[i].resolve(scheme);
            m_sets[i]->setColor(color);
            m_sets[i]->setBorderColor(color);
        }
        for (QAbstractAxis *axis : {static_cast<QAbstractAxis *>(m_dateMarks),
                                    static_cast<QAbstractAxis *>(m_valueMarks)}) {
            ZorvaChart::styleAxis(*axis, ZorvaFont::micro(), ZorvaColor::textTertiary, scheme);
            gridIn(*axis, scheme);
        }
        if (legend) {
            chart->legend()->setFont(ZorvaFont::micro());
            chart->legend()->setLabelColor(ZorvaColor::textSecondary.resolve(scheme));
        }
    });
    setAccessibility(usageLab::dayChartTitle(measure), usageLab::dayChartSentence(days, measure));
    setObjectName(QStringLiteral("usage-day-chart"));
}

UsageDayChart::~UsageDayChart() = default;

// The measure and the clock stay those of the constructor, but the clock is read anew, so the
// domain can move on even when `days` is the same.
void UsageDayChart::setDays(const std::vector<persistence::UsageAggregate> &days) {
    const DayFigures figures = dayFigures(days, m_measure, m_clock);
    if (m_dayAxis->categories() != figures.categories) {
        m_dayAxis->setCategories(figures.categories);
    }
    mark(*m_dateMarks, figures.dateMarks, -0.5, static_cast<double>(figures.span) - 0.5);
    for (std::size_t i = 0; i < m_sets.size(); ++i) {
        fill(*m_sets[i], figures.values[i]);
    }
    // The scale is worked out once and goes to the hidden axis and the visible marks alike, which
    // keeps the two in step.
    const Scale scale = niceScale(figures.largest);
    if (m_valueAxis->min() != scale.min || m_valueAxis->max() != scale.max) {
        m_valueAxis->setRange(scale.min, scale.max);
    }
    if (m_valueAxis->tickCount() != scale.ticks) {
        m_valueAxis->setTickCount(scale.ticks);
    }
    mark(*m_valueMarks, valueMarks(scale, m_measure), scale.min, scale.max);
    setAccessibility(usageLab::dayChartTitle(m_measure),
                     usageLab::dayChartSentence(days, m_measure));
}

// Everything that belongs to a bar runs bottom up, while the label lists run top down. For rows A,
// B, C the set, the categories, m_texts and m_names hold C, B, A; m_labels and m_fullLabels hold
// A, B, C.
UsageBreakdownChart::UsageBreakdownChart(const std::vector<BarRow> &rows, Measure measure,
                                         QWidget *parent)
    : ZorvaChart(parent)
    , m_measure(measure)
    , m_series(new QHorizontalBarSeries)
    , m_set(new QBarSet(usageLab::breakdownDetail(measure)))
    , m_nameAxis(new QBarCategoryAxis)
    , m_valueAxis(new QValueAxis) {
    // The height follows from the number of rows and is set only here, one reason why setRows
    // takes no other number.
    setFixedHeight(usageLab::breakdownHeight(rows.size()));
    QChart *chart = this->chart();
    // The first row on top: categories run upwards.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        m_set->append(drawn(usageLab::value(row->group, measure)));
    }
    for (const BarRow &row : rows) {
        m_labels.push_back(row.label);
        m_fullLabels.push_back(QString::fromStdString(row.group.label));
    }
    m_series->append(m_set);
    m_series->setBarWidth(usageBreakdownBarWidth);
    chart->addSeries(m_series);
    // The axis places the rows; the names are drawn beside the bars, as wide as they need.
    m_nameAxis->append(categoryNames(rows));
    m_nameAxis->setVisible(false);
    chart->addAxis(m_nameAxis, Qt::AlignLeft);
    m_series->attachAxis(m_nameAxis);
    m_valueAxis->setRange(0, breakdownAxisTop(rows, measure));
    m_valueAxis->setVisible(false);
    chart->addAxis(m_valueAxis, Qt::AlignBottom);
    m_series->attachAxis(m_valueAxis);

    // The items are children of the chart, which deletes them. The names start without text;
    // fitNames fills them in.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        m_texts.push_back(
            new QGraphicsSimpleTextItem(usageLab::display(row->group, measure), chart));
        m_names.push_back(new QGraphicsSimpleTextItem(chart));
    }
    // The positions come from the plot area, which the chart changes in its own layout, also
    // without a resize of this widget.
    QObject::connect(chart, &QChart::plotAreaChanged, this, [this] { place(); });
    setRestyle([this](design::ColorScheme scheme) {
        const QColor color =
            (m_measure == Measure::cost ? ZorvaColor::violet : ZorvaColor::indigo).resolve(scheme);
        m_set->setColor(color);
        m_set->setBorderColor(color);
        for (QGraphicsSimpleTextItem *name : m_names) {
            ZorvaChart::styleText(*name, ZorvaFont::caption(), ZorvaColor::textPrimary, scheme);
        }
        for (QGraphicsSimpleTextItem *text : m_texts) {
            ZorvaChart::styleText(*text, ZorvaFont::micro(), ZorvaColor::textSecondary, scheme);
        }
        // Comes after the fonts, since the texts' widths and heights depend on them.
        fitNames();
    });
}

UsageBreakdownChart::~UsageBreakdownChart() = default;

// Bars, text items and height are made for a fixed number of rows, so the number is checked before
// anything is touched.
bool UsageBreakdownChart::setRows(const std::vector<BarRow> &rows) {
    if (rows.size() != m_texts.size()) {
        return false;
    }
    // Giving only the start of m_labels is enough, as the sizes were found equal above.
    if (!std::equal(rows.begin(), rows.end(), m_labels.begin(),
                    [](const BarRow &row, const QString &label) { return row.label == label; })) {
        m_nameAxis->setCategories(categoryNames(rows));
        m_labels.clear();
        m_fullLabels.clear();
        for (const BarRow &row : rows) {
            m_labels.push_back(row.label);
            m_fullLabels.push_back(QString::fromStdString(row.group.label));
        }
        fitNames();
    }
    // Counts in bar order while the rows are walked from the last to the first, so index 0 is the
    // bottom bar.
    qsizetype index = 0;
    for (auto row = rows.rbegin(); row != rows.rend(); ++row, ++index) {
        const double length = drawn(usageLab::value(row->group, m_measure));
        if (m_set->at(index) != length) {
            m_set->replace(index, length);
        }
        QGraphicsSimpleTextItem *text = m_texts[static_cast<std::size_t>(index)];
        const QString shown = usageLab::display(row->group, m_measure);
        if (text->text() != shown) {
            text->setText(shown);
        }
    }
    const double top = breakdownAxisTop(rows, m_measure);
    if (m_valueAxis->max() != top) {
        m_valueAxis->setRange(0, top);
    }
    // Has to come last: a text's place depends on its bar's length, the axis's top and its own
    // size, all of which may have changed above. It also runs when just the top has moved, as that
    // shifts every bar's end.
    place();
    return true;
}

// Reads the items' current text, so a shortened name is returned as shortened, and turns the order
// back to top down.
QStringList UsageBreakdownChart::shownNames() const {
    QStringList names;
    for (auto name = m_names.rbegin(); name != m_names.rend(); ++name) {
        names.push_back((*name)->text());
    }
    return names;
}

// The names' share is taken of the width, so they are fitted again after the base class has
// handled the new size.
void UsageBreakdownChart::resizeEvent(QResizeEvent *event) {
    ZorvaChart::resizeEvent(event);
    fitNames();
}

void UsageBreakdownChart::fitNames() {
    // The items run bottom up, the labels top down.
    std::vector<RowName> names;
    names.reserve(m_names.size());
    for (std::size_t i = 0; i < m_names.size(); ++i) {
        // Mirrors the index: with 3 rows, item 0 at the bottom belongs to row 2.
        const auto row = m_labels.size() - 1 - static_cast<qsizetype>(i);
        names.push_back({m_labels[row], m_fullLabels[row]});
    }
    fitRowNames(m_names, names, ZorvaFont::caption(), usageNameShare);
    place();
}

// Moves the items only; their texts and fonts have to be set before, because the offsets use their
// measured size.
void UsageBreakdownChart::place() {
    // The right edge of all names. With an edge at 112, a name 40 wide starts at 72 and one 100
    // wide at 12.
    const double left = chart()->plotArea().left() - design::pixels(design::ZorvaSpace::sm);
    for (std::size_t i = 0; i < m_texts.size(); ++i) {
        const auto index = static_cast<qsizetype>(i);
        // On the category axis row i lies at i, so this is the middle of the bar's tip. Half of a
        // text's height is taken off below to centre it on the bar.
        const QPointF end =
            chart()->mapToPosition(QPointF(m_set->at(index), static_cast<double>(i)), m_series);
        QGraphicsSimpleTextItem *text = m_texts[i];
        text->setPos(end.x() + design::ZorvaSpace::xs, end.y() - text->boundingRect().height() / 2);
        QGraphicsSimpleTextItem *name = m_names[i];
        const QRectF bounds = name->boundingRect();
        name->setPos(left - bounds.width(), end.y() - bounds.height() / 2);
    }
}

} // namespace zorva::ui
