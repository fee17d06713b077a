#include "ZorvaDesign/Components/TextLines.hpp"

#include <QFontMetricsF>
#include <QTextLayout>

#include <algorithm>

namespace zorva::design {
namespace {

// Texts from outside may be very long; beyond this nothing more could show.
constexpr qsizetype maxShownCharacters = 20000;

} // namespace

QString visibleText(const QString &text) {
    QString shown = text.left(maxShownCharacters);
    shown.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return shown;
}

QStringList wrappedLines(const QString &text, const QFont &font, double width, int maxLines) {
    const QFontMetricsF metrics(font);
    // QTextLayout breaks lines only at the line separator, not at a newline.
    QString paragraphs = visibleText(text);
    paragraphs.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(paragraphs, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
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
            lines.push_back(rest.size() > piece.size()
                                ? metrics.elidedText(last, Qt::ElideRight, width)
                                : piece.trimmed());
            break;
        }
        lines.push_back(QString(piece).remove(QChar::LineSeparator));
    }
    layout.endLayout();
    return lines;
}

} // namespace zorva::design
