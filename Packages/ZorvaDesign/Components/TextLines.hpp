#pragma once

#include <QFont>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

class QColor;
class QPainter;

namespace zorva::design {

// How the plain text widget breaks a text into lines and draws them, for the widget and for
// rows that paint their texts themselves.

// The widest paragraph's advance, and the width from which the whole text surely stands on one
// line.
struct TextMeasure {
    double widest = 0;
    std::optional<double> oneLineFrom;
};

// The lines drawn at one width, their height and the font after shrinking.
struct TextLines {
    QStringList lines;
    double height = 0;
    QFont font;
};

[[nodiscard]] TextMeasure measureText(const QString &text, const QFont &font);

// Wrapped (at word boundaries, or anywhere for an unbroken run) up to `maxLines`, the last line
// elided; 0 lines means no limit. One line may shrink down to `minimumScale`. From
// `oneLineFrom` on (the measure's), a wrapping text is one line without breaking it.
[[nodiscard]] TextLines layOutText(const QString &text, const QFont &font, double width,
                                   int maxLines, double minimumScale,
                                   std::optional<double> oneLineFrom);

// Draws the lines from the top left of a box of `size`; the box's origin is the painter's, each
// line by QPainter::drawText in its line's box.
void drawTextLines(QPainter &painter, const TextLines &laid, QSizeF size, int maxLines,
                   Qt::Alignment alignment, const QColor &color);

} // namespace zorva::design
