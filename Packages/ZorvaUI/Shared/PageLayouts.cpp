/*
 * Builds plain columns and takes widgets off a page in a way that is fit for use inside their own
 * signal handlers.
 */
#include "ZorvaUI/Shared/PageLayouts.hpp"

#include <QLayout>
#include <QVBoxLayout>
#include <QWidget>

namespace zorva::ui {

QVBoxLayout *column(QWidget *owner, int spacing) {
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

void clear(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            discard(widget);
        }
        // takeAt gives up ownership of the item, and deleting the item does not delete its widget.
        delete item;
    }
}

void discard(QWidget *widget) {
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

} // namespace zorva::ui
