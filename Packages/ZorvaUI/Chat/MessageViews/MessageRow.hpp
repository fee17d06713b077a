#pragma once

#include <QMenu>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace zorva::ui {

// What a message row shares: it is one accessible element (its label, with the row's named
// actions behind QAccessibleActionInterface; its controls stay reachable inside it), it takes
// Tab focus before its controls, and its context menu opens on a right click, the Menu key or
// Shift+F10 while the row or one of its controls has focus.
class MessageRow : public QWidget {
    Q_OBJECT

public:
    struct NamedAction {
        QString name;
        std::function<void()> run;
    };
    struct MenuItem {
        QString title;
        QString symbol;
        std::function<void()> run;
        bool destructive = false;
        // A divider in place of an item.
        bool divider = false;
    };

    // The accessible label of the row.
    [[nodiscard]] virtual QString accessibleLabel() const = 0;
    // The named accessible actions, in order.
    [[nodiscard]] virtual std::vector<NamedAction> namedActions() const = 0;
    // The context menu's items; empty means no menu.
    [[nodiscard]] virtual std::vector<MenuItem> menuItems() const = 0;

    // Opens the context menu at a point of the row (non-blocking); nothing when it has no items.
    // Answers the open menu, which deletes itself when closed.
    QMenu *openMenu(QPoint at);
    [[nodiscard]] QMenu *openedMenu() const { return m_menu; }

protected:
    explicit MessageRow(QWidget *parent = nullptr);

    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    // The focus ring around the whole row while it has keyboard focus.
    void paintFocus(QPainter &painter) const;
    // Tells assistive technology that the label changed.
    void announceLabel();

    // One child in a vertical stack: full width, or its ideal width (at most the width) on the
    // leading or trailing edge. Hidden children take no room.
    struct Part {
        QWidget *widget = nullptr;
        bool fill = true;
        Qt::Alignment alignment = Qt::AlignLeft;
    };
    // The stack's height at `width`; with `place`, also sets the children's geometry.
    static int stack(const std::vector<Part> &parts, int left, int width, int spacing, bool place);
    // A child's height at a width.
    static int heightAt(const QWidget &widget, int width);

private:
    QPointer<QMenu> m_menu;
};

} // namespace zorva::ui
