#pragma once

#include "ZorvaPersistence/Records/AgentRunRecord.hpp"

#include <QAbstractListModel>
#include <QPointer>
#include <QStyledItemDelegate>

#include <cstddef>
#include <vector>

namespace zorva::ui {

class AgentRunRow;

// The one model under the history's delegate: a row per run in the given order, then the
// footer line once there is a run. Deleted runs leave by removing their rows; any other change
// makes the list anew. A run's row keeps the height its delegate measured at the list's width.
// Run rows carry "agent-history-run" as their accessibility identifier.
class AgentHistoryListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        identifierRole = Qt::UserRole + 1, // "agent-history-run", or "agent-history-footer"
        runIDRole,
    };

    AgentHistoryListModel(bool showsProfile, QObject *parent = nullptr);

    // "Stored on this computer only. …"
    [[nodiscard]] static QString footer();

    void setRuns(const std::vector<persistence::AgentRunRecord> &runs);
    [[nodiscard]] bool showsProfile() const noexcept { return m_showsProfile; }
    // The run of a run row; null for the footer.
    [[nodiscard]] const persistence::AgentRunRecord *run(const QModelIndex &index) const;

    // The row's height at `width`: as `measure` gave it the last time, unless the width changed.
    template <class Measure>
    [[nodiscard]] int rowHeight(const QModelIndex &index, int width, Measure measure) const {
        if (!run(index)) {
            return measure();
        }
        Measured &kept = m_heights[static_cast<std::size_t>(index.row())];
        if (kept.width != width) {
            kept = {width, measure()};
        }
        return kept.height;
    }

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    struct Measured {
        int width = -1;
        int height = 0;
    };

    const bool m_showsProfile;
    std::vector<persistence::AgentRunRecord> m_runs;
    mutable std::vector<Measured> m_heights;
};

// Paints a run's row as the run row shows it, on the surface colour with rounded corners, and
// the footer as a footnote. One hidden run row, given each run in turn, does the painting.
class AgentHistoryDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    // `list` holds the painting row, which takes its appearance.
    explicit AgentHistoryDelegate(QWidget *list);
    ~AgentHistoryDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const override;

private:
    // The painting row showing the run, laid out in `width`.
    AgentRunRow &stamp(const persistence::AgentRunRecord &run, bool showsProfile, int width) const;

    QPointer<AgentRunRow> m_stamp;
};

} // namespace zorva::ui
