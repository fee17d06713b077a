#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <vector>

class QPainter;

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
    std::vector<Run> m_runs;
};

} // namespace zorva::ui
