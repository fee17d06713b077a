/*
 * Keeps one number, the revision, that moves whenever something happens that can change the
 * chunk's height: certain events, seen by a filter the view installs on itself, or a successful
 * extend. A reader that remembers the last number can skip measuring while it stays the same.
 */
#include "ZorvaUI/Markdown/ChunkView.hpp"

#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Markdown/BlockView.hpp"

#include <QEvent>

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

bool ChunkView::extend(const MDChunk &chunk, const MarkdownEnvironment &environment,
                       design::ColorScheme scheme) {
    // BlockList::extend comes last because it is the step that may alter the view. A source going
    // from "ab" to "ac" stops before it, with m_chunk and the revision untouched.
    if (chunk.id != m_chunk.id || !chunk.source.starts_with(m_chunk.source) ||
        !BlockList::extend(m_chunk.blocks, chunk.blocks, environment, scheme)) {
        return false;
    }
    m_chunk = chunk;
    ++m_revision;
    return true;
}

} // namespace zorva::ui
