#include "ZorvaUI/Lab/UsageLab/UsageCharts.hpp"

#include "ZorvaCore/Support/GregorianCalendar.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Lab/UsageLab/UsageLabContent.hpp"
#include "ZorvaUI/Shared/ZorvaChart.hpp"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QGraphicsSimpleTextItem>
#include <QHorizontalBarSeries>
#include <QLegend>
#include <QLegendMarker>
#include <QPen>
#include <QSet>
#include <QStackedBarSeries>
#include <QValueAxis>

#include <cmath>
#include <memory>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;
using Measure = UsageLabState::Measure;

// The day chart's height, and the share of a slot a bar fills.
constexpr int usageDayChartHeight = 200;
constexpr double usageDayBarWidth = 0.7;
constexpr double usageBreakdownBarWidth = 0.6;
// Value marks of the day chart.
constexpr int usageValueMarks = 5;

// A category axis keys its marks by their labels: a repeated label gets invisible
// zero-width spaces to stay a mark of its own.
QString distinct(QString label, QSet<QString> &taken) {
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

void gridIn(QAbstractAxis &axis, design::ColorScheme scheme) {
    axis.setGridLineVisible(true);
    QPen pen(ZorvaColor::stroke.resolve(scheme));
    pen.setWidthF(1);
    axis.setGridLinePen(pen);
}

} // namespace

ZorvaChart *usageDayChart(const std::vector<persistence::UsageAggregate> &days, Measure measure,
                          const UsageLabClock &clock, QWidget *parent) {
    auto *view = new ZorvaChart(parent);
    view->setFixedHeight(usageDayChartHeight);
    QChart *chart = view->chart();
    // Room for the top value mark's label.
    chart->setMargins(QMargins(0, design::pixels(design::ZorvaSpace::sm), 0, 0));
    const core::TimeZone zone = clock.zone ? clock.zone() : core::TimeZone::current();
    const core::Date now = clock.now ? clock.now() : core::now();
    const auto plotted = usageLab::points(days, measure, zone);
    const auto domain = usageLab::dayDomain(plotted, now, zone);
    core::GregorianCalendar calendar(zone);
    const auto span = static_cast<qsizetype>(domain.span);

    const std::vector<QString> names =
        measure == Measure::cost
            ? std::vector<QString>{QStringLiteral("Cost")}
            : std::vector<QString>{QStringLiteral("Input"), QStringLiteral("Output")};
    auto *series = new QStackedBarSeries;
    std::vector<double> stacked(static_cast<std::size_t>(span), 0);
    std::vector<QBarSet *> sets;
    for (const QString &name : names) {
        QList<qreal> values(span, 0);
        for (const auto &point : plotted) {
            if (QString::fromStdString(point.series) != name || point.date < domain.lower ||
                point.date >= domain.upper) {
                continue;
            }
            const auto day = calendar.daysBetween(domain.lower, point.date);
            if (day >= 0 && day < span) {
                values[static_cast<qsizetype>(day)] += drawn(point.value);
                stacked[static_cast<std::size_t>(day)] += drawn(point.value);
            }
        }
        auto *set = new QBarSet(name);
        set->append(values);
        series->append(set);
        sets.push_back(set);
    }
    series->setBarWidth(usageDayBarWidth);
    chart->addSeries(series);

    // The days, one category each; their marks are the overlay's.
    QStringList categories;
    for (qsizetype i = 0; i < span; ++i) {
        const auto day = calendar.adding({.days = i}, domain.lower).value_or(domain.lower);
        categories.push_back(QString::fromStdString(calendar.format(day, "yyyy-MM-dd")));
    }
    auto *dayAxis = new QBarCategoryAxis;
    dayAxis->append(categories);
    dayAxis->setVisible(false);
    chart->addAxis(dayAxis, Qt::AlignBottom);
    series->attachAxis(dayAxis);

    auto *dateMarks = new QCategoryAxis;
    dateMarks->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    dateMarks->setRange(-0.5, static_cast<double>(span) - 0.5);
    QSet<QString> dateLabels;
    const std::int64_t stride = usageLab::dateMarkStride(domain.span);
    for (qsizetype i = 0; i < span; i += static_cast<qsizetype>(stride)) {
        const auto day = calendar.adding({.days = i}, domain.lower).value_or(domain.lower);
        dateMarks->append(
            distinct(QString::fromStdString(calendar.format(day, "MMM d")), dateLabels),
            static_cast<double>(i));
    }
    chart->addAxis(dateMarks, Qt::AlignBottom);
    series->attachAxis(dateMarks);

    double largest = 0;
    for (const double total : stacked) {
        largest = std::max(largest, total);
    }
    auto *valueAxis = new QValueAxis;
    valueAxis->setRange(0, largest > 0 ? largest : 1);
    valueAxis->setTickCount(usageValueMarks);
    valueAxis->applyNiceNumbers();
    valueAxis->setVisible(false);
    chart->addAxis(valueAxis, Qt::AlignLeft);
    series->attachAxis(valueAxis);
    auto *valueMarks = new QCategoryAxis;
    valueMarks->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    valueMarks->setRange(valueAxis->min(), valueAxis->max());
    QSet<QString> valueLabels;
    const int marks = valueAxis->tickCount();
    for (int i = 0; i < marks; ++i) {
        const double mark =
            valueAxis->min() + (valueAxis->max() - valueAxis->min()) * i / std::max(marks - 1, 1);
        valueMarks->append(distinct(usageLab::axisLabel(mark, measure), valueLabels), mark);
    }
    chart->addAxis(valueMarks, Qt::AlignLeft);
    series->attachAxis(valueMarks);

    const bool legend = measure == Measure::tokens;
    chart->legend()->setVisible(legend);
    chart->legend()->setAlignment(Qt::AlignBottom);
    view->setRestyle([=](design::ColorScheme scheme) {
        const std::vector<design::DynamicColor> colors =
            measure == Measure::cost
                ? std::vector<design::DynamicColor>{ZorvaColor::violet}
                : std::vector<design::DynamicColor>{ZorvaColor::indigo, ZorvaColor::cyan};
        for (std::size_t i = 0; i < sets.size(); ++i) {
            const QColor color = colors[i].resolve(scheme);
            sets[i]->setColor(color);
            sets[i]->setBorderColor(color);
        }
        for (QAbstractAxis *axis :
             {static_cast<QAbstractAxis *>(dateMarks), static_cast<QAbstractAxis *>(valueMarks)}) {
            ZorvaChart::styleAxis(*axis, ZorvaFont::micro(), ZorvaColor::textTertiary, scheme);
            gridIn(*axis, scheme);
        }
        if (legend) {
            chart->legend()->setFont(ZorvaFont::micro());
            chart->legend()->setLabelColor(ZorvaColor::textSecondary.resolve(scheme));
        }
    });
    view->setAccessibility(usageLab::dayChartTitle(measure),
                           usageLab::dayChartSentence(days, measure));
    view->setObjectName(QStringLiteral("usage-day-chart"));
    return view;
}

ZorvaChart *usageBreakdownChart(const std::vector<UsageLabState::BarRow> &rows, Measure measure,
                                QWidget *parent) {
    auto *view = new ZorvaChart(parent);
    view->setFixedHeight(usageLab::breakdownHeight(rows.size()));
    QChart *chart = view->chart();
    auto *series = new QHorizontalBarSeries;
    auto *set = new QBarSet(usageLab::breakdownDetail(measure));
    QStringList names;
    // The first row on top: categories run upwards.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        set->append(drawn(usageLab::value(row->group, measure)));
        names.push_back(row->label);
    }
    series->append(set);
    series->setBarWidth(usageBreakdownBarWidth);
    chart->addSeries(series);
    auto *nameAxis = new QBarCategoryAxis;
    QSet<QString> taken;
    QStringList distinctNames;
    for (const QString &name : names) {
        distinctNames.push_back(distinct(name, taken));
    }
    nameAxis->append(distinctNames);
    chart->addAxis(nameAxis, Qt::AlignLeft);
    series->attachAxis(nameAxis);
    auto *valueAxis = new QValueAxis;
    valueAxis->setRange(0, usageLab::breakdownScaleTop(rows, measure));
    valueAxis->setVisible(false);
    chart->addAxis(valueAxis, Qt::AlignBottom);
    series->attachAxis(valueAxis);

    std::vector<QGraphicsSimpleTextItem *> texts;
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        texts.push_back(new QGraphicsSimpleTextItem(usageLab::display(row->group, measure), chart));
    }
    const auto place = [chart, series, set, texts] {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const auto index = static_cast<qsizetype>(i);
            const QPointF end =
                chart->mapToPosition(QPointF(set->at(index), static_cast<double>(i)), series);
            QGraphicsSimpleTextItem *text = texts[i];
            text->setPos(end.x() + design::ZorvaSpace::xs,
                         end.y() - text->boundingRect().height() / 2);
        }
    };
    QObject::connect(chart, &QChart::plotAreaChanged, view, place);
    view->setRestyle([=](design::ColorScheme scheme) {
        const QColor color =
            (measure == Measure::cost ? ZorvaColor::violet : ZorvaColor::indigo).resolve(scheme);
        set->setColor(color);
        set->setBorderColor(color);
        ZorvaChart::styleAxis(*nameAxis, ZorvaFont::caption(), ZorvaColor::textPrimary, scheme);
        for (QGraphicsSimpleTextItem *text : texts) {
            ZorvaChart::styleText(*text, ZorvaFont::micro(), ZorvaColor::textSecondary, scheme);
        }
        place();
    });
    return view;
}

} // namespace zorva::ui
