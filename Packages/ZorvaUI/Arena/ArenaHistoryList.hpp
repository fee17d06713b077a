#pragma once

#include "ZorvaPersistence/Records/ArenaSessionRecord.hpp"
#include "ZorvaUI/Arena/ArenaHistory.hpp"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <string>
#include <vector>

namespace zorva::ui {

// The one model under the history's delegate: one row per stored comparison, in the store's
// order. A reload of the same comparisons changes the rows in place. Every row carries
// "arena-session-row" as its accessibility identifier.
class ArenaHistoryListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        identifierRole = Qt::UserRole + 1, // "arena-session-row"
        sessionIDRole,
        promptRole,
        dateRole,
        blindRole,
    };

    // Dates in `locale` and `timeZone` (ICU names; the user's when empty).
    explicit ArenaHistoryListModel(std::string locale = {}, std::string timeZone = {},
                                   QObject *parent = nullptr);

    void setSessions(const std::vector<persistence::ArenaSessionRecord> &sessions);
    [[nodiscard]] const persistence::ArenaSessionRecord *record(const QModelIndex &index) const;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;

private:
    std::string m_locale;
    std::string m_timeZone;
    std::vector<persistence::ArenaSessionRecord> m_records;
    std::vector<ArenaHistoryRow> m_rows;
};

// Paints a history row on the surface colour: the title (two lines at most), the prompt (two
// lines at most) and the date badge, then "Blind" for a blind comparison.
class ArenaHistoryDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const override;
};

} // namespace zorva::ui
