#pragma once

#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Models/ModelRow.hpp"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>
#include <vector>

class QMenu;

namespace zorva::ui {

// One line of a model list: a section header, a model row or a section footer.
struct ModelRowEntry {
    enum class Kind { header, model, footer };
    Kind kind = Kind::model;
    // The header or footer text; for a model, its name.
    QString text;
    // Present for a model line.
    std::optional<ModelRow::Content> row;
    // Measured once when the entry is made; the view asks for it on every layout.
    int height = 0;

    static ModelRowEntry header(const QString &text);
    static ModelRowEntry footer(const QString &text);
    static ModelRowEntry model(ModelRow::Content row);
};

// The lines of a virtualised model list, replaced whole when their source changes.
class ModelRowListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        kindRole = Qt::UserRole + 1,
        // The ModelRef string form of a model line; invalid for the others.
        idRole,
        favoriteRole,
        selectedRole,
    };

    using QAbstractListModel::QAbstractListModel;

    void setEntries(std::vector<ModelRowEntry> entries);
    [[nodiscard]] const std::vector<ModelRowEntry> &entries() const { return m_entries; }
    // The model line at `row`, else null.
    [[nodiscard]] const ModelRowEntry *modelAt(int row) const;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    std::vector<ModelRowEntry> m_entries;
};

// Paints the lines: headers and footers as plain text, model rows with ModelRow::paint on the
// surface colour.
class ModelRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int sidePadding = design::pixels(design::ZorvaSpace::lg);

    explicit ModelRowDelegate(const ModelRowListModel &rows, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const override;

private:
    const ModelRowListModel &m_rows;
};

// A context-menu item of a model line: the desktop's form of a trailing swipe action.
struct ModelRowAction {
    QString label;
    QString symbol;
    design::DynamicColor tint;
    std::function<void()> run;
};

// The list view of model lines: virtualised, plain text, rows the whole click target. The
// context menu (right click or the menu key on the current line) offers `actions` of the line.
class ModelRowListView final : public QListView {
    Q_OBJECT

public:
    using Actions = std::function<std::vector<ModelRowAction>(const ModelRowEntry &)>;

    ModelRowListView(ModelRowListModel &rows, Actions actions, QWidget *parent = nullptr);

    [[nodiscard]] ModelRowListModel &rows() const { return m_rows; }
    // The menu the line at `row` offers; empty for headers and footers.
    [[nodiscard]] std::vector<ModelRowAction> actionsAt(int row) const;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    ModelRowListModel &m_rows;
    Actions m_actions;
};

} // namespace zorva::ui
