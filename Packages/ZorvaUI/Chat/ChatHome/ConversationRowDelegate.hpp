#pragma once

#include <QStyledItemDelegate>

namespace zorva::ui {

// Paints the lines of the conversation list: section headers, conversation rows (logo, title,
// model name and relative time, pin mark) and search results (title, up to two lines of
// snippet). Ten thousand rows cost no widgets.
class ConversationRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int logoSize = 34;
    static constexpr int headerHeight = 30;
    static constexpr int rowPadding = 4;
    static constexpr int sidePadding = 12;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const override;
};

} // namespace zorva::ui
