#include "ZorvaUI/Markdown/ChunkView.hpp"

#include "ZorvaUI/Markdown/BlockList.hpp"

#include <QVBoxLayout>

namespace zorva::ui {

ChunkView::ChunkView(MDChunk chunk, const MarkdownEnvironment &environment,
                     design::ColorScheme scheme, QWidget *parent)
    : QWidget(parent)
    , m_chunk(std::move(chunk)) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new BlockList(m_chunk.blocks, 10, environment, scheme, this));
}

} // namespace zorva::ui
