#pragma once

#include <QAbstractListModel>
#include <QString>

#include <vector>

namespace zorva::ui {

// The rows of a picker as one list: the shown text and the value it stands for (the user
// role). A new list replaces the old one in a single reset, so a long list costs its picker
// one update instead of one per row.
class ChoiceListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    struct Choice {
        QString text;
        QString value;
    };

    using QAbstractListModel::QAbstractListModel;

    void setChoices(std::vector<Choice> choices);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;

private:
    std::vector<Choice> m_choices;
};

} // namespace zorva::ui
