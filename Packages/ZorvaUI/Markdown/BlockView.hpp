#pragma once

#include "ZorvaDesign/Tokens/ColorScheme.hpp"
#include "ZorvaUI/Markdown/MarkdownEnvironment.hpp"
#include "ZorvaUI/Markdown/MarkdownModel.hpp"

#include <QWidget>

#include <optional>
#include <vector>

class QBoxLayout;

namespace zorva::ui {

class BlockList;
class CodeBlockView;
class InlineText;

// One block of a message, drawn by its kind: paragraphs and headings as inline text, code,
// tables and formulas by their own views, quotes and lists composed of block lists, so nested
// content indents by composition alone.
class BlockView : public QWidget {
    Q_OBJECT

public:
    // The size factor of a heading level; levels outside 1 to 6 take the nearest.
    [[nodiscard]] static double headingScale(int level);

    BlockView(const MDBlock &block, const MarkdownEnvironment &environment,
              design::ColorScheme scheme, QWidget *parent = nullptr);

    // Shows `block` in place of `shown` (what this view shows) when it only grows it: a code
    // block in the same language, a paragraph whose text goes on, a quote or a list whose last
    // part grows or gains more after it. Else changes nothing and returns false.
    bool extend(const MDBlock &shown, const MDBlock &block, const MarkdownEnvironment &environment);

private:
    // Adds an item numbered `number` to the list.
    void addItem(bool ordered, int number, const MDListItem &item,
                 const MarkdownEnvironment &environment);
    // The marker of one list item: a check box for a task item, else the number or a bullet.
    [[nodiscard]] QWidget *marker(bool ordered, int number, std::optional<bool> checkbox,
                                  QWidget *parent) const;
    [[nodiscard]] QWidget *list(const MDBlock::List &list, const MarkdownEnvironment &environment);
    [[nodiscard]] QWidget *quote(const MDBlock::Quote &quote,
                                 const MarkdownEnvironment &environment);

    design::ColorScheme m_scheme;
    double m_size;
    CodeBlockView *m_code = nullptr;
    InlineText *m_paragraph = nullptr;
    BlockList *m_quote = nullptr;
    // A list's items: their column and each item's blocks.
    QWidget *m_items = nullptr;
    QBoxLayout *m_itemColumn = nullptr;
    std::vector<BlockList *> m_itemBlocks;
};

// Resolves the colours of every Markdown view under `root` for the scheme again: texts are
// rebuilt, quoted content takes the scheme's secondary colour; painted parts follow by
// themselves.
void recolor(QWidget *root, design::ColorScheme scheme);

} // namespace zorva::ui
