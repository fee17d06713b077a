#include "ZorvaUI/Markdown/BlockList.hpp"

#include "ZorvaUI/Markdown/BlockView.hpp"

#include <QVBoxLayout>

#include <cmath>

namespace zorva::ui {

BlockList::BlockList(const std::vector<MDBlock> &blocks, double spacing,
                     const MarkdownEnvironment &environment, design::ColorScheme scheme,
                     QWidget *parent)
    : QWidget(parent) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(static_cast<int>(std::lround(spacing)));
    for (const MDBlock &block : blocks) {
        m_views.push_back(new BlockView(block, environment, scheme, this));
        column->addWidget(m_views.back());
    }
}

} // namespace zorva::ui
