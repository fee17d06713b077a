/*
 * Keeps three lists in step by position: the stacked pages, their titles and the focus saved for
 * each pushed page, the last one entry shorter because the root has none. push, pop and remove
 * change them and then call showTop, which works out the visible page, the title, the back control
 * and the bar items afresh. The back control and the keys go through goBack, which may have to
 * wait for a leave guard's answer; pop and popToRoot called directly ask no guard.
 */
#include "ZorvaUI/Shared/PageStack.hpp"

#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Shared/LeaveGuard.hpp"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace zorva::ui {

PageStack::PageStack(QWidget *root, const QString &rootTitle, QWidget *parent)
    : QWidget(parent)
    , m_pages(new QStackedWidget(this))
    , m_back(new QToolButton(this))
    , m_title(new QLabel(this)) {
    m_back->setObjectName(QStringLiteral("stack-back"));
    m_back->setText(QStringLiteral("Back"));
    m_back->setAccessibleName(QStringLiteral("Back"));
    m_back->setAutoRaise(true);
    m_title->setObjectName(QStringLiteral("stack-title"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(design::ZorvaFont::headline());
    m_bar = new QHBoxLayout;
    QHBoxLayout *bar = m_bar;
    bar->setContentsMargins(design::margins(design::ZorvaSpace::md, design::ZorvaSpace::sm));
    bar->addWidget(m_back);
    bar->addWidget(m_title, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bar);
    layout->addWidget(m_pages, 1);
    m_backAction = new QAction(this);
    m_backAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    // The shortcut answers only while the focus is on this stack or inside it.
    m_backAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(m_backAction);
    connect(m_backAction, &QAction::triggered, this, [this] {
        // The action stays enabled while the control is hidden, so the check is made here.
        // isHidden tells whether the control itself was hidden, whatever the state of the window
        // around it.
        if (!m_back->isHidden()) {
            goBack(Way::key);
        }
    });
    connect(m_back, &QToolButton::clicked, this, [this] { goBack(Way::control); });
    // The root goes in without push, so m_focusBefore stays empty and depth() is 1 - 1 = 0. Its
    // title must be stored before showTop, which reads m_titles.back().
    m_pages->addWidget(root);
    m_titles.push_back(rootTitle);
    showTop();
}

void PageStack::goBack(Way way) {
    // A guard may answer long after this call returns, when the page or the whole stack is gone or
    // another page lies on top. The callback therefore holds weak pointers and pops only if this
    // page is still the top one.
    QPointer<QWidget> page = top();
    auto *guard = depth() > 0 ? dynamic_cast<LeaveGuard *>(page.data()) : nullptr;
    if (guard == nullptr || guard->mayLeave([self = QPointer<PageStack>(this), page, way] {
            if (self != nullptr && page != nullptr && page == self->top()) {
                self->popBy(way);
            }
        })) {
        popBy(way);
    }
}

void PageStack::popBy(Way way) {
    if (way == Way::key) {
        popByKey();
    } else {
        pop();
    }
}

// Passes `leave` on as a copy each time, since a guard further down may still need it. The root at
// depth 0 is not asked.
bool PageStack::mayLeave(std::function<void()> leave) {
    for (int at = depth(); at >= 1; --at) {
        if (auto *guard = dynamic_cast<LeaveGuard *>(page(at));
            guard != nullptr && !guard->mayLeave(leave)) {
            return false;
        }
    }
    return true;
}

void PageStack::setRootItems(QWidget *leading, QWidget *trailing) {
    m_rootLeading = leading;
    m_rootTrailing = trailing;
    if (leading != nullptr) {
        m_bar->insertWidget(0, leading);
    }
    if (trailing != nullptr) {
        m_bar->addWidget(trailing);
    }
    showTop();
}

void PageStack::setTitle(QWidget *page, const QString &title) {
    // Pages and titles share their index; only the top page's title is on show, so a lower one is
    // just stored until showTop reaches it.
    const int index = m_pages->indexOf(page);
    if (index < 0) {
        return;
    }
    m_titles[static_cast<std::size_t>(index)] = title;
    if (index == m_pages->count() - 1) {
        m_title->setText(title);
    }
}

PageStack::PageItems *PageStack::itemsOf(QWidget *page) {
    const auto found = std::find_if(m_items.begin(), m_items.end(),
                                    [page](const PageItems &items) { return items.page == page; });
    if (found != m_items.end()) {
        return &*found;
    }
    // Index 0 is the root and -1 a page the stack does not hold; neither gets an entry.
    if (m_pages->indexOf(page) <= 0) {
        return nullptr;
    }
    m_items.push_back(PageItems{page});
    // The pointer leads into the vector, so it holds only until the next entry is added or erased.
    // Callers use it at once.
    return &m_items.back();
}

void PageStack::setPageItems(QWidget *page, QWidget *leading, QWidget *trailing) {
    PageItems *items = itemsOf(page);
    if (items == nullptr) {
        return;
    }
    items->leading = leading;
    items->trailing = trailing;
    // Held by the bar, they go with the page.
    if (leading != nullptr) {
        // Index 1 is the place after the bar's first item, which is the back control or, where one
        // was set, the root's leading item.
        m_bar->insertWidget(1, leading);
    }
    if (trailing != nullptr) {
        m_bar->addWidget(trailing);
    }
    showTop();
}

// The bar items are not children of their page, so they have to be deleted along with it. They are
// hidden first because deleteLater waits for the event loop, and their entry is erased in the same
// call so that showTop never reaches a widget about to be deleted.
void PageStack::dropItems(QWidget *page) {
    for (const PageItems &items : m_items) {
        if (items.page == page) {
            for (QWidget *item : {items.leading, items.trailing}) {
                if (item != nullptr) {
                    item->hide();
                    item->deleteLater();
                }
            }
        }
    }
    std::erase_if(m_items, [page](const PageItems &items) { return items.page == page; });
}

void PageStack::setBackHidden(QWidget *page, bool hidden) {
    if (PageItems *items = itemsOf(page)) {
        items->backHidden = hidden;
        showTop();
    }
}

void PageStack::remove(int at) {
    if (at < 1 || at > depth()) {
        return;
    }
    // The top page takes the way through pop, with its leaving and popped signals; a page below
    // the top goes without either.
    if (at == depth()) {
        pop();
        return;
    }
    QWidget *page = m_pages->widget(at);
    dropItems(page);
    m_pages->removeWidget(page);
    page->deleteLater();
    m_titles.erase(m_titles.begin() + at);
    // The root has no focus entry, so the page at depth 2 owns entry 1.
    m_focusBefore.erase(m_focusBefore.begin() + (at - 1));
    showTop();
}

QWidget *PageStack::page(int at) const {
    return m_pages->widget(at);
}

QWidget *PageStack::top() const {
    return m_pages->widget(m_pages->count() - 1);
}

void PageStack::push(QWidget *page, const QString &title) {
    // Read before anything changes, because showing the new page can move the focus by itself. A
    // focus outside this stack is neither saved nor moved.
    QWidget *focus = QApplication::focusWidget();
    const bool focusedHere = focus != nullptr && isAncestorOf(focus);
    m_pages->addWidget(page);
    m_titles.push_back(title);
    m_focusBefore.emplace_back(focusedHere ? focus : nullptr);
    showTop();
    // The focus on a control of the page or the bar that went out of sight goes to the new page
    // (the stacked pages move it only from one page to the next), never on elsewhere in the
    // window.
    focus = QApplication::focusWidget();
    if (focusedHere && (focus == nullptr || !(focus == page || page->isAncestorOf(focus)))) {
        QWidget *first = page;
        // The focus chain is a ring that runs on through the whole window, so the walk ends when
        // it comes back to the page or leaves its descendants. It takes the first enabled control
        // reachable by Tab; without one the page itself gets the focus.
        for (QWidget *next = page->nextInFocusChain(); next != page && page->isAncestorOf(next);
             next = next->nextInFocusChain()) {
            // isVisibleTo(page) asks only about hiding within the page, so it holds even if the
            // window is not on screen yet.
            if ((next->focusPolicy() & Qt::TabFocus) != 0 && next->isVisibleTo(page) &&
                next->isEnabled() && next->focusProxy() == nullptr) {
                first = next;
                break;
            }
        }
        first->setFocus(Qt::OtherFocusReason);
    }
}

void PageStack::pop() {
    if (depth() == 0) {
        return;
    }
    QWidget *page = top();
    // Listeners still find the page on top with its items and title; popped follows only once the
    // page below is shown.
    Q_EMIT leaving(page);
    dropItems(page);
    m_pages->removeWidget(page);
    // Deletion waits for the event loop, as the call may come from a control on this very page.
    page->deleteLater();
    m_titles.pop_back();
    m_focusBefore.pop_back();
    showTop();
    Q_EMIT popped();
}

void PageStack::popByKey() {
    // Both the present focus and the saved one are read before pop, which removes the page and
    // drops the last saved entry. The saved pointer turns null by itself if its widget was
    // destroyed in the meantime.
    QWidget *focus = QApplication::focusWidget();
    const bool focusedOnTop = focus != nullptr && (focus == top() || top()->isAncestorOf(focus));
    const QPointer<QWidget> before = m_focusBefore.empty() ? nullptr : m_focusBefore.back();
    pop();
    // A focus that was elsewhere in the window stays there, unless the pop left nothing focused.
    if (focusedOnTop || QApplication::focusWidget() == nullptr) {
        // Where the focus was when the page was pushed, else where it last was on the page.
        QWidget *shown = top();
        QWidget *was =
            before != nullptr && before->isVisible() ? before.data() : shown->focusWidget();
        (was != nullptr && was->isVisible() ? was : shown)->setFocus(Qt::ShortcutFocusReason);
    }
}

void PageStack::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && depth() > 0 &&
        !m_back->isHidden() && qobject_cast<QDialog *>(window()) == nullptr) {
        goBack(Way::key);
        return;
    }
    // Other keys, and Escape at the root, with the back control hidden or in a dialog, take the
    // usual way on to the parent widgets.
    QWidget::keyPressEvent(event);
}

void PageStack::popToRoot() {
    // Each page leaves through pop, so leaving and popped are sent once per page, from the top
    // down.
    while (depth() > 0) {
        pop();
    }
}

void PageStack::showTop() {
    m_pages->setCurrentIndex(m_pages->count() - 1);
    m_title->setText(m_titles.back());
    QWidget *shown = top();
    bool backHidden = false;
    // Entries stand in the order they were first asked for, not by depth, so all are visited:
    // those of the top page are shown, the rest hidden. A page without an entry leaves the back
    // control visible.
    for (const PageItems &items : m_items) {
        const bool onTop = items.page == shown;
        backHidden = backHidden || (onTop && items.backHidden);
        for (QWidget *item : {items.leading, items.trailing}) {
            if (item != nullptr) {
                item->setVisible(onTop);
            }
        }
    }
    m_back->setVisible(depth() > 0 && !backHidden);
    for (QWidget *item : {m_rootLeading, m_rootTrailing}) {
        if (item != nullptr) {
            item->setVisible(depth() == 0);
        }
    }
}

} // namespace zorva::ui
