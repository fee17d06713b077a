/*
 * Measures a text, breaks it into lines for a given width and paints those lines. The measure
 * doesn't depend on a width, so one result serves many layouts: its oneLineFrom lets layOutText()
 * skip line breaking when the width is ample. drawTextLines() needs the same maxLines as the
 * layout, because the line height depends on it.
 */
#include "ZorvaDesign/Components/TextLines.hpp"

#include <QColor>
#include <QFontMetricsF>
#include <QPainter>
#include <QRectF>
#include <QTextLayout>

#include <algorithm>

namespace zorva::design {

namespace {

// Texts from outside may be very long; beyond this nothing more could show.
constexpr qsizetype maxShownCharacters = 20000;

// Measuring and layout both go through here, so they work on the same cut text.
QString visible(const QString &text) {
    QString shown = text.left(maxShownCharacters);
    shown.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return shown;
}

} // namespace

TextMeasure measureText(const QString &text, const QFont &font) {
    const QFontMetricsF metrics(font);
    const QString shown = visible(text);
    TextMeasure out;
    for (const QString &p : shown.split(QLatin1Char('\n'))) {
        out.widest = std::max(out.widest, metrics.horizontalAdvance(p));
    }
    // A break, tab or other control character can start a line whatever the width.
    const bool plain = !shown.isEmpty() && std::none_of(shown.begin(), shown.end(), [](QChar c) {
        const QChar::Category category = c.category();
        return category == QChar::Separator_Line || category == QChar::Separator_Paragraph ||
               category == QChar::Other_Control;
    });
    // Stays unset for an empty text or one with a newline or tab. A widest advance of 100, a
    // smallest right bearing of -2 and a line spacing of 16 give 100 + 2 + 8 = 110.
    if (plain) {
        // Line breaking counts a last glyph's ink beyond its advance; half a line covers that of
        // any font a glyph may fall back to.
        out.oneLineFrom =
            out.widest + std::max(0.0, -metrics.minRightBearing()) + metrics.lineSpacing() / 2;
    }
    return out;
}

TextLines layOutText(const QString &text, const QFont &font, double width, int maxLines,
                     double minimumScale, std::optional<double> oneLineFrom) {
    TextLines laid;
    laid.font = font;
    const QString shown = visible(text);
    if (maxLines == 1) {
        QFontMetricsF metrics(laid.font);
        QString line = shown;
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        // Shrinks just enough to fit, but not below the minimum: with a minimum of 0.8, an advance
        // of 100 in a width of 90 gives scale 0.9; in a width of 50 it stops at 0.8 and the rest
        // is elided. The font must be sized in points, as pointSizeF() is -1 for one sized in
        // pixels.
        if (minimumScale < 1.0 && metrics.horizontalAdvance(line) > width && width > 0) {
            const double needed = width / metrics.horizontalAdvance(line);
            const double scale = std::max(minimumScale, needed);
            laid.font.setPointSizeF(font.pointSizeF() * scale);
            metrics = QFontMetricsF(laid.font);
        }
        laid.lines.push_back(metrics.elidedText(line, Qt::ElideRight, std::max(0.0, width)));
        laid.height = metrics.height();
        return laid;
    }
    const QFontMetricsF metrics(laid.font);
    // Shaping and breaking again for each width asked costs more than the rest of a layout pass.
    if (oneLineFrom && width >= *oneLineFrom) {
        laid.lines.push_back(shown);
        laid.height = metrics.lineSpacing();
        return laid;
    }
    // QTextLayout breaks lines only at the line separator, not at a newline.
    QString paragraphs = shown;
    paragraphs.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(paragraphs, laid.font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int count = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(std::max(1.0, width));
        ++count;
        const QString piece = paragraphs.mid(line.textStart(), line.textLength());
        // The last allowed line is given all the remaining text, breaks turned to spaces, so that
        // an ellipsis appears for whatever is cut off after it.
        if (maxLines > 0 && count == maxLines) {
            const QString rest = paragraphs.mid(line.textStart());
            QString last = rest;
            last.replace(QChar::LineSeparator, QLatin1Char(' '));
            laid.lines.push_back(rest.size() > piece.size()
                                     ? metrics.elidedText(last, Qt::ElideRight, width)
                                     : piece.trimmed());
            break;
        }
        // A line's length includes the separator that ended it, which must not be drawn.
        laid.lines.push_back(QString(piece).remove(QChar::LineSeparator));
    }
    layout.endLayout();
    laid.height = std::max<qsizetype>(1, laid.lines.size()) * metrics.lineSpacing();
    return laid;
}

void drawTextLines(QPainter &painter, const TextLines &laid, QSizeF size, int maxLines,
                   Qt::Alignment alignment, const QColor &color) {
    painter.setFont(laid.font);
    painter.setPen(color);
    const QFontMetricsF metrics(laid.font);
    // Has to agree with the height layOutText() counted per line, or vertical centring would be
    // off.
    const double lineHeight = maxLines == 1 ? metrics.height() : metrics.lineSpacing();
    double y = 0;
    if (alignment & Qt::AlignVCenter) {
        y = (size.height() - laid.height) / 2.0;
    }
    const int horizontal = static_cast<int>(alignment & Qt::AlignHorizontal_Mask);
    for (const QString &line : laid.lines) {
        painter.drawText(QRectF(0, y, size.width(), lineHeight),
                         horizontal | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += lineHeight;
    }
}

} // namespace zorva::design
