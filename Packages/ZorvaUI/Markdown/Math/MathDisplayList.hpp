#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <vector>

class QPainter;

namespace zorva::ui::math {

// One mark of a laid-out formula, in points from the formula's baseline origin (y down).
struct DisplayItem {
    enum class Kind { glyph, rule, text };
    Kind kind = Kind::glyph;
    std::uint32_t glyph = 0; // the math font's glyph
    QPointF origin;          // glyph or text baseline origin
    double size = 0;         // em size in points
    QRectF rect;             // rules
    QString text;            // text drawn in the interface font
    QFont font;              // the interface font, for text
};

// A laid-out formula: its extent and the marks that draw it.
struct MathDisplayList {
    double width = 0;
    double ascent = 0;
    double descent = 0;
    // Where the baseline origin sits in the frame it was laid out in.
    QPointF position;
    QColor color = Qt::black;
    std::vector<DisplayItem> items;

    // Draws every mark in `color` at `position`.
    void draw(QPainter &painter) const;
};

} // namespace zorva::ui::math
