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
        setAttribute(Qt::WA_StaticContents);
    }

protected:
    bool event(QEvent *event) override {
        if (event->type() == QEvent::LayoutRequest) {
            // At once: a round of posted events more would settle a change a round later.
            QEvent request(QEvent::LayoutRequest);
            QCoreApplication::sendEvent(parentWidget(), &request);
            return true;
        }
        return QWidget::event(event);
    }
};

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

QWidget *ChunkColumn::parentFor(std::size_t index) {
    const std::size_t group = index / groupSize;
    while (m_groups.size() <= group) {
        m_groups.push_back(new ChunkGroup(m_view));
    }
    return m_groups[group];
}

void ChunkColumn::truncate(std::size_t count) {
    if (count < m_entries.size()) {
        m_entries.resize(count);
        changedFrom(count);
    }
    const std::size_t groups = (count + groupSize - 1) / groupSize;
    while (m_groups.size() > groups) {
        delete m_groups.back();
        m_groups.pop_back();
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

void ChunkColumn::showChunk(std::size_t index, const QRect &area) {
    refresh(area.width());
    if (index >= m_entries.size()) {
        return;
    }
    const std::size_t group = index / groupSize;
    placeGroup(group, index, area);
    m_entries[index].view->show();
    if (m_groups[group]->isHidden()) {
        m_groups[group]->show();
    }
}

void ChunkColumn::place(const QRect &area) {
    refresh(area.width());
    const std::size_t from = area.topLeft() == m_placedAt ? m_placedCount : 0;
    for (std::size_t group = from / groupSize; group * groupSize < m_entries.size(); ++group) {
        placeGroup(group, std::max(from, group * groupSize), area);
    }
    m_placedAt = area.topLeft();
    m_placedCount = m_entries.size();
}

void ChunkColumn::placeGroup(std::size_t group, std::size_t from, const QRect &area) {
    const std::size_t first = group * groupSize;
    const std::size_t last = std::min(m_entries.size(), first + groupSize) - 1;
    const int top = m_tops[first];
    if (const QRect target(area.left(), area.top() + top, area.width(),
                           m_tops[last] + m_entries[last].height - top);
        m_groups[group]->geometry() != target) {
        m_groups[group]->setGeometry(target);
    }
    for (std::size_t i = from; i <= last; ++i) {
        const Entry &entry = m_entries[i];
        if (const QRect target(0, m_tops[i] - top, area.width(), entry.height);
            entry.view->geometry() != target) {
            entry.view->setGeometry(target);
        }
    }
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
