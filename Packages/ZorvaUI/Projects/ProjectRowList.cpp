/*
 * Adapts a list of plain widgets to project rows: the typed functions are wrapped on the way in
 * and the made rows cast back on the way out. The unchecked casts hold because `make` can return
 * nothing but a `ProjectRow`.
 */
#include "ZorvaUI/Projects/ProjectRowList.hpp"

#include "ZorvaUI/Projects/ProjectRow.hpp"

namespace zorva::ui {

ProjectRowList::ProjectRowList(QWidget *parent)
    : RowsInView(0, parent) {}

void ProjectRowList::setItems(Items items) {
    RowsInView::setItems(RowsInView::Items{
        .count = items.count,
        .key = std::move(items.key),
        .make = [make = std::move(items.make)](std::size_t index) -> QWidget * {
            return make(index);
        },
        .refresh =
            [refresh = std::move(items.refresh)](QWidget &row, std::size_t index) {
                refresh(static_cast<ProjectRow &>(row), index);
            },
    });
}

// Returns a new vector of borrowed pointers, without making further rows.
std::vector<ProjectRow *> ProjectRowList::rows() const {
    std::vector<ProjectRow *> shown;
    shown.reserve(madeRows().size());
    for (QWidget *row : madeRows()) {
        shown.push_back(static_cast<ProjectRow *>(row));
    }
    return shown;
}

} // namespace zorva::ui
