#include "ZorvaUI/Markdown/ChunkColumn.hpp"

#include "ZorvaUI/Markdown/ChunkView.hpp"

#include <QWidget>
#include <QWidgetItem>

#include <algorithm>
#include <cstddef>

namespace zorva::ui {

ChunkColumn::ChunkColumn(QWidget *parent)
    : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
}

ChunkColumn::~ChunkColumn() = default;

void ChunkColumn::insertChunk(int index, ChunkView *view) {
    addChildWidget(view);
    const auto at = static_cast<std::size_t>(std::clamp(index, 0, count()));
    Entry entry;
    entry.item = std::make_unique<QWidgetItemV2>(view);
    entry.view = view;
    m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
    changedFrom(at);
    QLayout::invalidate();
}

void ChunkColumn::showChunk(int index) {
    if (index < 0 || index >= count()) {
        return;
    }
    QWidget *widget = m_entries[static_cast<std::size_t>(index)].item->widget();
    const QRect rect = parentWidget()->contentsRect();
    refresh(rect.width());
    if (widget == nullptr) {
        return;
    }
    const int height = std::clamp(widget->hasHeightForWidth() ? widget->heightForWidth(rect.width())
                                                              : widget->sizeHint().height(),
                                  widget->minimumHeight(), widget->maximumHeight());
    widget->setGeometry(rect.left(), rect.top() + m_tops[static_cast<std::size_t>(index)],
                        rect.width(), height);
    widget->show();
}

void ChunkColumn::remeasureAll() {
    for (Entry &entry : m_entries) {
        entry.measured = false;
    }
    changedFrom(0);
    QLayout::invalidate();
}

void ChunkColumn::addItem(QLayoutItem *item) {
    Entry entry;
    entry.item.reset(item);
    entry.view = qobject_cast<ChunkView *>(item->widget());
    m_entries.push_back(std::move(entry));
    changedFrom(m_entries.size() - 1);
    QLayout::invalidate();
}

int ChunkColumn::count() const {
    return static_cast<int>(m_entries.size());
}

QLayoutItem *ChunkColumn::itemAt(int index) const {
    return index >= 0 && index < count() ? m_entries[static_cast<std::size_t>(index)].item.get()
                                         : nullptr;
}

QLayoutItem *ChunkColumn::takeAt(int index) {
    if (index < 0 || index >= count()) {
        return nullptr;
    }
    const auto at = static_cast<std::size_t>(index);
    QLayoutItem *item = m_entries[at].item.release();
    m_entries.erase(m_entries.begin() + index);
    changedFrom(at);
    QLayout::invalidate();
    return item;
}

void ChunkColumn::invalidate() {
    // From a chunk's own change (or the layout's activation): which one moved shows in the
    // revisions.
    m_check = true;
    QLayout::invalidate();
}

int ChunkColumn::heightForWidth(int width) const {
    refresh(width);
    return m_ends.empty() ? 0 : m_ends.back();
}

QSize ChunkColumn::sizeHint() const {
    // Asked at no particular width: summed afresh, so the kept heights stay those of the
    // column's own width.
    int height = 0;
    for (const Entry &entry : m_entries) {
        if (!entry.item->isEmpty()) {
            height += (height > 0 ? spacing() : 0) + itemHeight(*entry.item, 0);
        }
    }
    return {0, height};
}

void ChunkColumn::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    refresh(rect.width());
    const std::size_t from = rect == m_placed ? m_placedCount : 0;
    for (std::size_t i = from; i < m_entries.size(); ++i) {
        Entry &entry = m_entries[i];
        if (!entry.present) {
            continue;
        }
        if (const QRect target(rect.left(), rect.top() + m_tops[i], rect.width(), entry.height);
            entry.item->geometry() != target) {
            entry.item->setGeometry(target);
        }
    }
    m_placed = rect;
    m_placedCount = m_entries.size();
}

int ChunkColumn::itemHeight(const QLayoutItem &item, int width) {
    const int height =
        item.hasHeightForWidth() ? item.heightForWidth(width) : item.sizeHint().height();
    return std::clamp(height, item.minimumSize().height(), item.maximumSize().height());
}

bool ChunkColumn::current(const Entry &entry) {
    return entry.measured && entry.view != nullptr && entry.revision == entry.view->revision() &&
           entry.present == !entry.item->isEmpty();
}

void ChunkColumn::refresh(int width) const {
    const std::size_t n = m_entries.size();
    std::size_t from = std::min(m_summed, n);
    const int gap = spacing();
    if (width != m_width || gap != m_spacing) {
        m_width = width;
        m_spacing = gap;
        from = 0;
        for (Entry &entry : m_entries) {
            entry.measured = false;
        }
    }
    if (m_check) {
        m_check = false;
        for (std::size_t i = 0; i < from; ++i) {
            if (!current(m_entries[i])) {
                from = i;
                break;
            }
        }
    }
    if (from == n && m_ends.size() == n) {
        return;
    }
    m_ends.resize(n);
    m_tops.resize(n);
    int end = 0;
    int top = 0;
    if (from > 0) {
        const Entry &previous = m_entries[from - 1];
        end = m_ends[from - 1];
        top = m_tops[from - 1] + (previous.present ? previous.height + gap : 0);
    }
    for (std::size_t i = from; i < n; ++i) {
        Entry &entry = m_entries[i];
        if (!current(entry)) {
            entry.present = !entry.item->isEmpty();
            entry.revision = entry.view != nullptr ? entry.view->revision() : 0;
            entry.height = entry.present ? itemHeight(*entry.item, width) : 0;
            entry.measured = entry.view != nullptr;
        }
        m_tops[i] = top;
        if (entry.present) {
            end += (end > 0 ? gap : 0) + entry.height;
            top += entry.height + gap;
        }
        m_ends[i] = end;
    }
    m_placedCount = std::min(m_placedCount, from);
    m_summed = n;
}

void ChunkColumn::changedFrom(std::size_t index) {
    m_summed = std::min(m_summed, index);
    m_placedCount = std::min(m_placedCount, index);
}

} // namespace zorva::ui
