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
#include <QHorizontalBarSeries>
#include <QStringList>
#include <QVBoxLayout>
#include <QValueAxis>

#include <utility>

namespace zorva::ui {
namespace {

constexpr double annotationGap = 4;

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

    auto *set = new QBarSet(QStringLiteral("Tokens per second"));
    QStringList labels;
    for (std::size_t i = 0; i < m_bars.size(); ++i) {
        set->append(m_bars[i].value);
        labels.push_back(m_bars[i].label);
    }
    // Cold bars are told apart by the selection colour.
    for (std::size_t i = 0; i < m_bars.size(); ++i) {
        if (m_bars[i].kind == QStringLiteral("Cold")) {
            set->selectBar(static_cast<int>(i));
        }
    }
    auto *series = new QHorizontalBarSeries;
    series->append(set);
    series->setBarWidth(0.6);
    chart->addSeries(series);

    auto *runs = new QBarCategoryAxis;
    runs->setTitleText(QString());
    runs->append(labels);
    // The newest run on top.
    runs->setReverse(true);
    chart->addAxis(runs, Qt::AlignLeft);
    series->attachAxis(runs);
    auto *speed = new QValueAxis;
    speed->setRange(0, benchmarkChartUpperBound(m_bars));
    speed->setVisible(false);
    chart->addAxis(speed, Qt::AlignBottom);
    series->attachAxis(speed);

    for (const auto &bar : m_bars) {
        auto *item = new QGraphicsSimpleTextItem(benchmarkBarValue(bar.value), chart);
        m_annotations.push_back(item);
    }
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
        for (QBarSet *set : static_cast<QHorizontalBarSeries *>(series)->barSets()) {
            const QColor warm = design::ZorvaColor::warning.resolve(scheme);
            const QColor cold = design::ZorvaColor::cyan.resolve(scheme);
            set->setColor(warm);
            set->setBorderColor(warm);
            set->setSelectedColor(cold);
        }
    }
    for (QAbstractAxis *axis : chart->axes(Qt::Vertical)) {
        ZorvaChart::styleAxis(*axis, design::ZorvaFont::caption(), design::ZorvaColor::textPrimary,
                              scheme);
    }
    for (auto *item : m_annotations) {
        ZorvaChart::styleText(*item, design::ZorvaFont::micro(), design::ZorvaColor::textSecondary,
                              scheme);
    }
    placeAnnotations();
}

// Beside each bar's end, centred on the bar; the plot area moves when the labels' width does.
void BenchmarkChartCard::placeAnnotations() {
    QChart *chart = m_chart->chart();
    const auto series = chart->series();
    if (series.isEmpty()) {
        return;
    }
    for (std::size_t i = 0; i < m_annotations.size() && i < m_bars.size(); ++i) {
        const QPointF end =
            chart->mapToPosition(QPointF(m_bars[i].value, static_cast<double>(i)), series.front());
        auto *item = m_annotations[i];
        const QRectF box = item->boundingRect();
        item->setPos(end.x() + annotationGap, end.y() - box.height() / 2);
    }
}

} // namespace zorva::ui
