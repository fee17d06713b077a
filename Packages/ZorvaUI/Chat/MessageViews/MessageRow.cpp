/*
 * Sizes a transcript row from its parts and gives it a focus ring, a context menu and accessible
 * actions, with the content left to the subclass. A part's layout request ends in remeasure, which
 * empties the height cache, places the parts and notifies the parent's layout. Both heightForWidth
 * and resizeEvent go through layoutParts, the first only measuring, the second placing. A subclass
 * that rebuilds its parts reads focusedControl before deleting them and calls restoreFocus
 * afterwards.
 */
#include "ZorvaUI/Chat/MessageViews/MessageRow.hpp"

#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QChildEvent>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>

#include <algorithm>

namespace zorva::ui {
namespace {

// A message row is one element named by its label; its named actions are the row's own. Its
// controls stay children, so they remain operable.
class RowAccessible final : public QAccessibleWidget {
public:
    explicit RowAccessible(MessageRow *row)
        : QAccessibleWidget(row, QAccessible::ListItem) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            return row()->accessibleLabel();
        }
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override {
        QStringList names;
        for (const auto &action : row()->namedActions()) {
            names << action.name;
        }
        return names;
    }
    QString localizedActionName(const QString &name) const override { return name; }
    QString localizedActionDescription(const QString &name) const override { return name; }
    QStringList keyBindingsForAction(const QString & /*name*/) const override { return {}; }
    // Asks the row for its actions afresh and runs the first of that name that has a callback; an
    // unknown name does nothing.
    void doAction(const QString &name) override {
        for (const auto &action : row()->namedActions()) {
            if (action.name == name && action.run) {
                action.run();
                return;
            }
        }
    }

private:
    MessageRow *row() const { return static_cast<MessageRow *>(widget()); }
};

QAccessibleInterface *rowFactory(const QString & /*className*/, QObject *object) {
    // The cast also matches subclasses of MessageRow; null for another object leaves it to the
    // other factories.
    if (auto *row = qobject_cast<MessageRow *>(object)) {
        return new RowAccessible(row);
    }
    return nullptr;
}

void installFactoryOnce() {
    static const bool installed = [] {
        QAccessible::installFactory(rowFactory);
        return true;
    }();
    (void)installed;
}

} // namespace

MessageRow::MessageRow(QWidget *parent)
    : QWidget(parent) {
    installFactoryOnce();
    setFocusPolicy(Qt::TabFocus);
    // Only the focus ring is the row's own paint: a row that grows repaints its new strip and
    // the parts that moved, not the parts that stayed.
    setAttribute(Qt::WA_StaticContents);
}

QMenu *MessageRow::openMenu(QPoint at) {
    const auto items = menuItems();
    if (items.empty()) {
        return nullptr;
    }
    // A row has at most one menu open. The closed one deletes itself, and m_menu, a QPointer,
    // never dangles.
    if (m_menu) {
        m_menu->close();
    }
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const auto &item : items) {
        if (item.divider) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(
            design::ZorvaSymbols::icon(item.symbol, 16,
                                       item.destructive ? design::ZorvaColor::danger
                                                        : design::ZorvaColor::textPrimary,
                                       devicePixelRatioF()),
            item.title);
        action->setData(item.symbol);
        if (item.destructive) {
            action->setProperty("destructive", true);
        }
        // The callback is copied into the connection because items ends with this call, while
        // popup returns at once and the choice comes later.
        connect(action, &QAction::triggered, this, [run = item.run] {
            if (run) {
                run();
            }
        });
    }
    m_menu = menu;
    menu->popup(mapToGlobal(at));
    return menu;
}

bool MessageRow::event(QEvent *event) {
    // The parts have no layout above them: their size changes arrive as a layout request.
    if (event->type() == QEvent::LayoutRequest) {
        partsChanged();
        return true;
    }
    return QWidget::event(event);
}

void MessageRow::childEvent(QChildEvent *event) {
    // A child can arrive while its constructor is still running, so nothing is asked of it beyond
    // being a widget.
    if (event->added() && event->child()->isWidgetType()) {
        event->child()->installEventFilter(this);
    }
    QWidget::childEvent(event);
}

bool MessageRow::eventFilter(QObject *watched, QEvent *event) {
    // A part with a layout of its own settles its new size when it handles this request; the
    // row measures once that is done.
    if (event->type() == QEvent::LayoutRequest && !m_partsPending) {
        // Several requests before the queued call runs share one measurement. The flag drops
        // before partsChanged, so a request raised by that work can queue another pass. With the
        // row as context, the call is dropped if the row dies first.
        m_partsPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_partsPending = false;
                partsChanged();
            },
            Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void MessageRow::contextMenuEvent(QContextMenuEvent *event) {
    const QPoint at =
        event->reason() == QContextMenuEvent::Mouse ? event->pos() : QPoint(width() / 2, 0);
    if (openMenu(at) != nullptr) {
        event->accept();
    } else {
        event->ignore();
    }
}

void MessageRow::keyPressEvent(QKeyEvent *event) {
    const bool menuKey = event->key() == Qt::Key_Menu ||
                         (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    if (menuKey) {
        // From a control inside the row, the menu opens beside that control.
        QPoint at(width() / 2, 0);
        if (QWidget *focused = focusWidget();
            focused != nullptr && focused != this && isAncestorOf(focused)) {
            // The control's lower left corner in row coordinates, because openMenu maps from the
            // row to the screen.
            at = focused->mapTo(this, QPoint(0, focused->height()));
        }
        if (openMenu(at) != nullptr) {
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void MessageRow::focusInEvent(QFocusEvent *event) {
    design::FocusRing::focusIn(*this, event->reason());
    QWidget::focusInEvent(event);
}

void MessageRow::focusOutEvent(QFocusEvent *event) {
    update();
    QWidget::focusOutEvent(event);
}

int MessageRow::heightForWidth(int width) const {
    // Measures without moving anything, and only for a width not in the cache. Whatever alters a
    // part's height must clear the cache, or the old height stays in use.
    return m_heights.valueFor(width, [&] { return layoutParts(width, false); });
}

QSize MessageRow::sizeHint() const {
    constexpr int idealWidth = 420;
    return {idealWidth, heightForWidth(idealWidth)};
}

bool MessageRow::remeasure() {
    // The cache must be emptied first, or the height compared below would be the old one.
    // m_lastHeight starts at -1, so the first call reports a change for any real height.
    m_heights.clear();
    updateGeometry();
    (void)layoutParts(width(), true);
    const int height = heightForWidth(width());
    const bool changed = height != m_lastHeight;
    m_lastHeight = height;
    return changed;
}

void MessageRow::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    (void)layoutParts(width(), true);
    // WA_StaticContents keeps the old pixels on a resize, but the ring follows the row's edges and
    // so needs a full repaint.
    if (design::FocusRing::shows(*this)) {
        update();
    }
}

void MessageRow::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // Text measures differently in another font or style, so the cached heights no longer
        // hold.
        m_heights.clear();
        updateGeometry();
    }
}

void MessageRow::paintEvent(QPaintEvent * /*event*/) {
    // The focus ring around the whole row while it has keyboard focus.
    QPainter painter(this);
    design::FocusRing::paint(painter, *this,
                             design::continuousRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1),
                                                           design::ZorvaRadius::md));
}

int MessageRow::heightAt(const QWidget &widget, int width) {
    return widget.hasHeightForWidth() ? widget.heightForWidth(width) : widget.sizeHint().height();
}

// Spacing goes only between shown parts: heights 20 and 30 around a hidden part, with spacing 8,
// give 58. A list with nothing to show gives 0.
int MessageRow::stack(const std::vector<Part> &parts, int left, int width, int spacing,
                      bool place) {
    int y = 0;
    bool first = true;
    for (const Part &part : parts) {
        if (part.widget == nullptr || part.widget->isHidden()) {
            continue;
        }
        if (!first) {
            y += spacing;
        }
        first = false;
        const int w = part.fill ? width : std::min(part.widget->sizeHint().width(), width);
        const int h = heightAt(*part.widget, w);
        if (place) {
            // With left 40, width 360 and a part 100 wide, x is 300 and the part ends at the right
            // edge, 400.
            const int x = (part.alignment & Qt::AlignRight) ? left + width - w : left;
            part.widget->setGeometry(x, y, w, h);
        }
        y += h;
    }
    return y;
}

QString MessageRow::focusedControl() const {
    const QWidget *focused = QApplication::focusWidget();
    // Focus on the row itself also gives an empty name, since a rebuild of the parts does not take
    // it away.
    if (focused == nullptr || focused == this || !isAncestorOf(focused)) {
        return {};
    }
    const QString name = focused->property(controlProperty).toString();
    // A control without a name gives a non-empty marker, so restoreFocus still acts and, finding
    // no control of that name, focuses the row.
    return name.isEmpty() ? QStringLiteral("*") : name;
}

void MessageRow::restoreFocus(const QString &name) {
    if (name.isEmpty()) {
        return;
    }
    for (auto *control : findChildren<QWidget *>()) {
        // isVisibleTo asks whether the control would show if the row did, so this also works
        // before the row is on screen.
        if (control->property(controlProperty).toString() == name && control->isEnabled() &&
            control->isVisibleTo(this)) {
            control->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    setFocus(Qt::OtherFocusReason);
}

void MessageRow::announceLabel() {
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

} // namespace zorva::ui
