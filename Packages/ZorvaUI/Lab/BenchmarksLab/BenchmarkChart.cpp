#include "ZorvaUI/Lab/BenchmarksLab/BenchmarkChart.hpp"

#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Shared/ZorvaChart.hpp"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QGraphicsSimpleTextItem>
#include <QHorizontalStackedBarSeries>
#include <QLegend>
#include <QStringList>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <utility>

namespace zorva::ui {
namespace {

constexpr double annotationGap = design::ZorvaSpace::xs;
// The names take at most this share of the chart's width; the bars keep the rest.
constexpr double nameShare = 0.4;

} // namespace

BenchmarkChartCard::BenchmarkChartCard(QWidget *parent)
    : design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg, std::nullopt, parent)
    , m_chart(new ZorvaChart(this)) {
    setObjectName(QStringLiteral("benchmark-chart-card"));
    content()->setAlignment(Qt::Alignment());
    content()->setSpacing(design::pixels(design::ZorvaSpace::md));
    addContent(new design::SectionTitle(QStringLiteral("Decode speed"),
                                        QStringLiteral("Tokens per second, newest first"), this));
    m_chart->setObjectName(QStringLiteral("benchmark-chart"));
    addContent(m_chart);
    connect(m_chart->chart(), &QChart::plotAreaChanged, this, [this] { placeAnnotations(); });
    m_chart->setRestyle([this](design::ColorScheme scheme) { restyle(scheme); });
}

void BenchmarkChartCard::setBars(std::vector<BenchmarkBar> bars) {
    if (bars == m_bars && !m_annotations.empty()) {
        return;
    }
    m_bars = std::move(bars);
    QChart *chart = m_chart->chart();
    chart->removeAllSeries();
    for (QAbstractAxis *axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    for (auto *item : m_annotations) {
        delete item;
    }
    m_annotations.clear();
    for (auto *item : m_names) {
        delete item;
    }
    m_names.clear();

    // Two stacked sets, one per kind, each bar in one of them: Qt 6.4 draws neither reversed
    // bar axes nor selected bars in their own colour. Listed oldest first, so the newest run
    // is on top.
    auto *warm = new QBarSet(QStringLiteral("Warm"));
    auto *cold = new QBarSet(QStringLiteral("Cold"));
    QStringList labels;
    for (auto bar = m_bars.rbegin(); bar != m_bars.rend(); ++bar) {
        const bool isCold = bar->kind == QStringLiteral("Cold");
        warm->append(isCold ? 0.0 : bar->value);
        cold->append(isCold ? bar->value : 0.0);
        labels.push_back(bar->label);
    }
    auto *series = new QHorizontalStackedBarSeries;
    series->append(warm);
    series->append(cold);
    series->setBarWidth(0.6);
    chart->addSeries(series);

    // The axis places the rows; the names are drawn before the bars, as wide as they need, and
    // the legend tells the kinds apart.
    auto *runs = new QBarCategoryAxis;
    runs->append(labels);
    runs->setVisible(false);
    chart->addAxis(runs, Qt::AlignLeft);
    series->attachAxis(runs);
    auto *speed = new QValueAxis;
    speed->setRange(0, benchmarkChartUpperBound(m_bars));
    speed->setVisible(false);
    chart->addAxis(speed, Qt::AlignBottom);
    series->attachAxis(speed);

    for (const auto &bar : m_bars) {
        auto *item = new QGraphicsSimpleTextItem(benchmarkBarValue(bar.value), chart);
        item->setZValue(1000);
        m_annotations.push_back(item);
        m_names.push_back(new QGraphicsSimpleTextItem(chart));
    }
    chart->legend()->setVisible(true);
    chart->legend()->setAlignment(Qt::AlignBottom);
    m_chart->setFixedHeight(barHeight * static_cast<int>(m_bars.size()) + extraHeight);
    m_chart->setAccessibility(benchmarkChartName(), benchmarkChartDescription(m_bars));
    m_chart->restyle();
    placeAnnotations();
}

std::vector<QString> BenchmarkChartCard::annotations() const {
    std::vector<QString> texts;
    texts.reserve(m_annotations.size());
    for (const auto *item : m_annotations) {
        texts.push_back(item->text());
    }
    return texts;
}

void BenchmarkChartCard::restyle(design::ColorScheme scheme) {
    QChart *chart = m_chart->chart();
    for (QAbstractSeries *series : chart->series()) {
        for (QBarSet *set : static_cast<QHorizontalStackedBarSeries *>(series)->barSets()) {
            const QColor color =
                (set->label() == QStringLiteral("Cold") ? design::ZorvaColor::cyan
                                                        : design::ZorvaColor::warning)
                    .resolve(scheme);
            set->setColor(color);
            set->setBorderColor(color);
        }
    }
    for (auto *item : m_names) {
        ZorvaChart::styleText(*item, design::ZorvaFont::caption(), design::ZorvaColor::textPrimary,
                              scheme);
    }
    for (auto *item : m_annotations) {
        ZorvaChart::styleText(*item, design::ZorvaFont::micro(), design::ZorvaColor::textSecondary,
                              scheme);
    }
    chart->legend()->setFont(design::ZorvaFont::micro());
    chart->legend()->setLabelColor(design::ZorvaColor::textSecondary.resolve(scheme));
    placeAnnotations();
}

// The names before the bars, each value beside its bar's end, centred on the bar; the plot area
// moves when the names' width does.
void BenchmarkChartCard::placeAnnotations() {
    QChart *chart = m_chart->chart();
    const auto series = chart->series();
    if (series.isEmpty() || m_bars.empty()) {
        return;
    }
    std::vector<ZorvaChart::RowName> names;
    names.reserve(m_bars.size());
    for (const auto &bar : m_bars) {
        names.push_back({bar.label, bar.label});
    }
    // Fitting may move the plot area, which places everything again.
    m_chart->fitRowNames(m_names, names, design::ZorvaFont::caption(), nameShare);
    // The value's end from the chart's mapping; the row from the plot area, newest on top (the
    // series lists the bars oldest first).
    const QRectF plot = chart->plotArea();
    const double rowHeight = plot.height() / static_cast<double>(m_bars.size());
    const double nameEnd = plot.left() - design::pixels(design::ZorvaSpace::sm);
    for (std::size_t i = 0; i < m_annotations.size() && i < m_bars.size(); ++i) {
        const QPointF end = chart->mapToPosition(QPointF(m_bars[i].value, 0), series.front());
        const double middle = plot.top() + (static_cast<double>(i) + 0.5) * rowHeight;
        auto *item = m_annotations[i];
        const QRectF box = item->boundingRect();
        item->setPos(end.x() + annotationGap, middle - box.height() / 2);
        auto *name = m_names[i];
        const QRectF bounds = name->boundingRect();
        name->setPos(nameEnd - bounds.width(), middle - bounds.height() / 2);
    }
}

} // namespace zorva::ui
