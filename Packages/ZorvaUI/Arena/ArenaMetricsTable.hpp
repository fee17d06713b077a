#pragma once

#include "ZorvaUI/Arena/ArenaSessionContent.hpp"

#include <QWidget>

#include <vector>

class QGridLayout;
class QLabel;
class QScrollArea;

namespace zorva::ui {

class ArenaController;
class ArenaLaneTile;
class ModelLibrary;

// Every contender's measurements side by side: one column per lane, one row per metric. It
// measures and does not rank: no cell is marked. Scrolls sideways only when it does not fit.
class ArenaMetricsTable final : public QWidget {
    Q_OBJECT

public:
    using Metric = ArenaMetric;

    ArenaMetricsTable(ArenaController &controller, const ModelLibrary &library,
                      QWidget *parent = nullptr);

    [[nodiscard]] static std::vector<Metric> metrics(bool blindHidden) {
        return ArenaMetric::all(blindHidden);
    }

    // Every column again, or one lane's column.
    void refresh();
    void refreshLane(std::size_t position);
    // The cell of a metric row for a lane, and a lane's header.
    [[nodiscard]] QLabel *cell(std::size_t metric, std::size_t lane) const;
    [[nodiscard]] QWidget *header(std::size_t lane) const;
    [[nodiscard]] bool scrolls() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Column {
        QWidget *header = nullptr;
        ArenaLaneTile *tile = nullptr;
        QLabel *name = nullptr;
        std::vector<QLabel *> cells;
    };
    void fit();

    ArenaController &m_controller;
    const ModelLibrary &m_library;
    QScrollArea *m_scroll;
    QWidget *m_grid;
    QGridLayout *m_layout;
    std::vector<Column> m_columns;
};

} // namespace zorva::ui
