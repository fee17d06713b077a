#pragma once

#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksLabContent.hpp"

#include <vector>

class QGraphicsSimpleTextItem;

namespace zorva::ui {

class ZorvaChart;

// The decode speed of the newest runs here: one horizontal bar per run, newest on top, its name
// before it, warm bars in the warning colour and cold ones in cyan with a legend for the two,
// each with its value at its end. The names take the width the longest needs, up to 40% of the
// chart's; a longer one is elided and shows whole in its tooltip. Qt Charts draws square bars.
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
    // Top to bottom, as the bars.
    std::vector<QGraphicsSimpleTextItem *> m_names;
};

} // namespace zorva::ui
