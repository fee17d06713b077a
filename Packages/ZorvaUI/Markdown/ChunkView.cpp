#include "ZorvaUI/Markdown/ChunkView.hpp"

#include "ZorvaUI/Markdown/BlockView.hpp"

#include <algorithm>

namespace zorva::ui {

ChunkView::ChunkView(MDChunk chunk, const MarkdownEnvironment &environment,
                     design::ColorScheme scheme, QWidget *parent)
    : BlockList(chunk.blocks, 10, environment, scheme, parent)
    , m_chunk(std::move(chunk)) {}

bool ChunkView::extend(const MDChunk &chunk) {
    const std::vector<MDBlock> &blocks = chunk.blocks;
    if (chunk.id != m_chunk.id || !chunk.source.starts_with(m_chunk.source) || blocks.empty() ||
        blocks.size() != m_chunk.blocks.size() ||
        !std::equal(blocks.begin(), blocks.end() - 1, m_chunk.blocks.begin()) ||
        blocks.back().value.index() != m_chunk.blocks.back().value.index() ||
        !blockViews().back()->extend(blocks.back())) {
        return false;
    }
    m_chunk = chunk;
    return true;
}

} // namespace zorva::ui
