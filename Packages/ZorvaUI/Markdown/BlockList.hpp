#pragma once

#include "ZorvaDesign/Tokens/ColorScheme.hpp"
#include "ZorvaUI/Markdown/MarkdownEnvironment.hpp"
#include "ZorvaUI/Markdown/MarkdownModel.hpp"

#include <QWidget>

#include <vector>

namespace zorva::ui {

// A leading-aligned column of blocks, `spacing` points apart, one BlockView each.
class BlockList : public QWidget {
    Q_OBJECT

public:
    BlockList(const std::vector<MDBlock> &blocks, double spacing,
              const MarkdownEnvironment &environment, design::ColorScheme scheme,
              QWidget *parent = nullptr);
};

} // namespace zorva::ui
