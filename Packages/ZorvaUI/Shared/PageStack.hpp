#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QAction;

class QHBoxLayout;
class QLabel;
class QStackedWidget;
class QToolButton;

namespace zorva::ui {

// A tab's navigation: a root page and the pages pushed over it, the top one shown under a bar
// with its title and, above the root, a back control (also Alt+Left, and Escape that nothing
// focused takes, outside a sheet, whose Escape closes it). Going back by a key gives the focus
// to the page shown again where it was. Owns its pages.
class PageStack final : public QWidget {
    Q_OBJECT

public:
    PageStack(QWidget *root, const QString &rootTitle, QWidget *parent = nullptr);

    void push(QWidget *page, const QString &title);
    // Drops the top page; nothing at the root. The back control and its shortcut ask a top page
    // that is a leave guard first.
    void pop();
    // True when every pushed page that is a leave guard lets it go, the top one first; the first
    // that asks the user runs `leave` once they agree.
    [[nodiscard]] bool mayLeave(std::function<void()> leave);
    // Back to the root.
    void popToRoot();

    // Shows `leading` and `trailing` in the bar beside the title while the root is on top (a
    // sheet's own buttons); the stack takes them.
    void setRootItems(QWidget *leading, QWidget *trailing);
    // Retitles a page of the stack; nothing for a page it does not hold.
    void setTitle(QWidget *page, const QString &title);
    // Shows `leading` and `trailing` in the bar while `page` is on top; the page keeps them.
    void setPageItems(QWidget *page, QWidget *leading, QWidget *trailing);
    // Hides the back control (and its shortcut) while `page` is on top.
    void setBackHidden(QWidget *page, bool hidden);
    // Removes the page at `depth` (1 for the first pushed) and destroys it; the root stays.
    void remove(int depth);

    [[nodiscard]] int depth() const { return static_cast<int>(m_titles.size()) - 1; }
    [[nodiscard]] QWidget *top() const;
    // The page at `depth` (0 for the root); none outside the stack.
    [[nodiscard]] QWidget *page(int depth) const;
    [[nodiscard]] QString title() const { return m_titles.back(); }
    [[nodiscard]] QToolButton *backButton() const { return m_back; }
    [[nodiscard]] QLabel *titleLabel() const { return m_title; }

Q_SIGNALS:
    // Before a page goes away by pop(), while it still is the top one.
    void leaving(QWidget *page);
    // After a page went away by pop(), the back control or its shortcut.
    void popped();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    // The back control by the mouse, or by a key (its shortcut, Escape).
    enum class Way { control, key };

    // Asks a top page that is a leave guard, then pops it the way it was asked.
    void goBack(Way way);
    void popBy(Way way);
    void showTop();
    // pop() by a key: the focus goes back to where it was on the page shown again.
    void popByKey();

    QStackedWidget *m_pages;
    QToolButton *m_back;
    QAction *m_backAction;
    QLabel *m_title;
    QHBoxLayout *m_bar;
    QWidget *m_rootLeading = nullptr;
    QWidget *m_rootTrailing = nullptr;
    std::vector<QString> m_titles;
    // Per pushed page: where the focus was when it was pushed, for going back by a key.
    std::vector<QPointer<QWidget>> m_focusBefore;
    // Per pushed page: its bar items and whether it hides the back control.
    struct PageItems {
        QWidget *page = nullptr;
        QWidget *leading = nullptr;
        QWidget *trailing = nullptr;
        bool backHidden = false;
    };
    std::vector<PageItems> m_items;
    [[nodiscard]] PageItems *itemsOf(QWidget *page);
    void dropItems(QWidget *page);
};

} // namespace zorva::ui
