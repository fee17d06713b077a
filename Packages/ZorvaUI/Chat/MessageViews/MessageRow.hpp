#pragma once

#include "ZorvaDesign/Caches/BoundedCache.hpp"

#include <QMenu>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

namespace zorva::ui {

// What a message row shares: it is one accessible element (its label, with the row's named
// actions behind QAccessibleActionInterface; its controls stay reachable inside it), it takes
// Tab focus before its controls, and its context menu opens on a right click, the Menu key or
// Shift+F10 while the row or one of its controls has focus.
class MessageRow : public QWidget {
    Q_OBJECT

public:
    // The property naming a control of a row, which keeps focus across a rebuild. The message
    // views carry no identifiers.
    static constexpr const char *controlProperty = "messageControl";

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

    // The height for a width is the parts' stack, measured once per width until they change.
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    explicit MessageRow(QWidget *parent = nullptr);

    // The parts' stack at `width`; with `place`, also their geometry.
    [[nodiscard]] virtual int layoutParts(int width, bool place) const = 0;
    // Forgets the measured heights and places the parts again; answers whether the height at
    // the current width changed since the last time.
    bool remeasure();
    // A part changed its size on its own (a code block wrapped, a table grew).
    virtual void partsChanged() { remeasure(); }

    bool event(QEvent *event) override;
    void childEvent(QChildEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    // Around rebuilding the row's parts: the control inside the row that has focus, and giving
    // focus back to the control of that name afterwards (else to the row).
    [[nodiscard]] QString focusedControl() const;
    void restoreFocus(const QString &name);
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
    bool m_partsPending = false;
    // Heights by width for the last few widths: a transcript asks for one or two.
    mutable design::BoundedCache<int, int> m_heights{4};
    int m_lastHeight = -1;
};

} // namespace zorva::ui
