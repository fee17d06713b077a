#pragma once

#include "ZorvaDesign/Tokens/ColorScheme.hpp"
#include "ZorvaUI/Markdown/MarkdownEnvironment.hpp"
#include "ZorvaUI/Markdown/MarkdownModel.hpp"

#include <QScrollArea>

#include <string>
#include <vector>

class QAction;

namespace zorva::ui {

class InlineText;

// One table of a message: a header row and the body rows on a rounded grid whose columns are as
// wide as their widest cell (40 to 340 points of text, wrapping beyond), scrolling sideways only
// when wider than the view. Its context menu copies the table as tab-separated values.
class TableBlockView : public QScrollArea {
    Q_OBJECT

public:
    TableBlockView(MDTable table, const MarkdownEnvironment &environment,
                   design::ColorScheme scheme = design::ColorScheme::light,
                   QWidget *parent = nullptr);

    [[nodiscard]] const MDTable &table() const { return m_table; }
    // The table's plain text: a line per row, cells joined by tabs, rows as written.
    [[nodiscard]] std::string tsv() const;
    void copyTSV() const;
    [[nodiscard]] QAction *copyAction() const { return m_copyAction; }
    // Cells row by row, the header first, each row filled to the column count.
    [[nodiscard]] const std::vector<std::vector<InlineText *>> &cells() const { return m_cells; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    InlineText *cell(const MDInlines &inlines, std::size_t column, bool header,
                     design::ColorScheme scheme, QWidget *grid);

    MDTable m_table;
    double m_size;
    std::vector<std::vector<InlineText *>> m_cells;
    QAction *m_copyAction = nullptr;
};

} // namespace zorva::ui
