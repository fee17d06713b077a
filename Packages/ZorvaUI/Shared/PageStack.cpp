#include "ZorvaUI/Shared/PageStack.hpp"

#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QAction>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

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
    auto *backAction = new QAction(this);
    backAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    backAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(backAction);
    connect(backAction, &QAction::triggered, this, &PageStack::pop);
    connect(m_back, &QToolButton::clicked, this, &PageStack::pop);
    m_pages->addWidget(root);
    m_titles.push_back(rootTitle);
    showTop();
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
    const int index = m_pages->indexOf(page);
    if (index < 0) {
        return;
    }
    m_titles[static_cast<std::size_t>(index)] = title;
    if (index == m_pages->count() - 1) {
        m_title->setText(title);
    }
}

QWidget *PageStack::top() const {
    return m_pages->widget(m_pages->count() - 1);
}

void PageStack::push(QWidget *page, const QString &title) {
    m_pages->addWidget(page);
    m_titles.push_back(title);
    showTop();
}

void PageStack::pop() {
    if (depth() == 0) {
        return;
    }
    QWidget *page = top();
    Q_EMIT leaving(page);
    m_pages->removeWidget(page);
    page->deleteLater();
    m_titles.pop_back();
    showTop();
    Q_EMIT popped();
}

void PageStack::popToRoot() {
    while (depth() > 0) {
        pop();
    }
}

void PageStack::showTop() {
    m_pages->setCurrentIndex(m_pages->count() - 1);
    m_title->setText(m_titles.back());
    m_back->setVisible(depth() > 0);
    for (QWidget *item : {m_rootLeading, m_rootTrailing}) {
        if (item != nullptr) {
            item->setVisible(depth() == 0);
        }
    }
}

} // namespace zorva::ui
