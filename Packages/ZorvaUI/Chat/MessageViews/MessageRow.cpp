#include "ZorvaUI/Chat/MessageViews/MessageRow.hpp"

#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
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
}

QMenu *MessageRow::openMenu(QPoint at) {
    const auto items = menuItems();
    if (items.empty()) {
        return nullptr;
    }
    if (m_menu) {
        m_menu->close();
    }
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
    for (const auto &item : items) {
        if (item.divider) {
            menu->addSeparator();
            continue;
        }
        const QColor color =
            (item.destructive ? design::ZorvaColor::danger : design::ZorvaColor::textPrimary)
                .resolve(scheme);
        QAction *action = menu->addAction(
            QIcon(design::ZorvaSymbols::pixmap(item.symbol, 16, color, devicePixelRatioF())),
            item.title);
        action->setData(item.symbol);
        if (item.destructive) {
            action->setProperty("destructive", true);
        }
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

void MessageRow::paintFocus(QPainter &painter) const {
    design::FocusRing::paint(
        painter, *this, design::continuousRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12));
}

int MessageRow::heightAt(const QWidget &widget, int width) {
    return widget.hasHeightForWidth() ? widget.heightForWidth(width) : widget.sizeHint().height();
}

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
            const int x = (part.alignment & Qt::AlignRight) ? left + width - w : left;
            part.widget->setGeometry(x, y, w, h);
        }
        y += h;
    }
    return y;
}

void MessageRow::announceLabel() {
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

} // namespace zorva::ui
