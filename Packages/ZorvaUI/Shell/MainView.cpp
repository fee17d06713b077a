#include "ZorvaUI/Shell/MainView.hpp"

#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Arena/ArenaScreen.hpp"
#include "ZorvaUI/Chat/ChatHome/ChatHome.hpp"
#include "ZorvaUI/Lab/LabScreen.hpp"

#include <QAction>
#include <QHBoxLayout>
#include <QToolBar>
#include <QVBoxLayout>

namespace zorva::ui {

MainView::MainView(AppModel &app, QToolBar &toolbar, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_layout(new QVBoxLayout(this))
    , m_toggle(toolbar.addAction(tr("Sidebar"))) {
    setObjectName(QStringLiteral("main-view"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_toggle->setObjectName(QStringLiteral("sidebar-toggle"));
    connect(&app, &AppModel::isLockedChanged, this, &MainView::choose);
    connect(&app, &AppModel::onboardingDoneChanged, this, &MainView::choose);
    connect(&app, &AppModel::tabChanged, this, &MainView::showTab);
    show(app.isLocked() ? Content::lock
                        : (app.onboardingDone() ? Content::working : Content::onboarding));
}

MainView::~MainView() = default;

void MainView::choose() {
    const Content next = m_app.isLocked()
                             ? Content::lock
                             : (m_app.onboardingDone() ? Content::working : Content::onboarding);
    if (next != m_content || m_contentWidget == nullptr) {
        show(next);
    }
}

void MainView::show(Content content) {
    discard(m_contentWidget);
    m_content = content;
    m_screen = nullptr;
    m_contentWidget = makeContent(content);
    m_layout->addWidget(m_contentWidget);
    m_toggle->setVisible(content == Content::working);
}

QWidget *MainView::makeContent(Content content) {
    switch (content) {
    case Content::lock: {
        auto *lock = new QWidget(this);
        lock->setObjectName(QStringLiteral("lock-view"));
        return lock;
    }
    case Content::onboarding: {
        auto *onboarding = new QWidget(this);
        onboarding->setObjectName(QStringLiteral("onboarding-view"));
        return onboarding;
    }
    case Content::working:
        return makeWorkingLayout();
    }
    return nullptr;
}

QWidget *MainView::makeWorkingLayout() {
    auto *working = new QWidget(this);
    working->setObjectName(QStringLiteral("working-layout"));
    auto *row = new QHBoxLayout(working);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_screenArea = new QWidget(working);
    m_screenArea->setObjectName(QStringLiteral("screen-area"));
    auto *area = new QVBoxLayout(m_screenArea);
    area->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_screenArea, 1);
    m_screen = makeScreen(m_app.tab());
    area->addWidget(m_screen);
    return working;
}

QWidget *MainView::makeScreen(AppTab tab) {
    switch (tab) {
    case AppTab::chat:
        return new ChatHome(m_app, m_screenArea);
    case AppTab::models: {
        auto *models = new QWidget(m_screenArea);
        models->setObjectName(QStringLiteral("models-screen"));
        return models;
    }
    case AppTab::arena:
        return new ArenaScreen(m_app, m_screenArea);
    case AppTab::agents:
        return new AgentsScreen(m_app, m_screenArea);
    case AppTab::lab:
        return new LabScreen(m_app, m_screenArea);
    }
    return nullptr;
}

void MainView::showTab() {
    if (m_content != Content::working || m_screenArea == nullptr) {
        return;
    }
    discard(m_screen);
    m_screen = makeScreen(m_app.tab());
    m_screenArea->layout()->addWidget(m_screen);
}

void MainView::discard(QWidget *widget) {
    if (widget == nullptr) {
        return;
    }
    widget->hide();
    if (QWidget *owner = widget->parentWidget(); owner != nullptr && owner->layout() != nullptr) {
        owner->layout()->removeWidget(widget);
    }
    widget->deleteLater();
}

} // namespace zorva::ui
