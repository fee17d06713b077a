#pragma once

#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksLabContent.hpp"

#include <vector>

class QGraphicsSimpleTextItem;

namespace zorva::ui {

class ZorvaChart;

// The decode speed of the newest runs here: one horizontal bar per run, newest on top, warm
// bars in the warning colour and cold ones in cyan, each with its value at its end. Qt Charts
// draws square bars.
class BenchmarkChartCard final : public design::ZorvaCard {
    Q_OBJECT

public:
    static constexpr int barHeight = 34;
    static constexpr int extraHeight = 40;

    explicit BenchmarkChartCard(QWidget *parent = nullptr);

    // Draws the bars; the same bars again change nothing.
    void setBars(std::vector<BenchmarkBar> bars);
    [[nodiscard]] const std::vector<BenchmarkBar> &bars() const noexcept { return m_bars; }
    [[nodiscard]] ZorvaChart *chart() const noexcept { return m_chart; }
    // The annotations' texts, top to bottom.
    [[nodiscard]] std::vector<QString> annotations() const;

private:
    void restyle(design::ColorScheme scheme);
    void placeAnnotations();

    ZorvaChart *m_chart;
    std::vector<BenchmarkBar> m_bars;
    std::vector<QGraphicsSimpleTextItem *> m_annotations;
};

} // namespace zorva::ui
