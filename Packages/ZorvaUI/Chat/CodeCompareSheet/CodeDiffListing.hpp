#pragma once

#include "ZorvaCore/CodeDiff/CodeDiff.hpp"

#include <QAbstractListModel>
#include <QListView>
#include <QString>

#include <cstddef>
#include <vector>

namespace zorva::ui {

// The rows of a diff as a list model: every line, or only the changed ones. A row reads to
// assistive technology as its kind ("Added: ", "Removed: ", "Unchanged: ") and its text.
class CodeDiffRows final : public QAbstractListModel {
    Q_OBJECT

public:
    // The index of the row's line in lines().
    static constexpr int lineRole = Qt::UserRole;

    explicit CodeDiffRows(QObject *parent = nullptr);

    void setLines(std::vector<core::CodeDiff::Line> lines);
    // Hides or shows the unchanged lines; nothing is recomputed.
    void setChangesOnly(bool changesOnly);

    [[nodiscard]] const std::vector<core::CodeDiff::Line> &lines() const { return m_lines; }
    [[nodiscard]] const core::CodeDiff::Line &line(int row) const;
    // The line's text as drawn.
    [[nodiscard]] const QString &text(int row) const;
    // Every line's text as drawn, shown or not.
    [[nodiscard]] const std::vector<QString> &texts() const { return m_texts; }

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;

    // The marker and the spoken prefix of a kind.
    [[nodiscard]] static QString marker(core::CodeDiff::Kind kind);
    [[nodiscard]] static QString spokenPrefix(core::CodeDiff::Kind kind);

private:
    void rebuildShown();

    std::vector<core::CodeDiff::Line> m_lines;
    std::vector<QString> m_texts;
    // Indexes into m_lines of the rows shown, in order.
    std::vector<std::size_t> m_shown;
    bool m_changesOnly = false;
};

// The listing of a diff: one row per shown line with both line numbers, the marker and the text
// in a monospaced face of `size` points, never wrapped; the whole listing scrolls sideways.
// Only the rows in view are painted: every row has the same height, and the width of the
// widest line is measured once per diff.
class CodeDiffListing final : public QListView {
    Q_OBJECT

public:
    explicit CodeDiffListing(double size, QWidget *parent = nullptr);

    [[nodiscard]] CodeDiffRows &rows() const { return *m_rows; }
    void setLines(std::vector<core::CodeDiff::Line> lines);
    void setChangesOnly(bool changesOnly);

    [[nodiscard]] double size() const { return m_size; }
    [[nodiscard]] const QFont &rowFont() const { return m_font; }
    // Width and height of every row: the widest line, or the view when that is wider.
    [[nodiscard]] QSize rowSize() const;
    // Where a row's text starts, from the row's leading edge.
    [[nodiscard]] double textOffset() const;

protected:
    // The frame around the viewport (its top and bottom inset) on the code background.
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void measure();

    double m_size;
    QFont m_font;
    CodeDiffRows *m_rows;
    int m_rowHeight = 0;
    double m_widestText = 0;
};

} // namespace zorva::ui
