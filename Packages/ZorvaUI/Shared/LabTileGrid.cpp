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

int columnsFor(int width) {
    return std::max(1, (width + gap()) / (design::pixels(LabTileGrid::columnPoints) + gap()));
}

} // namespace

LabTileGrid::LabTileGrid(QWidget *parent, double rowSpacing)
    : QWidget(parent)
    , m_rowGap(design::pixels(rowSpacing)) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LabTileGrid::setTiles(std::vector<QWidget *> tiles) {
    m_tiles = std::move(tiles);
    place(width());
    updateGeometry();
}

int LabTileGrid::heightForWidth(int width) const {
    const int columns = columnsFor(width);
    const int rows = (static_cast<int>(m_tiles.size()) + columns - 1) / columns;
    return rows == 0 ? 0 : rows * rowHeight() + (rows - 1) * m_rowGap;
}

QSize LabTileGrid::sizeHint() const {
    return {design::pixels(columnPoints), heightForWidth(design::pixels(columnPoints))};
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
    const int columnWidth = std::max(0, (width - (columns - 1) * gap()) / columns);
    const int height = rowHeight();
    for (std::size_t index = 0; index < m_tiles.size(); ++index) {
        const int column = static_cast<int>(index) % columns;
        const int row = static_cast<int>(index) / columns;
        m_tiles[index]->setGeometry(column * (columnWidth + gap()), row * (height + m_rowGap),
                                    columnWidth, m_tiles[index]->sizeHint().height());
    }
}

} // namespace zorva::ui
