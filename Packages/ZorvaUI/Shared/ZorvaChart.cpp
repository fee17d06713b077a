/*
 * Wraps a Qt Charts view in a widget, strips the chart's own decoration and keeps its colours in
 * step with the palette. The owner hands over one restyling function, which is stored, run at once
 * and run again on each palette change; it can pass the scheme it receives to the two static
 * styling helpers. Row names are fitted into the chart's left margin from the widget's current
 * width. Nothing here refits them on a resize, so the owner has to call for that.
 */
#include "ZorvaUI/Shared/ZorvaChart.hpp"

#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaPalette.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QAbstractAxis>
#include <QBrush>
#include <QChart>
#include <QChartView>
#include <QEvent>
#include <QFont>
#include <QFontMetricsF>
#include <QGraphicsLayout>
#include <QGraphicsSimpleTextItem>
#include <QLegend>
#include <QPen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace zorva::ui {

// The view takes ownership of the chart and is itself a child of this widget, so neither raw
// pointer is deleted here.
ZorvaChart::ZorvaChart(QWidget *parent)
    : QWidget(parent)
    , m_chart(new QChart)
    , m_view(new QChartView(m_chart, this)) {
    m_chart->setAnimationOptions(QChart::NoAnimation);
    m_chart->legend()->hide();
    m_chart->setBackgroundVisible(false);
    m_chart->setPlotAreaBackgroundVisible(false);
    m_chart->setMargins(QMargins());
    m_chart->layout()->setContentsMargins(0, 0, 0, 0);
    m_chart->setBackgroundRoundness(0);

    m_view->setRenderHint(QPainter::Antialiasing);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setBackgroundBrush(Qt::NoBrush);
    // What lies behind shows through the view, as through the chart.
    design::ZorvaPalette::clearBase(*m_view);
    m_view->setAutoFillBackground(false);
    m_view->viewport()->setAutoFillBackground(false);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setFocusPolicy(Qt::NoFocus);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

ZorvaChart::~ZorvaChart() = default;

void ZorvaChart::setAccessibility(const QString &name, const QString &description) {
    setAccessibleName(name);
    setAccessibleDescription(description);
    m_view->setAccessibleName(name);
    m_view->setAccessibleDescription(description);
}

void ZorvaChart::setRestyle(std::function<void(design::ColorScheme)> restyle) {
    m_restyle = std::move(restyle);
    // The parameter hides the method of the same name, hence the explicit `this->`.
    this->restyle();
}

design::ColorScheme ZorvaChart::scheme() const {
    return design::ZorvaAppearance::of(this).colorScheme();
}

void ZorvaChart::restyle() {
    if (m_restyle) {
        m_restyle(scheme());
    }
}

void ZorvaChart::styleAxis(QAbstractAxis &axis, const QFont &font,
                           const design::DynamicColor &color, design::ColorScheme scheme) {
    axis.setLabelsFont(font);
    axis.setLabelsColor(color.resolve(scheme));
    axis.setLineVisible(false);
    axis.setGridLineVisible(false);
    axis.setMinorGridLineVisible(false);
}

void ZorvaChart::styleText(QGraphicsSimpleTextItem &item, const QFont &font,
                           const design::DynamicColor &color, design::ColorScheme scheme) {
    item.setFont(font);
    item.setBrush(color.resolve(scheme));
    item.setPen(Qt::NoPen);
}

void ZorvaChart::fitRowNames(const std::vector<QGraphicsSimpleTextItem *> &items,
                             const std::vector<RowName> &names, const QFont &font, double share) {
    const QFontMetricsF metrics(font);
    double widest = 0;
    for (const RowName &name : names) {
        widest = std::max(widest, metrics.horizontalAdvance(name.shown));
    }
    const double column = std::min(widest, share * width());
    // In a chart 400 wide with a share of 0.3 the column is at most 120: a widest name of 150 is
    // cut to that, while one of 90 makes the column 90. The margin is the column rounded up plus
    // the gap; without names it falls back to zero.
    const int margin = names.empty() ? 0
                                     : static_cast<int>(std::ceil(column)) +
                                           design::pixels(design::ZorvaSpace::sm);
    // An unchanged margin is not set again, which spares the chart another layout.
    if (m_chart->margins().left() != margin) {
        m_chart->setMargins(QMargins(margin, 0, 0, 0));
    }
    // Stops at the shorter list, so surplus items keep their old text and tooltip.
    for (std::size_t i = 0; i < items.size() && i < names.size(); ++i) {
        const RowName &name = names[i];
        const QString shown = metrics.horizontalAdvance(name.shown) <= column
                                  ? name.shown
                                  : metrics.elidedText(name.shown, Qt::ElideRight, column);
        items[i]->setText(shown);
        // Compares with the full name, not with `name.shown`: a name the owner had already
        // shortened gets the tooltip even when it fits the column.
        items[i]->setToolTip(shown == name.full ? QString() : name.full);
    }
}

void ZorvaChart::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
}

} // namespace zorva::ui
