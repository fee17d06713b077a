/*
 * Serves a vector of text and value pairs to a picker, read only; setChoices() swaps the whole
 * vector between the begin and end of a model reset, so views drop their old indexes.
 */
#include "ZorvaUI/Chat/ConversationSettingsSheet/ChoiceListModel.hpp"

#include <utility>

namespace zorva::ui {

void ChoiceListModel::setChoices(std::vector<Choice> choices) {
    beginResetModel();
    m_choices = std::move(choices);
    endResetModel();
}

int ChoiceListModel::rowCount(const QModelIndex &parent) const {
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_choices.size());
}

QVariant ChoiceListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(m_choices.size())) {
        return {};
    }
    const Choice &choice = m_choices[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::AccessibleTextRole:
        return choice.text;
    case Qt::UserRole:
        return choice.value;
    default:
        return {};
    }
}

} // namespace zorva::ui
