#pragma once

#include "ZorvaDesign/Caches/BoundedCache.hpp"

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <memory>
#include <vector>

class QPainter;
class QTextLayout;

namespace zorva::ui {

// Plain text made of runs in their own fonts and colours, wrapped as one paragraph at word
// boundaries (or anywhere inside an unbroken run).
class RunsText {
public:
    struct Run {
        QString text;
        QFont font;
        QColor color;
    };

    explicit RunsText(std::vector<Run> runs);

    [[nodiscard]] QSizeF size(double width) const;
    // The first line's ascent above its baseline.
    [[nodiscard]] double firstAscent() const;
    void paint(QPainter &painter, QPointF origin, double width) const;

private:
    // The layout at `width`, kept for the last few widths (copies share them).
    [[nodiscard]] const QTextLayout &laidOut(double width) const;

    std::vector<Run> m_runs;
    mutable design::BoundedCache<double, std::shared_ptr<const QTextLayout>> m_laid{3};
};

} // namespace zorva::ui
