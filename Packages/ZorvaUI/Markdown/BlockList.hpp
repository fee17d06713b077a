#pragma once

#include "ZorvaDesign/Tokens/ColorScheme.hpp"
#include "ZorvaUI/Markdown/MarkdownEnvironment.hpp"
#include "ZorvaUI/Markdown/MarkdownModel.hpp"

#include <QWidget>

#include <vector>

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

private:
    std::vector<BlockView *> m_views;
};

} // namespace zorva::ui
