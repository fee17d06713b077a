/*
 * Keeps four metric tiles in a grid and fills them from ArenaLaneMetricsContent. The constructor
 * creates the tiles without values, set() writes the values and records whether the lane needs the
 * clock, and each resize picks between one row and two by two. m_tiles holds the tiles in content
 * order, and m_inRow remembers the arrangement in use so that the grid is touched only when it
 * changes.
 */
#include "ZorvaUI/Arena/ArenaLaneMetrics.hpp"

#include "ZorvaDesign/Components/MetricTile.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Arena/ArenaLaneContent.hpp"

#include <QGridLayout>
#include <QResizeEvent>

namespace zorva::ui {

namespace {
namespace arenaLaneMetrics {

std::optional<QString> qText(const std::optional<std::string> &text) {
    if (!text) {
        return std::nullopt;
    }
    return QString::fromStdString(*text);
}

} // namespace arenaLaneMetrics
} // namespace

ArenaLaneMetrics::ArenaLaneMetrics(QWidget *parent)
    : QWidget(parent) {
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(design::pixels(design::ZorvaSpace::sm));
    // An empty lane and a default date serve only to obtain the labels, units and symbols; the
    // values stay unset until set() runs.
    const ArenaLane empty;
    const auto content = ArenaLaneMetricsContent::make(empty, false, core::Date{});
    for (std::size_t i = 0; i < m_tiles.size(); ++i) {
        const auto &tile = content.tiles[i];
        m_tiles[i] = new design::MetricTile(QString::fromStdString(tile.label), std::nullopt,
                                            arenaLaneMetrics::qText(tile.unit),
                                            QString::fromStdString(tile.symbol), this);
        m_grid->addWidget(m_tiles[i], 0, static_cast<int>(i), Qt::AlignTop | Qt::AlignLeft);
    }
    // Column 4 lies past the tiles' columns 0 to 3 and takes the spare width, which keeps the
    // tiles packed to the left.
    m_grid->setColumnStretch(4, 1);
}

void ArenaLaneMetrics::set(const ArenaLane &lane, bool hidden, core::Date now) {
    const auto content = ArenaLaneMetricsContent::make(lane, hidden, now);
    m_ticks = content.ticks;
    for (std::size_t i = 0; i < m_tiles.size(); ++i) {
        const auto label = QString::fromStdString(content.tiles[i].label);
        if (m_tiles[i]->accessibleName() != label && i == 1) {
            // The second tile's label turns from "Elapsed" to "Total"; a tile keeps its label.
            auto *replaced = new design::MetricTile(label, std::nullopt, QStringLiteral("s"),
                                                    QStringLiteral("clock"), this);
            // replaceWidget() puts the new tile in the old one's grid cell and returns the old
            // layout item, which the caller must delete. The old tile is deleted separately, so a
            // pointer obtained earlier from tile(1) is no longer valid after this.
            delete m_grid->replaceWidget(m_tiles[i], replaced);
            delete m_tiles[i];
            m_tiles[i] = replaced;
        }
        m_tiles[i]->setValue(arenaLaneMetrics::qText(content.tiles[i].value));
    }
}

void ArenaLaneMetrics::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    arrange(event->size().width());
}

void ArenaLaneMetrics::arrange(int width) {
    int needed = 0;
    for (auto *tile : m_tiles) {
        needed += tile->sizeHint().width();
    }
    // Four tiles in a row have three gaps. With hints of 80 each and a gap of 8, needed is 320 +
    // 24 = 344: a width of 344 keeps one row, 343 gives two by two.
    needed += 3 * m_grid->horizontalSpacing();
    const bool inRow = needed <= width;
    if (inRow == m_inRow) {
        return;
    }
    m_inRow = inRow;
    for (auto *tile : m_tiles) {
        m_grid->removeWidget(tile);
    }
    for (std::size_t i = 0; i < m_tiles.size(); ++i) {
        const int index = static_cast<int>(i);
        // In the two by two form index 2 goes to row 1, column 0 and index 3 to row 1, column 1.
        m_grid->addWidget(m_tiles[i], inRow ? 0 : index / 2, inRow ? index : index % 2,
                          Qt::AlignTop | Qt::AlignLeft);
    }
}

} // namespace zorva::ui
