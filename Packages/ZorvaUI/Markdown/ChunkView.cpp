#include "ZorvaUI/Markdown/ChunkView.hpp"

namespace zorva::ui {

ChunkView::ChunkView(MDChunk chunk, const MarkdownEnvironment &environment,
                     design::ColorScheme scheme, QWidget *parent)
    : BlockList(chunk.blocks, 10, environment, scheme, parent)
    , m_chunk(std::move(chunk)) {}

} // namespace zorva::ui
