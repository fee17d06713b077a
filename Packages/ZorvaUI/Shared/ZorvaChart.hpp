#pragma once

#include "ZorvaDesign/Tokens/ColorScheme.hpp"

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QAbstractAxis;
class QChart;
class QChartView;
class QFont;
class QGraphicsSimpleTextItem;

namespace zorva::design {
class DynamicColor;
} // namespace zorva::design

namespace zorva::ui {

// A Qt Charts view drawn like the rest of the program: no animation, no legend, no background
// or margins of its own, antialiased, and a restyling step that colours the chart from the
// tokens at once and again whenever the widget's palette (the colour scheme) changes. A screen
// reader reads it by the name and description its owner gives it.
class ZorvaChart : public QWidget {
    Q_OBJECT

public:
    explicit ZorvaChart(QWidget *parent = nullptr);
    ~ZorvaChart() override;

    [[nodiscard]] QChart *chart() const noexcept { return m_chart; }
    [[nodiscard]] QChartView *view() const noexcept { return m_view; }

    // What is spoken for the chart (the view carries the same texts).
    void setAccessibility(const QString &name, const QString &description);

    // Colours the owner's series, axes and items for a scheme; runs now and after every scheme
    // change.
    void setRestyle(std::function<void(design::ColorScheme)> restyle);
    [[nodiscard]] design::ColorScheme scheme() const;
    // Runs the restyling step again (after the owner replaced its series).
    void restyle();

    // An axis's labels in a token font and colour, with no line or grid of its own.
    static void styleAxis(QAbstractAxis &axis, const QFont &font, const design::DynamicColor &color,
                          design::ColorScheme scheme);
    // A text item of the chart in a token font and colour.
    static void styleText(QGraphicsSimpleTextItem &item, const QFont &font,
                          const design::DynamicColor &color, design::ColorScheme scheme);

    // The name a row of a horizontal bar chart shows, and the whole name it stands for.
    struct RowName {
        QString shown;
        QString full;
    };
    // Names drawn before the rows of a horizontal bar chart, an item for each: a column as wide
    // as the longest needs in `font`, up to `share` of the chart's width, for which the chart's
    // left margin makes room. A name wider than the column is elided; one that shows less than
    // its whole name has the whole name as its tooltip.
    void fitRowNames(const std::vector<QGraphicsSimpleTextItem *> &items,
                     const std::vector<RowName> &names, const QFont &font, double share);

protected:
    void changeEvent(QEvent *event) override;

private:
    QChart *m_chart;
    QChartView *m_view;
    std::function<void(design::ColorScheme)> m_restyle;
};

} // namespace zorva::ui
