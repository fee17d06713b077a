/*
 * Lays out items in wrapping rows. The static arrange does the geometry from plain sizes and
 * touches no items; the size queries and setGeometry feed it the current size hints, so the height
 * announced for a width matches the rows later placed in it. Origins and items are matched by
 * index. The layout owns its items and deletes them in the destructor.
 */
#include "ZorvaDesign/Components/FlowLayout.hpp"

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zorva::design {

// NaN, infinite and negative spacings all become 0, which keeps the sums in arrange finite.
FlowLayout::FlowLayout(double spacing, QWidget *parent)
    : QLayout(parent)
    , m_spacing(std::isfinite(spacing) && spacing > 0 ? spacing : 0.0) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    // takeAt returns null once the list is empty, which ends the loop. Deleting a layout item does
    // not delete the widget it stands for.
    while (QLayoutItem *item = takeAt(0)) {
        delete item;
    }
}

// For width 100, spacing 8 and three items of 40 by 20, the first two start at x 0 and 48. The
// third would end at 136, so it goes to (0, 28), and the total size is 88 by 48. No items give a
// size of 0 by 0.
FlowLayout::Arrangement FlowLayout::arrange(double width, const std::vector<QSizeF> &sizes,
                                            double spacing) {
    Arrangement result;
    double x = 0;
    double y = 0;
    double rowHeight = 0;
    double widest = 0;
    for (const QSizeF &size : sizes) {
        const double w = size.width();
        const double v = size.height();
        // The x > 0 test stops an item wider than the row from wrapping again when it already
        // starts one.
        if (x > 0 && x + w > width) {
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        result.origins.emplace_back(x, y);
        x += w + spacing;
        // x already includes the gap after this item, which must not count towards the width.
        widest = std::max(widest, x - spacing);
        rowHeight = std::max(rowHeight, v);
    }
    result.size = QSizeF(widest, y + rowHeight);
    return result;
}

void FlowLayout::addItem(QLayoutItem *item) {
    m_items.append(item);
}

QLayoutItem *FlowLayout::itemAt(int index) const {
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *FlowLayout::takeAt(int index) {
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

std::vector<QSizeF> FlowLayout::idealSizes() const {
    std::vector<QSizeF> sizes;
    sizes.reserve(static_cast<std::size_t>(m_items.size()));
    for (QLayoutItem *item : m_items) {
        // An empty item, such as a hidden widget, keeps a zero-size entry so that the indexes
        // still line up with m_items.
        sizes.emplace_back(item->isEmpty() ? QSizeF(0, 0) : QSizeF(item->sizeHint()));
    }
    return sizes;
}

FlowLayout::Arrangement FlowLayout::arrangeInside(double width) const {
    const QMargins m = contentsMargins();
    return arrange(width - m.left() - m.right(), idealSizes(), m_spacing);
}

int FlowLayout::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    // Rounded up so that a fractional spacing cannot cut the last row: 47.5 becomes 48.
    return static_cast<int>(std::ceil(arrangeInside(width).size.height())) + m.top() + m.bottom();
}

QSize FlowLayout::sizeHint() const {
    const QMargins m = contentsMargins();
    // Nothing exceeds an infinite width, so the preferred size is that of a single row.
    const QSizeF size =
        arrange(std::numeric_limits<double>::infinity(), idealSizes(), m_spacing).size;
    return {static_cast<int>(std::ceil(size.width())) + m.left() + m.right(),
            static_cast<int>(std::ceil(size.height())) + m.top() + m.bottom()};
}

QSize FlowLayout::minimumSize() const {
    QSize smallest;
    for (QLayoutItem *item : m_items) {
        smallest = smallest.expandedTo(item->minimumSize());
    }
    const QMargins m = contentsMargins();
    return smallest + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const Arrangement arrangement = arrange(inner.width(), idealSizes(), m_spacing);
    for (int i = 0; i < m_items.size(); ++i) {
        const QPointF origin = arrangement.origins[static_cast<std::size_t>(i)];
        m_items[i]->setGeometry(
            QRect(QPoint(inner.left() + static_cast<int>(std::lround(origin.x())),
                         inner.top() + static_cast<int>(std::lround(origin.y()))),
                  m_items[i]->sizeHint()));
    }
}

} // namespace zorva::design
