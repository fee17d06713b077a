/*
 * Shows a Markdown table as a grid of text cells inside a view that scrolls sideways. The
 * constructor turns the header and body rows into InlineText cells, has TableGrid arrange them
 * once into fixed geometry, and then hands the grid to the scroll area. The grid reads the view's
 * own cell list by reference and paints background, tints and lines from the row positions that
 * arrange recorded. The size hints answer from the grid's finished size, so arrange has to run
 * before a layout asks for them.
 */
#include "ZorvaUI/Markdown/TableBlockView.hpp"

#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Markdown/InlineText.hpp"
#include "ZorvaUI/Markdown/Pasteboard.hpp"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace zorva::ui {
namespace {

using design::ZorvaColor;

// Bounds for a column's text, padding not included: an ideal width of 20 becomes 40, and one of
// 500 becomes 340 and wraps.
constexpr int minCellWidth = 40;
constexpr int maxCellWidth = 340;
constexpr int cellPaddingX = design::pixels(design::ZorvaSpace::s10);
constexpr int cellPaddingY = design::pixels(design::ZorvaSpace::s6);
// Keeps the painted frame one pixel inside the widget, so its outline has room at the edges.
constexpr int outerPadding = 1;
constexpr double cornerRadius = design::ZorvaRadius::sm;

// A column without an entry in the table's alignments is treated as leading, so it ends up on the
// left.
Qt::Alignment alignmentOf(const MDTable &table, std::size_t column) {
    const auto alignment =
        column < table.alignments.size() ? table.alignments[column] : MDTable::Alignment::leading;
    switch (alignment) {
    case MDTable::Alignment::center:
        return Qt::AlignHCenter;
    case MDTable::Alignment::trailing:
        return Qt::AlignRight;
    case MDTable::Alignment::leading:
        break;
    }
    return Qt::AlignLeft;
}

// Lays out and paints the cells: column widths from the widest cell, rows as tall as their
// tallest, a line above every body row, the header and every second body row tinted.
class TableGrid : public QWidget {
public:
    // The cell list may still be empty here; arrange is the first to read it.
    TableGrid(const std::vector<std::vector<InlineText *>> &cells, QWidget *parent)
        : QWidget(parent)
        , m_cells(cells) {}

    // Fixes the column widths first, since a cell's height depends on the width it wraps to, then
    // places the rows from top to bottom and sizes the widget to fit. The first row's length sets
    // the column count, so no later row may be shorter.
    void arrange() {
        const std::size_t columns = m_cells.empty() ? 0 : m_cells.front().size();
        m_widths.assign(columns, minCellWidth);
        for (const auto &row : m_cells) {
            for (std::size_t c = 0; c < columns; ++c) {
                m_widths[c] = std::max(m_widths[c], std::min(maxCellWidth, row[c]->idealWidth()));
            }
        }
        m_rowTops.clear();
        m_rowHeights.clear();
        int y = outerPadding;
        for (std::size_t r = 0; r < m_cells.size(); ++r) {
            if (r > 0) {
                y += 1; // the line above a body row
            }
            int height = 0;
            // The row's height must be known before a cell can be centred in it, so the cells are
            // measured here and placed in a second pass.
            for (std::size_t c = 0; c < columns; ++c) {
                height = std::max(height, m_cells[r][c]->heightForWidth(m_widths[c]));
            }
            height += 2 * cellPaddingY;
            int x = outerPadding;
            for (std::size_t c = 0; c < columns; ++c) {
                InlineText *cell = m_cells[r][c];
                const int cellHeight = cell->heightForWidth(m_widths[c]);
                cell->setGeometry(x + cellPaddingX, y + (height - cellHeight) / 2, m_widths[c],
                                  cellHeight);
                x += m_widths[c] + 2 * cellPaddingX;
            }
            // With two rows 30 high the tops are 1 and 32: the line takes pixel 31, y ends at 62
            // and the widget is 63 high.
            m_rowTops.push_back(y);
            m_rowHeights.push_back(height);
            y += height;
        }
        int width = outerPadding;
        for (const int w : m_widths) {
            width += w + 2 * cellPaddingX;
        }
        resize(width + outerPadding, y + outerPadding);
    }

protected:
    // The cells are child widgets and paint after their parent, so what is drawn here lies behind
    // the text.
    void paintEvent(QPaintEvent * /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
        const QRectF frame =
            QRectF(rect()).adjusted(outerPadding, outerPadding, -outerPadding, -outerPadding);
        design::paintContinuousRect(painter, frame, cornerRadius,
                                    ZorvaColor::codeBackground.resolve(scheme));
        // The row tints are plain rectangles; the clip cuts them off at the rounded corners.
        painter.save();
        painter.setClipPath(design::continuousRoundedRect(frame, cornerRadius));
        for (std::size_t r = 0; r < m_rowTops.size(); ++r) {
            const QRectF row(frame.left(), m_rowTops[r], frame.width(), m_rowHeights[r]);
            if (r == 0) {
                painter.fillRect(row, ZorvaColor::surfaceRaised.resolve(scheme));
                continue;
            }
            painter.fillRect(QRectF(frame.left(), m_rowTops[r] - 1, frame.width(), 1),
                             ZorvaColor::stroke.resolve(scheme));
            // Rows 2, 4 and 6 are tinted, rows 1, 3 and 5 are not.
            if ((r - 1) % 2 == 1) {
                painter.fillRect(row, ZorvaColor::surfaceRaised.resolve(scheme, 0.45));
            }
        }
        // The outline comes last and without the clip, so the tints cannot cover it.
        painter.restore();
        design::paintContinuousRect(painter, frame, cornerRadius, Qt::NoBrush,
                                    ZorvaColor::stroke.resolve(scheme));
    }

private:
    const std::vector<std::vector<InlineText *>> &m_cells;
    std::vector<int> m_widths;
    std::vector<int> m_rowTops;
    std::vector<int> m_rowHeights;
};

} // namespace

TableBlockView::TableBlockView(MDTable table, const MarkdownEnvironment &environment,
                               design::ColorScheme scheme, QWidget *parent)
    : QScrollArea(parent)
    , m_table(std::move(table))
    , m_size(environment.transcriptFontSize) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // No vertical bar is needed because heightForWidth asks for the whole grid's height.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Keeps the grid at the size arrange gave it; a resizable widget would be fitted to the
    // viewport.
    setWidgetResizable(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);

    // Taken from the member, since the table parameter has already been moved from.
    const std::size_t columns = m_table.columnCount();
    design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::group);
    setAccessibleName(QStringLiteral("Table, %1 rows, %2 columns")
                          .arg(static_cast<qulonglong>(m_table.rows.size()))
                          .arg(static_cast<qulonglong>(columns)));

    auto *grid = new TableGrid(m_cells, this);
    grid->setObjectName(QStringLiteral("table-grid"));
    const MDInlines empty;
    // Gives each row exactly the column count, which arrange depends on: two runs in a
    // three-column table give two cells and one empty one.
    const auto addRow = [&](const std::vector<MDInlines> &runs, bool header) {
        std::vector<InlineText *> row;
        row.reserve(columns);
        for (std::size_t c = 0; c < columns; ++c) {
            row.push_back(cell(c < runs.size() ? runs[c] : empty, c, header, scheme, grid));
        }
        m_cells.push_back(std::move(row));
    };
    addRow(m_table.header, true);
    for (const auto &body : m_table.rows) {
        addRow(body, false);
    }
    // Needs the complete cell list, and must precede any use of the grid's size.
    grid->arrange();
    setWidget(grid);
    // The scroll area gives its widget a filled background: the grid paints its own rounded
    // one, and its corners show the transcript's.
    grid->setAutoFillBackground(false);

    m_copyAction = new QAction(QStringLiteral("Copy table (TSV)"), this);
    connect(m_copyAction, &QAction::triggered, this, &TableBlockView::copyTSV);
}

InlineText *TableBlockView::cell(const MDInlines &inlines, std::size_t column, bool header,
                                 design::ColorScheme scheme, QWidget *grid) {
    // Slightly smaller than the transcript's text: a size of 14 gives 13.3.
    auto *text = new InlineText(inlines, m_size * 0.95, header ? QFont::DemiBold : QFont::Normal,
                                scheme, grid);
    text->setAlignment(alignmentOf(m_table, column));
    return text;
}

std::string TableBlockView::tsv() const {
    return MDBlock{MDBlock::Table{m_table}}.plainText();
}

void TableBlockView::copyTSV() const {
    Pasteboard::copy(tsv());
}

void TableBlockView::contextMenuEvent(QContextMenuEvent *event) {
    QMenu menu(this);
    // The menu does not take ownership of the action, so it outlives this menu and serves the next
    // one.
    menu.addAction(m_copyAction);
    menu.exec(event->globalPos());
}

QSize TableBlockView::sizeHint() const {
    const QSize grid = widget()->size();
    return {grid.width(), grid.height()};
}

// A minimum width of zero lets a layout make the view narrower than the grid, which then scrolls.
QSize TableBlockView::minimumSizeHint() const {
    return {0, widget()->height()};
}

// A grid 500 wide shown at 400 adds the scroll bar's height, so the bar does not cover the last
// row; at 500 nothing is added.
int TableBlockView::heightForWidth(int width) const {
    const QSize grid = widget()->size();
    return grid.height() + (grid.width() > width ? horizontalScrollBar()->sizeHint().height() : 0);
}

} // namespace zorva::ui
