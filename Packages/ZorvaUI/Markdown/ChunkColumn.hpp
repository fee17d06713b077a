#pragma once

#include <QRect>

class QWidget;

#include <cstddef>
#include <vector>

namespace zorva::ui {

class ChunkView;

// Where a message's chunks go: one under another, `spacing` apart, each as tall as its height
// for the column's width. A long answer holds thousands of chunks and a stream changes only the
// last ones, so the column keeps every chunk's height and the running sums for one width: a
// change measures again only the chunks whose revision moved and sums from the first of them,
// and placing moves only the chunks from there on. It is no layout: nothing visits every chunk
// when one of them changes. Heights are kept for the last `widthsKept` widths asked: a scroll
// area whose bar shows as needed asks the height at a width a pixel apart for each pixel of
// the bar's, on every change. The chunks sit in groups of `groupSize`, one widget each, so that
// painting and Qt's account of what covers what go through the groups and one group's chunks,
// never through every chunk.
class ChunkColumn {
public:
    static constexpr std::size_t groupSize = 32;
    static constexpr std::size_t widthsKept = 16;

    ChunkColumn(QWidget *view, int spacing)
        : m_view(view)
        , m_spacing(spacing) {}

    // The widget the chunk at `index` belongs in, made when it is the group's first.
    [[nodiscard]] QWidget *parentFor(std::size_t index);

    void insert(std::size_t index, ChunkView *view);
    void replace(std::size_t index, ChunkView *view);
    // Chunk `index` changed in place: measured again from it on.
    void changed(std::size_t index) { changedFrom(index); }
    // Keeps the first `count` chunks (the others are gone) and their groups.
    void truncate(std::size_t count);
    // Forgets every measured height (all chunks changed at once).
    void remeasureAll();
    // Some chunk may have changed on its own: the revisions tell which.
    void check();

    [[nodiscard]] int height(int width);
    // Shows a chunk put in while the view is on screen at its place in `area`, whose top left
    // is the column's: shown anywhere else first, it would repaint what it covered there.
    void showChunk(std::size_t index, const QRect &area);
    // Moves the chunks and groups whose place in `area` may have changed to it.
    void place(const QRect &area);

private:
    struct Slot {
        bool measured = false;
        int revision = 0;
        int height = 0;
    };
    // Every chunk's height at one width, and the running sums.
    struct Measure {
        int width = -1;
        std::vector<Slot> slots;
        // The leading slots whose heights and sums hold.
        std::size_t summed = 0;
        // Slot i's top below the column's top, and the column's height through slot i.
        std::vector<int> tops;
        std::vector<int> ends;
        int height = 0;
        bool check = false;
        unsigned long long used = 0;
    };

    // The measure at `width`, brought up to date.
    Measure &refresh(int width);
    void changedFrom(std::size_t index);

    // Places group `group` and its chunks from `from` on.
    void placeGroup(const Measure &measure, std::size_t group, std::size_t from,
                    const QRect &area);

    QWidget *m_view;
    int m_spacing;
    std::vector<ChunkView *> m_entries;
    std::vector<QWidget *> m_groups;
    std::vector<Measure> m_measures;
    unsigned long long m_uses = 0;
    // The leading entries placed in an area at m_placedAt, m_placedWidth wide.
    QPoint m_placedAt;
    int m_placedWidth = -1;
    std::size_t m_placedCount = 0;
};

} // namespace zorva::ui
