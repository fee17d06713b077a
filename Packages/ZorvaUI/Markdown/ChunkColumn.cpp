/*
 * Lays out a long column of chunk views without a Qt layout, measuring again only what changed.
 * For several widths at once it remembers each chunk's height and the running positions, and a
 * change lowers the mark up to which those sums hold. Every query goes through one refresh, which
 * sums on from that mark and measures chunks that are new, reset or at another revision. Placing
 * does the same with a count of chunks already in position. The chunks sit in group widgets of a
 * fixed number each, so their geometry is relative to their group.
 */
#include "ZorvaUI/Markdown/ChunkColumn.hpp"

#include "ZorvaUI/Markdown/ChunkView.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace zorva::ui {
namespace {

// A run of chunks; it paints nothing itself. A chunk's change goes on to the view, which
// places the chunks.
class ChunkGroup final : public QWidget {
public:
    explicit ChunkGroup(QWidget *view)
        : QWidget(view) {
        // Lets Qt repaint only the newly exposed part when the group is resized, which fits
        // content that stays at the top left.
        setAttribute(Qt::WA_StaticContents);
    }

protected:
    bool event(QEvent *event) override {
        if (event->type() == QEvent::LayoutRequest) {
            // At once: a round of posted events more would settle a change a round later.
            QEvent request(QEvent::LayoutRequest);
            // Sent directly to the view, because the group has no layout of its own that could
            // answer the request.
            QCoreApplication::sendEvent(parentWidget(), &request);
            return true;
        }
        return QWidget::event(event);
    }
};

// A chunk's height at a width, as a box layout gives it: a chunk of blocks that do not wrap is
// as tall as its size hint.
int heightAt(const ChunkView &view, int width) {
    const int height = view.hasHeightForWidth()
                           ? view.heightForWidth(width)
                           : view.sizeHint().expandedTo(view.minimumSizeHint()).height();
    const int least = std::max(view.minimumSizeHint().height(), view.minimumHeight());
    // The lower bound is capped at the maximum because std::clamp needs its bounds in order: a
    // least height of 50 with a maximum of 40 gives 40.
    return std::max(
        0, std::clamp(height, std::min(least, view.maximumHeight()), view.maximumHeight()));
}

} // namespace

// An index past the end appends. Every measure gets an empty slot at the same place, which keeps
// slots and entries parallel and lets the shifted chunks keep their measured heights.
void ChunkColumn::insert(std::size_t index, ChunkView *view) {
    const std::size_t at = std::min(index, m_entries.size());
    m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(at), view);
    for (Measure &measure : m_measures) {
        measure.slots.insert(measure.slots.begin() + static_cast<std::ptrdiff_t>(at), Slot{});
    }
    changedFrom(at);
}

// The fresh slot forces a measurement even if the new view has the old one's revision. The view
// that was there is only dropped from the list, not deleted here.
void ChunkColumn::replace(std::size_t index, ChunkView *view) {
    if (index >= m_entries.size()) {
        insert(index, view);
        return;
    }
    m_entries[index] = view;
    for (Measure &measure : m_measures) {
        measure.slots[index] = Slot{};
    }
    changedFrom(index);
}

// Creates the groups up to the one asked for. If groupSize were 4, index 9 would need group 2, and
// so three groups.
QWidget *ChunkColumn::parentFor(std::size_t index) {
    const std::size_t group = index / groupSize;
    while (m_groups.size() <= group) {
        m_groups.push_back(new ChunkGroup(m_view));
    }
    return m_groups[group];
}

// Entries go first, because deleting a group also deletes the chunks that are its children and no
// entry may point at one. Chunks cut from a group that stays are not deleted here.
void ChunkColumn::truncate(std::size_t count) {
    if (count < m_entries.size()) {
        m_entries.resize(count);
        for (Measure &measure : m_measures) {
            measure.slots.resize(count);
        }
        changedFrom(count);
    }
    // Rounds up, so a partly filled group stays: with 4 to a group, 9 chunks keep three groups and
    // 0 keep none.
    const std::size_t groups = (count + groupSize - 1) / groupSize;
    while (m_groups.size() > groups) {
        delete m_groups.back();
        m_groups.pop_back();
    }
}

// Distrusts every height even at an unchanged revision, for changes that a revision does not show.
void ChunkColumn::remeasureAll() {
    for (Measure &measure : m_measures) {
        for (Slot &slot : measure.slots) {
            slot.measured = false;
        }
    }
    changedFrom(0);
}

// Only sets a flag. The revisions are compared in the next refresh of each width, so calling this
// often costs little.
void ChunkColumn::check() {
    for (Measure &measure : m_measures) {
        measure.check = true;
    }
}

int ChunkColumn::height(int width) {
    return refresh(width).height;
}

void ChunkColumn::showChunk(std::size_t index, const QRect &area) {
    const Measure &measure = refresh(area.width());
    if (index >= m_entries.size()) {
        return;
    }
    const std::size_t group = index / groupSize;
    // Positions the chunk, and those after it in its group, before anything is shown, so it does
    // not appear at an old place. m_placedCount stays as it is, and place still covers the rest.
    placeGroup(measure, group, index, area);
    m_entries[index]->show();
    if (m_groups[group]->isHidden()) {
        m_groups[group]->show();
    }
}

void ChunkColumn::place(const QRect &area) {
    // Has to come before m_placedCount is read, since refresh lowers that count when heights at
    // the placed width have changed.
    const Measure &measure = refresh(area.width());
    const std::size_t from =
        area.topLeft() == m_placedAt && area.width() == m_placedWidth ? m_placedCount : 0;
    // Starts in the group that holds the first unplaced chunk. With 4 to a group and from at 6,
    // group 1 is placed from 6 and group 2 from 8.
    for (std::size_t group = from / groupSize; group * groupSize < m_entries.size(); ++group) {
        placeGroup(measure, group, std::max(from, group * groupSize), area);
    }
    m_placedAt = area.topLeft();
    m_placedWidth = area.width();
    m_placedCount = m_entries.size();
}

// The group must hold at least one chunk, or last would fall before first. Its rectangle spans
// from its first chunk's top to its last chunk's bottom, and is computed even when from skips the
// earlier chunks.
void ChunkColumn::placeGroup(const Measure &measure, std::size_t group, std::size_t from,
                             const QRect &area) {
    const std::size_t first = group * groupSize;
    const std::size_t last = std::min(m_entries.size(), first + groupSize) - 1;
    const int top = measure.tops[first];
    if (const QRect target(area.left(), area.top() + top, area.width(),
                           measure.tops[last] + measure.slots[last].height - top);
        m_groups[group]->geometry() != target) {
        m_groups[group]->setGeometry(target);
    }
    for (std::size_t i = from; i <= last; ++i) {
        // Subtracting the group's top turns a column position into one inside the group, so chunks
        // keep their geometry when the whole group moves.
        if (const QRect target(0, measure.tops[i] - top, area.width(), measure.slots[i].height);
            m_entries[i]->geometry() != target) {
            m_entries[i]->setGeometry(target);
        }
    }
}

// Returns the up-to-date measure for a width, reusing or evicting one as needed. The reference is
// good only until a refresh for another width, which may overwrite or move it.
ChunkColumn::Measure &ChunkColumn::refresh(int width) {
    const std::size_t n = m_entries.size();
    auto found = std::find_if(m_measures.begin(), m_measures.end(),
                              [width](const Measure &measure) { return measure.width == width; });
    if (found == m_measures.end()) {
        if (m_measures.size() < widthsKept) {
            found = m_measures.insert(m_measures.end(), Measure{});
        } else {
            // The placed width's stays: a change is told by its heights before and after.
            found = std::min_element(m_measures.begin(), m_measures.end(),
                                     [this](const Measure &a, const Measure &b) {
                                         const bool keepA = a.width == m_placedWidth;
                                         const bool keepB = b.width == m_placedWidth;
                                         // A measure at the placed width sorts last; among the
                                         // others the one used longest ago is evicted.
                                         return keepA != keepB ? keepB : a.used < b.used;
                                     });
            *found = Measure{};
        }
        found->width = width;
        found->slots.resize(n);
    }
    Measure &measure = *found;
    measure.used = ++m_uses;
    std::size_t from = std::min(measure.summed, n);
    if (measure.check) {
        measure.check = false;
        // Looks only at the summed part, as everything after it is gone through below anyway. The
        // first changed chunk is where summing restarts.
        for (std::size_t i = 0; i < from; ++i) {
            if (measure.slots[i].revision != m_entries[i]->revision()) {
                from = i;
                break;
            }
        }
    }
    // The size test matters after a truncation: all remaining sums hold, but tops is still too
    // long and the height is that of the longer column, so the code below has to run.
    if (from == n && measure.tops.size() == n) {
        return measure;
    }
    measure.tops.resize(n);
    measure.ends.resize(n);
    int top = 0;
    int end = 0;
    if (from > 0) {
        top = measure.tops[from - 1] + measure.slots[from - 1].height + m_spacing;
        end = measure.ends[from - 1];
    }
    for (std::size_t i = from; i < n; ++i) {
        Slot &slot = measure.slots[i];
        const ChunkView &view = *m_entries[i];
        // A chunk that merely moved keeps its height and is only summed again.
        if (!slot.measured || slot.revision != view.revision()) {
            slot.revision = view.revision();
            slot.height = heightAt(view, width);
            slot.measured = true;
        }
        // With heights 20 and 30 and a spacing of 8, the tops are 0 and 28 and the ends 20 and 58.
        // An end carries no trailing spacing, so the last one is the column's height.
        measure.tops[i] = top;
        top += slot.height + m_spacing;
        end += (end > 0 ? m_spacing : 0) + slot.height;
        measure.ends[i] = end;
    }
    measure.height = n == 0 ? 0 : measure.ends.back();
    // Chunks from the first re-summed one may have moved, so the next place has to go over them
    // again.
    if (width == m_placedWidth) {
        m_placedCount = std::min(m_placedCount, from);
    }
    measure.summed = n;
    return measure;
}

// Sums and positions before the index stay valid. Taking the minimum keeps an earlier pending
// change from being forgotten when a later one follows.
void ChunkColumn::changedFrom(std::size_t index) {
    for (Measure &measure : m_measures) {
        measure.summed = std::min(measure.summed, index);
    }
    m_placedCount = std::min(m_placedCount, index);
}

} // namespace zorva::ui
