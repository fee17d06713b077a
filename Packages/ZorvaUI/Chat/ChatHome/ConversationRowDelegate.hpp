#pragma once

#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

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
    static constexpr int rowPadding = design::pixels(design::ZorvaSpace::xs);
    static constexpr int sidePadding = design::pixels(design::ZorvaSpace::md);

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const override;
};

} // namespace zorva::ui
