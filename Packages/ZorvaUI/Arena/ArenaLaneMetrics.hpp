#pragma once

#include "ZorvaUI/Arena/ArenaLane.hpp"

#include <QWidget>

#include <array>

class QGridLayout;

namespace zorva::design {
class MetricTile;
} // namespace zorva::design

namespace zorva::ui {

// Four measurement tiles of one contender: first token, elapsed or total time, speed and cost.
// In one row when they fit, else two by two.
class ArenaLaneMetrics final : public QWidget {
    Q_OBJECT

public:
    explicit ArenaLaneMetrics(QWidget *parent = nullptr);

    // `now` gives the elapsed time of an active lane.
    void set(const ArenaLane &lane, bool hidden, core::Date now);
    // Whether the elapsed tile follows the clock.
    [[nodiscard]] bool ticks() const noexcept { return m_ticks; }
    [[nodiscard]] design::MetricTile *tile(std::size_t index) const { return m_tiles.at(index); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange(int width);

    std::array<design::MetricTile *, 4> m_tiles{};
    QGridLayout *m_grid;
    bool m_inRow = true;
    bool m_ticks = false;
};

} // namespace zorva::ui
