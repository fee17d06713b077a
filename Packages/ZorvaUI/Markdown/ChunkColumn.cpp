#include "ZorvaUI/Markdown/ChunkColumn.hpp"

#include "ZorvaUI/Markdown/ChunkView.hpp"

#include <algorithm>

namespace zorva::ui {
namespace {

// A chunk's height at a width, as a box layout gives it: a chunk of blocks that do not wrap is
// as tall as its size hint.
int measure(const ChunkView &view, int width) {
    const int height = view.hasHeightForWidth()
                           ? view.heightForWidth(width)
                           : view.sizeHint().expandedTo(view.minimumSizeHint()).height();
    const int least = std::max(view.minimumSizeHint().height(), view.minimumHeight());
    return std::max(
        0, std::clamp(height, std::min(least, view.maximumHeight()), view.maximumHeight()));
}

} // namespace

void ChunkColumn::insert(std::size_t index, ChunkView *view) {
    const std::size_t at = std::min(index, m_entries.size());
    m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(at), Entry{view});
    changedFrom(at);
}

void ChunkColumn::replace(std::size_t index, ChunkView *view) {
    if (index >= m_entries.size()) {
        insert(index, view);
        return;
    }
    m_entries[index] = Entry{view};
    changedFrom(index);
}

void ChunkColumn::truncate(std::size_t count) {
    if (count < m_entries.size()) {
        m_entries.resize(count);
        changedFrom(count);
    }
}

void ChunkColumn::remeasureAll() {
    for (Entry &entry : m_entries) {
        entry.measured = false;
    }
    changedFrom(0);
}

int ChunkColumn::height(int width) {
    refresh(width);
    return m_height;
}

QRect ChunkColumn::placeOf(std::size_t index, const QRect &area) {
    refresh(area.width());
    if (index >= m_entries.size()) {
        return {};
    }
    return {area.left(), area.top() + m_tops[index], area.width(), m_entries[index].height};
}

void ChunkColumn::place(const QRect &area) {
    refresh(area.width());
    const std::size_t from = area.topLeft() == m_placedAt ? m_placedCount : 0;
    for (std::size_t i = from; i < m_entries.size(); ++i) {
        const Entry &entry = m_entries[i];
        if (const QRect target(area.left(), area.top() + m_tops[i], area.width(), entry.height);
            entry.view->geometry() != target) {
            entry.view->setGeometry(target);
        }
    }
    m_placedAt = area.topLeft();
    m_placedCount = m_entries.size();
}

void ChunkColumn::refresh(int width) {
    const std::size_t n = m_entries.size();
    std::size_t from = std::min(m_summed, n);
    if (width != m_width) {
        m_width = width;
        from = 0;
        for (Entry &entry : m_entries) {
            entry.measured = false;
        }
    }
    if (m_check) {
        m_check = false;
        for (std::size_t i = 0; i < from; ++i) {
            if (m_entries[i].revision != m_entries[i].view->revision()) {
                from = i;
                break;
            }
        }
    }
    if (from == n && m_tops.size() == n) {
        return;
    }
    m_tops.resize(n);
    m_ends.resize(n);
    int top = 0;
    int end = 0;
    if (from > 0) {
        top = m_tops[from - 1] + m_entries[from - 1].height + m_spacing;
        end = m_ends[from - 1];
    }
    for (std::size_t i = from; i < n; ++i) {
        Entry &entry = m_entries[i];
        if (!entry.measured || entry.revision != entry.view->revision()) {
            entry.revision = entry.view->revision();
            entry.height = measure(*entry.view, width);
            entry.measured = true;
        }
        m_tops[i] = top;
        top += entry.height + m_spacing;
        end += (end > 0 ? m_spacing : 0) + entry.height;
        m_ends[i] = end;
    }
    m_height = n == 0 ? 0 : m_ends.back();
    m_placedCount = std::min(m_placedCount, from);
    m_summed = n;
}

void ChunkColumn::changedFrom(std::size_t index) {
    m_summed = std::min(m_summed, index);
    m_placedCount = std::min(m_placedCount, index);
}

} // namespace zorva::ui
