#pragma once

#include "ZorvaUI/Knowledge/KnowledgeController.hpp"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <utility>
#include <vector>

namespace zorva::ui {

// The Knowledge page's documents, one row per indexed document, newest first. A row keeps the
// height its delegate measured at the list's width until the list changes. Every row carries
// "knowledge-document" as its accessibility identifier.
class KnowledgeDocumentModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        identifierRole = Qt::UserRole + 1, // "knowledge-document"
        sizeLineRole,
        originLineRole,
        kindSymbolRole,
    };

    using QAbstractListModel::QAbstractListModel;

    void setItems(const std::vector<KnowledgeController::Item> &items);
    [[nodiscard]] const KnowledgeController::Item *item(const QModelIndex &index) const;
    // The row's height at `width`, measured once per width.
    [[nodiscard]] int rowHeight(int row, int width) const;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;

private:
    struct Measured {
        int width = -1;
        int height = 0;
    };
    std::vector<KnowledgeController::Item> m_items;
    mutable std::vector<Measured> m_heights;
};

// Paints a document's card: its kind symbol, its name (three lines at most), the size and
// origin lines and the delete button at the trailing edge.
class KnowledgeDocumentDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The card within the row's rectangle (the gap below it left out), and its delete button's
    // square.
    [[nodiscard]] static QRect cardRect(const QRect &row, const QModelIndex &index);
    [[nodiscard]] static QRect deleteRect(const QRect &row, const QModelIndex &index);
    // The card's height at `width`, the gap below it included unless it is the last.
    [[nodiscard]] static int measure(const QModelIndex &index, int width);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const override;
};

// The documents as one list under the page's scrolling: as tall as its rows at its width, it
// never scrolls itself. A click on a row's delete button, or Delete on the current row, asks
// to delete it.
class KnowledgeDocumentList final : public QListView {
    Q_OBJECT

public:
    explicit KnowledgeDocumentList(QWidget *parent = nullptr);

    void setItems(const std::vector<KnowledgeController::Item> &items);
    [[nodiscard]] KnowledgeDocumentModel &documents() const { return *m_model; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

Q_SIGNALS:
    void deleteRequested(const zorva::ui::KnowledgeController::Item &item);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    KnowledgeDocumentModel *m_model;
    // The list's height at the last few widths the page's layout asked for.
    mutable std::vector<std::pair<int, int>> m_heights;
};

} // namespace zorva::ui
