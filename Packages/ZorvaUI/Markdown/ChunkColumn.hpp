#pragma once

#include <QRect>

#include <cstddef>
#include <vector>

namespace zorva::ui {

class ChunkView;

// Where a message's chunks go: one under another, `spacing` apart, each as tall as its height
// for the column's width. A long answer holds thousands of chunks and a stream changes only the
// last ones, so the column keeps every chunk's height and the running sums for one width: a
// change measures again only the chunks whose revision moved and sums from the first of them,
// and placing moves only the chunks from there on. It is no layout: nothing visits every chunk
// when one of them changes.
class ChunkColumn {
public:
    explicit ChunkColumn(int spacing)
        : m_spacing(spacing) {}

    void insert(std::size_t index, ChunkView *view);
    void replace(std::size_t index, ChunkView *view);
    // Chunk `index` changed in place: measured again from it on.
    void changed(std::size_t index) { changedFrom(index); }
    // Keeps the first `count` chunks.
    void truncate(std::size_t count);
    // Forgets every measured height (all chunks changed at once).
    void remeasureAll();
    // Some chunk may have changed on its own: the revisions tell which.
    void check() { m_check = true; }

    [[nodiscard]] int height(int width);
    // The place of chunk `index` in `area`, whose top left is the column's.
    [[nodiscard]] QRect placeOf(std::size_t index, const QRect &area);
    // Moves the chunks whose place in `area` may have changed to it.
    void place(const QRect &area);

private:
    struct Entry {
        ChunkView *view = nullptr;
        bool measured = false;
        int revision = 0;
        int height = 0;
    };

    // Brings the heights and sums up to date for `width`.
    void refresh(int width);
    void changedFrom(std::size_t index);

    int m_spacing;
    std::vector<Entry> m_entries;
    int m_width = -1;
    bool m_check = false;
    // The leading entries whose heights and sums hold for m_width.
    std::size_t m_summed = 0;
    // Entry i's top below the column's top, and the column's height through entry i.
    std::vector<int> m_tops;
    std::vector<int> m_ends;
    int m_height = 0;
    // The leading entries placed in an area at m_placedAt with m_width.
    QPoint m_placedAt;
    std::size_t m_placedCount = 0;
};

} // namespace zorva::ui
