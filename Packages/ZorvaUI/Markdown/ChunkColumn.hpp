#pragma once

#include <QLayout>
#include <QRect>

#include <cstddef>
#include <memory>
#include <vector>

namespace zorva::ui {

class ChunkView;

// A message's column of chunks: each as tall as its height for the column's width, `spacing`
// apart. A long answer holds thousands of chunks and a stream changes only the last ones, so
// the column keeps every chunk's height and the running sums for one width: a change measures
// again only the chunks whose revision moved and sums from the first of them, and placing
// moves only the chunks from there on.
class ChunkColumn final : public QLayout {
public:
    explicit ChunkColumn(QWidget *parent);
    ~ChunkColumn() override;

    // Puts the chunk's item at `index`, as addWidget puts it at the end.
    void insertChunk(int index, ChunkView *view);
    // Shows a chunk that was put in while the column is on screen, at its place: shown
    // anywhere else first, it would repaint the chunks it covered there.
    void showChunk(int index);
    // Forgets every measured height (all chunks changed at once).
    void remeasureAll();

    void addItem(QLayoutItem *item) override;
    [[nodiscard]] int count() const override;
    [[nodiscard]] QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    void invalidate() override;

    [[nodiscard]] Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSize() const override { return {0, 0}; }
    void setGeometry(const QRect &rect) override;

private:
    struct Entry {
        std::unique_ptr<QLayoutItem> item;
        // Null for an item that is no chunk: measured again whenever the column checks.
        ChunkView *view = nullptr;
        bool measured = false;
        int revision = 0;
        bool present = false;
        int height = 0;
    };

    [[nodiscard]] static int itemHeight(const QLayoutItem &item, int width);
    [[nodiscard]] static bool current(const Entry &entry);
    // Brings the heights and sums up to date for `width`.
    void refresh(int width) const;
    void changedFrom(std::size_t index);

    mutable std::vector<Entry> m_entries;
    mutable int m_width = -1;
    mutable int m_spacing = -1;
    // Some chunk may have changed on its own: compare the revisions.
    mutable bool m_check = false;
    // The leading entries whose heights and sums hold for m_width.
    mutable std::size_t m_summed = 0;
    // The column's height through entry i, and entry i's top below the column's top.
    mutable std::vector<int> m_ends;
    mutable std::vector<int> m_tops;
    QRect m_placed;
    // The leading entries placed for m_placed.
    mutable std::size_t m_placedCount = 0;
};

} // namespace zorva::ui
