#pragma once

#include "ZorvaPersistence/Records/ArenaSessionRecord.hpp"
#include "ZorvaUI/Arena/ArenaHistory.hpp"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {

// The one model under the history's delegate: one row per stored comparison, in the store's
// order. A reload inserts the comparisons that are new, removes those gone and changes the
// rest in place; a row is formatted when first asked for, and keeps the height its delegate
// measured at the list's width until it changes. Every row carries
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

    // The row's height at `width`: as `measure` gave it the last time, unless the row or the
    // width changed since.
    [[nodiscard]] int rowHeight(const QModelIndex &index, int width,
                                const std::function<int()> &measure) const;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;

private:
    [[nodiscard]] const ArenaHistoryRow &row(std::size_t position) const;

    std::string m_locale;
    std::string m_timeZone;
    std::vector<persistence::ArenaSessionRecord> m_records;
    // Beside each record: its row once formatted, and its height once measured.
    struct Shown {
        std::optional<ArenaHistoryRow> row;
        int measuredWidth = -1;
        int height = 0;
    };
    mutable std::vector<Shown> m_rows;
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
