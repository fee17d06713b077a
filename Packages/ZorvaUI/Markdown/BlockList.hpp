#pragma once

#include "ZorvaDesign/Tokens/ColorScheme.hpp"
#include "ZorvaUI/Markdown/MarkdownEnvironment.hpp"
#include "ZorvaUI/Markdown/MarkdownModel.hpp"

#include <QWidget>

#include <vector>

class QVBoxLayout;

namespace zorva::ui {

class BlockView;

// A leading-aligned column of blocks, `spacing` points apart, one BlockView each.
class BlockList : public QWidget {
    Q_OBJECT

public:
    BlockList(const std::vector<MDBlock> &blocks, double spacing,
              const MarkdownEnvironment &environment, design::ColorScheme scheme,
              QWidget *parent = nullptr);

    [[nodiscard]] const std::vector<BlockView *> &blockViews() const { return m_views; }

    // Shows `blocks` in place of the `shown` ones when they only extend them: the same blocks
    // but the last, that one the same or grown in place (BlockView::extend), then perhaps more
    // blocks, which get views of their own. Else changes nothing and returns false.
    bool extend(const std::vector<MDBlock> &shown, const std::vector<MDBlock> &blocks,
                const MarkdownEnvironment &environment, design::ColorScheme scheme);

private:
    QVBoxLayout *m_column;
    std::vector<BlockView *> m_views;
};

} // namespace zorva::ui
