#include "ZorvaUI/Shared/RowsInView.hpp"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <unordered_map>

namespace zorva::ui {

RowsInView::RowsInView(int spacing, QWidget *parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
    , m_rest(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed))
    , m_spacing(spacing) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(spacing);
    m_layout->addItem(m_rest);
}

RowsInView::~RowsInView() = default;

void RowsInView::setItems(Items items) {
    m_items = std::move(items);
    std::unordered_multimap<std::string, QWidget *> kept;
    for (std::size_t index = 0; index < m_made.size(); ++index) {
        m_layout->removeWidget(m_made[index]);
        kept.emplace(std::move(m_keys[index]), m_made[index]);
    }
    // As many rows as before, so that a list scrolled down stays filled, and at least the view.
    const std::size_t before = m_made.size();
    m_made.clear();
    m_keys.clear();
    m_madeHeight = 0;
    m_measuredAt = measureWidth();
    const int wanted = wantedBottom();
    for (std::size_t index = 0;
         index < m_items.count && (index < before || m_made.empty() || m_madeHeight < wanted);
         ++index) {
        std::string key = m_items.key(index);
        QWidget *row = nullptr;
        if (const auto found = kept.find(key); found != kept.end()) {
            row = found->second;
            kept.erase(found);
            m_items.refresh(*row, index);
        } else {
            row = m_items.make(index);
        }
        append(row, std::move(key));
    }
    // Later, so that a row whose own signal reloaded the list outlives its slot.
    for (const auto &[key, row] : kept) {
        row->hide();
        row->deleteLater();
    }
    estimateRest();
}

bool RowsInView::event(QEvent *event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Resize:
    case QEvent::Move:
        fillSoon();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool RowsInView::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Resize) {
        fillSoon();
    }
    return QWidget::eventFilter(watched, event);
}

QScrollArea *RowsInView::area() {
    if (m_area) {
        return m_area;
    }
    for (QWidget *up = parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(up)) {
            m_area = scroll;
            scroll->viewport()->installEventFilter(this);
            connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
                    &RowsInView::fillSoon);
            return scroll;
        }
    }
    return nullptr;
}

bool RowsInView::placed() {
    QScrollArea *scroll = area();
    return scroll != nullptr && scroll->isVisible() &&
           scroll->viewport()->testAttribute(Qt::WA_Resized);
}

int RowsInView::wantedBottom() {
    QScrollArea *scroll = area();
    if (scroll == nullptr) {
        // Not scrolled: every row shows.
        return INT_MAX;
    }
    if (!placed()) {
        // A view not laid out yet (a page still behind another) is at most its window, scrolled
        // to the top.
        const int view = std::max(window()->height(), 1);
        return view + view / 2;
    }
    QWidget *viewport = scroll->viewport();
    const int view = std::max(viewport->height(), 1);
    const int bottom = mapFrom(viewport, QPoint(0, view)).y();
    return std::max(bottom, 0) + view / 2;
}

int RowsInView::measureWidth() {
    // Until a layout has placed this list, the view's width stands in for its own, and the
    // window's for a view not placed yet.
    if (!placed()) {
        return area() != nullptr ? window()->width() : width();
    }
    return testAttribute(Qt::WA_Resized) ? width() : area()->viewport()->width();
}

int RowsInView::rowHeight(QWidget &row) const {
    const int height =
        row.hasHeightForWidth() ? row.heightForWidth(m_measuredAt) : row.sizeHint().height();
    return height + m_spacing;
}

void RowsInView::remeasure() {
    m_measuredAt = measureWidth();
    m_madeHeight = 0;
    for (QWidget *row : m_made) {
        m_madeHeight += rowHeight(*row);
    }
}

void RowsInView::fillSoon() {
    if (m_fillQueued || m_made.size() >= m_items.count) {
        return;
    }
    m_fillQueued = true;
    QTimer::singleShot(0, this, &RowsInView::fill);
}

void RowsInView::fill() {
    m_fillQueued = false;
    if (m_made.size() >= m_items.count) {
        return;
    }
    if (measureWidth() != m_measuredAt) {
        remeasure();
    }
    const int wanted = wantedBottom();
    while (m_made.size() < m_items.count && (m_made.empty() || m_madeHeight < wanted)) {
        append(m_items.make(m_made.size()), m_items.key(m_made.size()));
    }
    estimateRest();
}

void RowsInView::append(QWidget *row, std::string key) {
    m_layout->insertWidget(static_cast<int>(m_made.size()), row);
    m_made.push_back(row);
    m_keys.push_back(std::move(key));
    m_madeHeight += rowHeight(*row);
}

void RowsInView::estimateRest() {
    const long long mean =
        m_made.empty() ? 0 : m_madeHeight / static_cast<long long>(m_made.size());
    const auto rest = static_cast<long long>(m_items.count - m_made.size()) * mean;
    const int height = static_cast<int>(std::min<long long>(rest, QWIDGETSIZE_MAX / 2));
    if (height != m_rest->sizeHint().height()) {
        m_rest->changeSize(0, height, QSizePolicy::Minimum, QSizePolicy::Fixed);
        m_layout->invalidate();
        updateGeometry();
    }
}

} // namespace zorva::ui
