/*
 * Joins styled runs into one string, lays it out with QTextLayout and answers size, ascent and
 * painting from that layout. Each query goes through laidOut, which keeps recent layouts by width,
 * so measuring and then painting at one width lays the text out once.
 */
#include "ZorvaUI/Models/Support/RunsText.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <memory>

namespace zorva::ui {
namespace {

std::unique_ptr<QTextLayout> layOut(const std::vector<RunsText::Run> &runs, double width) {
    QString text;
    QList<QTextLayout::FormatRange> formats;
    for (const RunsText::Run &run : runs) {
        QTextLayout::FormatRange range;
        // Ranges index the joined text: runs "Ab" and "cde" get start 0, length 2 and start 2,
        // length 3. Newlines are swapped one for one with spaces, so the lengths still hold.
        range.start = static_cast<int>(text.size());
        range.length = static_cast<int>(run.text.size());
        range.format.setFont(run.font);
        range.format.setForeground(run.color);
        formats.push_back(range);
        QString piece = run.text;
        piece.replace(QLatin1Char('\n'), QLatin1Char(' '));
        text += piece;
    }
    auto layout = std::make_unique<QTextLayout>(text, runs.empty() ? QFont() : runs.front().font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setFormats(formats);
    layout->beginLayout();
    double y = 0;
    for (;;) {
        QTextLine line = layout->createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(std::max(1.0, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout->endLayout();
    return layout;
}

} // namespace

RunsText::RunsText(std::vector<Run> runs)
    : m_runs(std::move(runs)) {}

const QTextLayout &RunsText::laidOut(double width) const {
    if (const auto *kept = m_laid.find(width)) {
        // The reference points into the cache, so use it before asking for other widths.
        return **kept;
    }
    return *m_laid.insert(width, layOut(m_runs, width));
}

QSizeF RunsText::size(double width) const {
    const QTextLayout &layout = laidOut(width);
    double widest = 0;
    double height = 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        widest = std::max(widest, layout.lineAt(i).naturalTextWidth());
        height = layout.lineAt(i).y() + layout.lineAt(i).height();
    }
    return {widest, height};
}

double RunsText::firstAscent() const {
    // A width this large keeps text of ordinary length on one line.
    const QTextLayout &layout = laidOut(1e6);
    return layout.lineCount() > 0 ? layout.lineAt(0).ascent() : 0.0;
}

void RunsText::paint(QPainter &painter, QPointF origin, double width) const {
    laidOut(width).draw(&painter, origin);
}

} // namespace zorva::ui
