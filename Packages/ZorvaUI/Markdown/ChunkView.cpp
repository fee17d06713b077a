#include "ZorvaUI/Markdown/ChunkView.hpp"

#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Markdown/BlockView.hpp"

#include <QEvent>

#include <algorithm>

namespace zorva::ui {

ChunkView::ChunkView(MDChunk chunk, const MarkdownEnvironment &environment,
                     design::ColorScheme scheme, QWidget *parent)
    : BlockList(chunk.blocks, design::ZorvaSpace::s10, environment, scheme, parent)
    , m_chunk(std::move(chunk)) {
    // Seen before the chunk's own layout handles the event, so the column reading the
    // revision next sees the change.
    installEventFilter(this);
}

bool ChunkView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == this) {
        switch (event->type()) {
        case QEvent::LayoutRequest:
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ChildAdded:
        case QEvent::ChildRemoved:
            ++m_revision;
            break;
        default:
            break;
        }
    }
    return BlockList::eventFilter(watched, event);
}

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
    ++m_revision;
    return true;
}

} // namespace zorva::ui
