/*
 * Stacks one view per block in a vertical layout and lets a growing message keep the views it
 * already has. Growth is tried from the front: the earlier blocks must be unchanged, the last one
 * may grow inside its own view, and further blocks are appended. A refusal leaves the column as it
 * was, so the caller can build a new one instead.
 */
#include "ZorvaUI/Markdown/BlockList.hpp"

#include "ZorvaUI/Markdown/BlockView.hpp"

#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zorva::ui {

BlockList::BlockList(const std::vector<MDBlock> &blocks, double spacing,
                     const MarkdownEnvironment &environment, design::ColorScheme scheme,
                     QWidget *parent)
    : QWidget(parent)
    , m_column(new QVBoxLayout(this)) {
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(static_cast<int>(std::lround(spacing)));
    for (const MDBlock &block : blocks) {
        m_views.push_back(new BlockView(block, environment, scheme, this));
        m_column->addWidget(m_views.back());
    }
}

bool BlockList::extend(const std::vector<MDBlock> &shown, const std::vector<MDBlock> &blocks,
                       const MarkdownEnvironment &environment, design::ColorScheme scheme) {
    // View i has to stand for shown[i], so a count that differs from the views means that shown is
    // not what this column displays.
    if (blocks.size() < shown.size() || shown.size() != m_views.size()) {
        return false;
    }
    if (!shown.empty()) {
        const std::size_t last = shown.size() - 1;
        // With shown A, B and blocks A, B2, C, A is compared here, B's view is asked to grow into
        // B2, and C gets a new view below.
        if (!std::equal(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(last),
                        blocks.begin())) {
            return false;
        }
        // Last of the checks: it changes the view only when it succeeds.
        if (!(shown[last] == blocks[last]) &&
            !m_views[last]->extend(shown[last], blocks[last], environment)) {
            return false;
        }
    }
    for (std::size_t i = shown.size(); i < blocks.size(); ++i) {
        m_views.push_back(new BlockView(blocks[i], environment, scheme, this));
        m_column->addWidget(m_views.back());
        // Shown now, so that it is measured with the others.
        if (isVisible()) {
            m_views.back()->show();
        }
    }
    return true;
}

} // namespace zorva::ui
