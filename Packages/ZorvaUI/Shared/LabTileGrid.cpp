/*
 * Lays tiles out by arithmetic instead of a QLayout. columnsFor turns a width into a column count,
 * which heightForWidth uses to report the height and place uses to set the geometry, so the two
 * agree on the rows. The tile pointers are kept between calls and read at every measure and
 * resize, so the tiles must live as long as they are set.
 */
#include "ZorvaUI/Shared/LabTileGrid.hpp"

#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QResizeEvent>

#include <algorithm>
#include <utility>

namespace zorva::ui {
namespace {

int gap() {
    return design::pixels(design::ZorvaSpace::md);
}

} // namespace

LabTileGrid::LabTileGrid(QWidget *parent, double rowSpacing, double columnWidth)
    : QWidget(parent)
    , m_rowGap(design::pixels(rowSpacing))
    , m_columnWidth(design::pixels(columnWidth)) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LabTileGrid::setTiles(std::vector<QWidget *> tiles) {
    m_tiles = std::move(tiles);
    // Places at once, since new tiles at an unchanged size bring no resize event; updateGeometry
    // then has the parent layout ask for the new height.
    place(width());
    updateGeometry();
}

int LabTileGrid::heightForWidth(int width) const {
    const int columns = columnsFor(width);
    // Division rounded up: 7 tiles in 3 columns give (7 + 2) / 3 = 3 rows, with two gaps between
    // them. No tiles give 0 rows and height 0.
    const int rows = (static_cast<int>(m_tiles.size()) + columns - 1) / columns;
    return rows == 0 ? 0 : rows * rowHeight() + (rows - 1) * m_rowGap;
}

QSize LabTileGrid::sizeHint() const {
    return {m_columnWidth, heightForWidth(m_columnWidth)};
}

int LabTileGrid::columnsFor(int width) const {
    // One gap is added to the width because the last column has none after it. With columns of 96
    // and gaps of 12, a width of 320 gives 332 / 108 = 3; a width of 50 gives 0, raised to 1 so
    // that callers can divide by it.
    return std::max(1, (width + gap()) / (m_columnWidth + gap()));
}

void LabTileGrid::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    place(event->size().width());
}

int LabTileGrid::rowHeight() const {
    int height = 0;
    for (const QWidget *tile : m_tiles) {
        height = std::max(height, tile->sizeHint().height());
    }
    return height;
}

void LabTileGrid::place(int width) {
    const int columns = columnsFor(width);
    // Columns share what the gaps leave: 320 wide in 3 columns gives (320 - 24) / 3 = 98, and the
    // 2 left over stay at the right edge.
    const int columnWidth = std::max(0, (width - (columns - 1) * gap()) / columns);
    const int height = rowHeight();
    for (std::size_t index = 0; index < m_tiles.size(); ++index) {
        const int column = static_cast<int>(index) % columns;
        const int row = static_cast<int>(index) / columns;
        // Rows step by the tallest tile, but a tile keeps its own hinted height and sits at the
        // top of its row.
        m_tiles[index]->setGeometry(column * (columnWidth + gap()), row * (height + m_rowGap),
                                    columnWidth, m_tiles[index]->sizeHint().height());
    }
}

} // namespace zorva::ui
