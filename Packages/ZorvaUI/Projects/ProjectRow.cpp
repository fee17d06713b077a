/*
 * Draws a clickable row around whatever layout its maker gives it, and opens a menu of the row's
 * actions at the pointer or, from the keyboard, at the row's centre. Both ways build the menu anew
 * from the actions held at that moment, so replacing the actions needs no further update.
 */
#include "ZorvaUI/Projects/ProjectRow.hpp"

#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QChildEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace zorva::ui {

ProjectRow::ProjectRow(QWidget *parent)
    : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setMinimumHeight(design::pixels(design::ZorvaSpace::hit));
}

void ProjectRow::setActions(std::vector<Action> actions) {
    m_actions = std::move(actions);
}

std::unique_ptr<QMenu> ProjectRow::contextMenu() {
    if (m_actions.empty()) {
        return nullptr;
    }
    auto menu = std::make_unique<QMenu>(this);
    for (const Action &action : m_actions) {
        QAction *item = menu->addAction(action.title);
        if (action.destructive) {
            item->setProperty("destructive", true);
        }
        // The connection holds its own copy of the function, so a menu already open still works
        // after `setActions` has replaced the vector.
        connect(item, &QAction::triggered, this, [run = action.run] { run(); });
    }
    return menu;
}

QSize ProjectRow::sizeHint() const {
    const QSize inner = layout() != nullptr ? layout()->sizeHint() : QSize();
    // The layout sets the width, while the height never drops below the minimum: with a minimum of
    // 40, a layout 30 high gives 40 and one 52 high gives 52.
    return {inner.width(), std::max(inner.height(), minimumHeight())};
}

QSize ProjectRow::minimumSizeHint() const {
    const QSize inner = layout() != nullptr ? layout()->minimumSize() : QSize();
    return {inner.width(), std::max(inner.height(), minimumHeight())};
}

void ProjectRow::paintEvent(QPaintEvent * /*event*/) {
    // A row at rest paints nothing, which lets the background behind it show.
    if (!underMouse() && !isDown() && !hasFocus()) {
        return;
    }
    const design::ColorScheme scheme = design::ZorvaAppearance::of(this).colorScheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    const double radius = design::pixels(design::ZorvaRadius::sm);
    shape.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(shape, design::ZorvaColor::surfaceRaised.resolve(scheme));
    if (hasFocus()) {
        painter.setPen(QPen(design::ZorvaColor::accentFill.resolve(scheme), 1.5));
        painter.drawPath(shape);
    }
}

void ProjectRow::contextMenuEvent(QContextMenuEvent *event) {
    showMenu(event->globalPos());
    event->accept();
}

void ProjectRow::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Menu ||
        (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
        showMenu(mapToGlobal(rect().center()));
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void ProjectRow::childEvent(QChildEvent *event) {
    if (event->added() && event->child()->isWidgetType()) {
        // The event can arrive while the child is still being constructed, when a `qobject_cast`
        // to its class would fail; the widget flag is already set by then, so the static cast
        // holds.
        static_cast<QWidget *>(event->child())->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QAbstractButton::childEvent(event);
}

void ProjectRow::showMenu(const QPoint &at) {
    std::unique_ptr<QMenu> menu = contextMenu();
    if (menu == nullptr) {
        return;
    }
    // `popup` returns at once, so the menu must outlive this scope: ownership passes to the menu
    // itself, which is deleted as it closes.
    QMenu *shown = menu.release();
    shown->setAttribute(Qt::WA_DeleteOnClose);
    shown->popup(at);
}

} // namespace zorva::ui
