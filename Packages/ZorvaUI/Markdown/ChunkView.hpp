#pragma once

#include "ZorvaDesign/Tokens/ColorScheme.hpp"
#include "ZorvaUI/Markdown/BlockList.hpp"
#include "ZorvaUI/Markdown/MarkdownEnvironment.hpp"
#include "ZorvaUI/Markdown/MarkdownModel.hpp"

namespace zorva::ui {

// One chunk of a message: its blocks, 10 points apart. Two chunk views show the same thing
// when their sources are equal.
class ChunkView : public BlockList {
    Q_OBJECT

public:
    ChunkView(MDChunk chunk, const MarkdownEnvironment &environment, design::ColorScheme scheme,
              QWidget *parent = nullptr);

    [[nodiscard]] const MDChunk &chunk() const { return m_chunk; }
    // Whether this view already shows `chunk`: the same place in the message and source.
    [[nodiscard]] bool shows(const MDChunk &chunk) const {
        return chunk.id == m_chunk.id && chunk.source == m_chunk.source;
    }
    // Shows `chunk` in place when it only extends this one: the same place, a source this
    // one's starts, and blocks that extend this one's (BlockList::extend). Else changes
    // nothing and returns false.
    bool extend(const MDChunk &chunk, const MarkdownEnvironment &environment,
                design::ColorScheme scheme);

    // Moves on every change that may change the chunk's height for a width.
    [[nodiscard]] int revision() const { return m_revision; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    MDChunk m_chunk;
    int m_revision = 0;
};

} // namespace zorva::ui
