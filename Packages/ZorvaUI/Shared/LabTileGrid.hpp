#pragma once

#include <QWidget>

#include <vector>

namespace zorva::ui {

// Tiles placed in as many columns of at least `columnWidth` points (96 unless given) as the width
// holds, 12 apart, with rows `rowSpacing` points apart; the tiles are the grid's children.
class LabTileGrid final : public QWidget {
    Q_OBJECT

public:
    static constexpr double columnPoints = 96;

    explicit LabTileGrid(QWidget *parent = nullptr, double rowSpacing = 12,
                         double columnWidth = columnPoints);

    void setTiles(std::vector<QWidget *> tiles);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    [[nodiscard]] int rowHeight() const;
    void place(int width);

    [[nodiscard]] int columnsFor(int width) const;

    std::vector<QWidget *> m_tiles;
    int m_rowGap;
    int m_columnWidth;
};

} // namespace zorva::ui
