#include "ZorvaDesign/Components/TextLines.hpp"

#include <QColor>
#include <QFontMetricsF>
#include <QPainter>
#include <QRectF>
#include <QTextLayout>

#include <algorithm>
#include <vector>

namespace zorva::design {

struct ShapedLines {
    struct Line {
        std::unique_ptr<QTextLayout> layout;
        // Drawn by QPainter::drawText instead, which would change the text or clip it.
        bool plain = false;
    };
    std::vector<Line> lines;
    QFont font;
    int dpi = 0;
    Qt::LayoutDirection direction = Qt::LayoutDirectionAuto;
};

namespace {

// Texts from outside may be very long; beyond this nothing more could show.
constexpr qsizetype maxShownCharacters = 20000;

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
    laid.shaped = std::make_shared<ShapedLines>();
    const QString shown = visible(text);
    if (maxLines == 1) {
        QFontMetricsF metrics(laid.font);
        QString line = shown;
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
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
        if (maxLines > 0 && count == maxLines) {
            const QString rest = paragraphs.mid(line.textStart());
            QString last = rest;
            last.replace(QChar::LineSeparator, QLatin1Char(' '));
            laid.lines.push_back(rest.size() > piece.size()
                                     ? metrics.elidedText(last, Qt::ElideRight, width)
                                     : piece.trimmed());
            break;
        }
        laid.lines.push_back(QString(piece).remove(QChar::LineSeparator));
    }
    layout.endLayout();
    laid.height = std::max<qsizetype>(1, laid.lines.size()) * metrics.lineSpacing();
    return laid;
}

namespace {

// Characters QPainter::drawText treats apart (breaks, tabs, length variants).
bool drawnApart(const QString &line) {
    return std::any_of(line.begin(), line.end(), [](QChar c) {
        return c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r') ||
               c == QChar(0x9c) || c == QChar::LineSeparator;
    });
}

// Shapes the lines as QPainter::drawText lays out one line: no wrapping, trailing spaces kept,
// in the painter's direction and font (the lines' font, completed by the painter's).
const ShapedLines &shaped(const TextLines &laid, const QPainter &painter, ShapedLines &unkept) {
    ShapedLines &kept = laid.shaped ? *laid.shaped : unkept;
    QPaintDevice *device = painter.device();
    const int dpi = device != nullptr ? device->logicalDpiY() : 0;
    if (!kept.lines.empty() && kept.lines.size() == static_cast<std::size_t>(laid.lines.size()) &&
        kept.dpi == dpi && kept.direction == painter.layoutDirection() &&
        kept.font == painter.font()) {
        return kept;
    }
    kept.lines.clear();
    kept.dpi = dpi;
    kept.direction = painter.layoutDirection();
    kept.font = painter.font();
    QTextOption option;
    option.setTextDirection(kept.direction);
    option.setAlignment(Qt::AlignLeft);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    for (const QString &text : laid.lines) {
        ShapedLines::Line line;
        line.plain = text.isEmpty() || drawnApart(text);
        if (!line.plain) {
            line.layout = std::make_unique<QTextLayout>(text, kept.font, device);
            line.layout->setTextOption(option);
            line.layout->setCacheEnabled(true);
            line.layout->beginLayout();
            QTextLine shapedLine = line.layout->createLine();
            shapedLine.setLineWidth(0x01000000);
            shapedLine.setPosition(QPointF(0, 0));
            line.layout->endLayout();
        }
        kept.lines.push_back(std::move(line));
    }
    return kept;
}

} // namespace

void drawTextLines(QPainter &painter, const TextLines &laid, QSizeF size, int maxLines,
                   Qt::Alignment alignment, const QColor &color) {
    painter.setFont(laid.font);
    painter.setPen(color);
    const QFontMetricsF metrics(laid.font);
    const double lineHeight = maxLines == 1 ? metrics.height() : metrics.lineSpacing();
    double y = 0;
    if (alignment & Qt::AlignVCenter) {
        y = (size.height() - laid.height) / 2.0;
    }
    const int horizontal = static_cast<int>(alignment & Qt::AlignHorizontal_Mask);
    ShapedLines unkept;
    const ShapedLines &kept = shaped(laid, painter, unkept);
    // As drawText places it: left and right swap in a right-to-left painter unless absolute.
    bool toRight = (horizontal & Qt::AlignRight) != 0;
    if (!(horizontal & (Qt::AlignHCenter | Qt::AlignAbsolute)) &&
        painter.layoutDirection() == Qt::RightToLeft) {
        toRight = !toRight;
    }
    for (qsizetype i = 0; i < laid.lines.size(); ++i) {
        const QRectF box(0, y, size.width(), lineHeight);
        y += lineHeight;
        const ShapedLines::Line &line = kept.lines[static_cast<std::size_t>(i)];
        const QTextLine shapedLine = line.plain ? QTextLine() : line.layout->lineAt(0);
        const QString &text = laid.lines[i];
        // drawText centres and clips a line by the line's own height, which a fallback face
        // (CJK, emoji) makes taller than the font's.
        const double textHeight = line.plain ? 0 : shapedLine.ascent() + shapedLine.descent();
        // Where drawText would clip the line to its box, or place it by its spaces, it draws.
        if (line.plain || shapedLine.naturalTextWidth() > box.width() ||
            textHeight > box.height() || (horizontal & Qt::AlignJustify) ||
            (toRight && text.back().isSpace())) {
            painter.drawText(box, horizontal | Qt::AlignVCenter | Qt::TextSingleLine, text);
            continue;
        }
        const double advance = shapedLine.horizontalAdvance();
        double x = 0;
        if (horizontal & Qt::AlignHCenter) {
            x = (box.width() - advance) / 2;
        } else if (toRight) {
            x = box.width() - advance;
        }
        line.layout->draw(&painter,
                          QPointF(box.x() + x, box.y() + (box.height() - textHeight) / 2));
    }
}

} // namespace zorva::design
