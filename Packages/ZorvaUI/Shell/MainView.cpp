/*
 * Switches one view between the lock screen, onboarding and the tabbed working layout, following
 * the model's signals. Lock and onboarding changes reach choose, which calls present when another
 * content is due; present discards the old widget and builds the new one. A tab chosen in the
 * sidebar goes to the model, where the leave check can refuse it, and comes back as tabChanged,
 * which replaces the screen. Contents come and go while timers, the slide and posted events live
 * on, so those callbacks test the content or its QPointers before touching them.
 */
#include "ZorvaUI/Shell/MainView.hpp"

#include "ZorvaDesign/Components/ToastHolder.hpp"
#include "ZorvaDesign/Components/ToastHost.hpp"
#include "ZorvaDesign/Components/ToastPill.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Arena/ArenaScreen.hpp"
#include "ZorvaUI/Chat/ChatHome/ChatHome.hpp"
#include "ZorvaUI/Lab/LabScreen.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/Models/ModelsScreen/ModelsScreen.hpp"
#include "ZorvaUI/Onboarding/OnboardingView.hpp"
#include "ZorvaUI/Shared/LeaveGuard.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"
#include "ZorvaUI/Shell/Lock/ScreenLockWatcher.hpp"
#include "ZorvaUI/Shell/LockView.hpp"
#include "ZorvaUI/Shell/MacSidebar.hpp"
#include "ZorvaUI/Shell/ScreenFit.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <utility>

namespace zorva::ui {

namespace {

// Each start begins the wait anew: with resize events 16 ms apart during a drag, the timer fires
// once, 100 ms after the last.
constexpr int prepareDelayMilliseconds = 100;

MainView::Content chosen(const AppModel &app) {
    // The lock is tested first, so a locked model whose onboarding is unfinished shows the lock
    // screen, and onboarding only after the unlock.
    if (app.isLocked()) {
        return MainView::Content::lock;
    }
    return app.onboardingDone() ? MainView::Content::working : MainView::Content::onboarding;
}

// Hides at once and deletes once control is back in the event loop, so no code of the widget
// is on the stack when it goes. Its dialogs (top-level children) are hidden with it.
void discard(QWidget *widget) {
    if (widget == nullptr) {
        return;
    }
    // Hiding a widget does not hide children that are windows of their own, so an open dialog
    // would stay on screen until the deferred deletion.
    for (QDialog *dialog : widget->findChildren<QDialog *>()) {
        dialog->hide();
    }
    widget->hide();
    // The widget lives on until the event loop deletes it, so it leaves the layout now and its
    // replacement does not share the place with it. The owner is the main view for a content and
    // the screen area for a screen.
    if (QWidget *owner = widget->parentWidget(); owner != nullptr && owner->layout() != nullptr) {
        owner->layout()->removeWidget(widget);
    }
    widget->deleteLater();
}

// Asks for the tab's screen in the given screen area.
class ScreenEvent final : public QEvent {
public:
    static Type kind() {
        // Registered once and kept, so that sending and receiving compare the same number.
        static const auto registered = static_cast<Type>(registerEventType());
        return registered;
    }

    explicit ScreenEvent(QWidget *area)
        : QEvent(kind())
        , area(area) {}

    // Guarded because the area can be deleted while the event waits in the queue; it then reads as
    // null and makeScreenIn does nothing.
    const QPointer<QWidget> area;
};

// The window background behind every content. It covers itself in an opaque colour, so the
// window does not fill the same pixels first.
class Backdrop final : public QWidget {
public:
    explicit Backdrop(QWidget *parent)
        : QWidget(parent) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(rect(), design::ZorvaColor::background.resolve(
                                     design::ZorvaAppearance::of(this).colorScheme()));
    }
};

} // namespace

const QString MainView::lockedTitle = QStringLiteral("TEVK Zorva");
const QString MainView::hideSidebarHelp = QStringLiteral("Hide the sidebar");
const QString MainView::showSidebarHelp = QStringLiteral("Show the sidebar");

MainView::MainView(AppModel &app, QToolBar &toolbar, QWidget *parent)
    : MainView(app, toolbar, PamService{}, parent) {}

MainView::MainView(AppModel &app, QToolBar &toolbar, PamService pam, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_pam(std::move(pam))
    , m_toolbar(&toolbar)
    , m_layout(new QVBoxLayout(this))
    , m_toggle(new QAction(tr("Sidebar"), this))
    , m_toastHolder(new design::ToastHolder(this))
    , m_watcher(new ScreenLockWatcher(this))
    , m_slide(new QVariantAnimation(this))
    , m_applicationState(QGuiApplication::applicationState())
    , m_prepareDelay(new QTimer(this)) {
    setObjectName(QStringLiteral("main-view"));
    setMinimumSize(minimumWindowWidth, minimumWindowHeight);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    // The model's choice is the application's scheme, the road the desktop's takes too.
    design::ZorvaAppearance::application().setSchemeOverride(app.appearance());
    connect(&app, &AppModel::appearanceChanged, this, [this] {
        design::ZorvaAppearance::application().setSchemeOverride(m_app.appearance());
    });

    m_toastHolder->setToast(app.toast());
    connect(&app, &AppModel::toastChanged, this,
            [this] { m_toastHolder->setToast(m_app.toast()); });
    // The way back: without it a toast that ends in the holder would stay set in the model.
    connect(m_toastHolder, &design::ToastHolder::toastChanged, this,
            [this] { m_app.setToast(m_toastHolder->toast()); });
    m_toastHost = design::zorvaToast(this, m_toastHolder);

    m_toggle->setObjectName(QStringLiteral("sidebar-toggle"));
    m_toggle->setIcon(design::ZorvaSymbols::icon(QStringLiteral("sidebar.leading"), 16,
                                                 design::ZorvaColor::textSecondary,
                                                 devicePixelRatioF()));
    toolbar.addAction(m_toggle);
    if (QWidget *button = toolbar.widgetForAction(m_toggle); button != nullptr) {
        button->setObjectName(QStringLiteral("sidebar-toggle"));
    }
    connect(m_toggle, &QAction::triggered, this, [this] { setShowSidebar(!m_showSidebar); });
    m_slide->setDuration(slideMilliseconds);
    m_slide->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        // The animation belongs to the main view and outlives the sidebar, which is gone if the
        // content is replaced during a slide.
        if (m_sidebar != nullptr) {
            m_sidebar->setFixedWidth(value.toInt());
        }
    });
    connect(m_slide, &QVariantAnimation::finished, this, [this] {
        if (m_sidebar != nullptr) {
            // Closing ends at width 0 and only then hides the sidebar. The flag is read now, at
            // the end, so it is the latest choice that counts.
            m_sidebar->setVisible(m_showSidebar);
        }
    });

    m_prepareDelay->setSingleShot(true);
    m_prepareDelay->setInterval(prepareDelayMilliseconds);
    connect(m_prepareDelay, &QTimer::timeout, this, &MainView::prepareUnlock);

    connect(m_watcher, &ScreenLockWatcher::lockRequested, this, &MainView::lockIfEnabled);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            &MainView::applicationStateChanged);
    connect(&app, &AppModel::isLockedChanged, this, &MainView::choose);
    connect(&app, &AppModel::onboardingDoneChanged, this, &MainView::choose);
    connect(&app, &AppModel::tabChanged, this, &MainView::showTab);
    // Every tab change, whoever asks for it, passes the screen's leave check first.
    app.setLeaveCheck([this](AppTab next) {
        // A screen that is no LeaveGuard, or no screen at all, lets the tab change at once. A
        // guard gets a callback that asks the model for the tab again, so it can refuse now and
        // complete the change later.
        auto *guard = dynamic_cast<LeaveGuard *>(m_screen.data());
        if (guard == nullptr || guard->mayLeave([app = &m_app, next] { app->setTab(next); })) {
            return true;
        }
        // The clicked row is already checked when the refusal comes. With models shown and chat
        // clicked, the check sits on chat while the model still says models, so it is put back.
        if (m_sidebar != nullptr) {
            m_sidebar->setSelection(m_app.tab());
        }
        return false;
    });
    // Comes last because present uses the toast host and the toggle set up above.
    present(chosen(app));
}

MainView::~MainView() {
    // The check captures this view while the model is only referenced and can live longer, so it
    // must not stay behind.
    m_app.setLeaveCheck({});
    design::ZorvaAppearance::application().setSchemeOverride(std::nullopt);
    if (m_toolbar != nullptr) {
        m_toolbar->removeAction(m_toggle);
    }
}

LockView *MainView::lockView() const {
    // The cast relies on present, which pairs the lock content with a LockView.
    return m_content == Content::lock ? static_cast<LockView *>(m_contentWidget.data()) : nullptr;
}

MacSidebar *MainView::sidebar() const {
    return m_sidebar;
}

void MainView::showEvent(QShowEvent *event) {
    // Never more than the screen the window is on can give (a large scale factor on a small
    // screen), else the window could not be shown whole.
    fitMinimumToScreen(*this, QSize(minimumWindowWidth, minimumWindowHeight));
    QWidget::showEvent(event);
    m_app.setIsForeground(true);
    // Needed again here: while the view was being constructed it may not have been inside its
    // window yet, and followTitle does nothing then.
    followTitle();
    // The timer started by present may have run out while the view was hidden, and prepareUnlock
    // skips a hidden view, so the wait starts again.
    if (m_content == Content::lock) {
        m_prepareDelay->start();
    }
}

void MainView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (m_content == Content::lock) {
        m_prepareDelay->start();
    }
}

bool MainView::event(QEvent *event) {
    if (event->type() == ScreenEvent::kind()) {
        makeScreenIn(static_cast<ScreenEvent *>(event)->area);
        return true;
    }
    return QWidget::event(event);
}

void MainView::choose() {
    // A signal need not mean another content: onboarding finishing while the model is locked still
    // yields lock, and the lock screen is kept rather than rebuilt.
    if (const Content next = chosen(m_app); next != m_content || m_contentWidget == nullptr) {
        present(next);
    }
}

void MainView::present(Content content) {
    // Must be read before m_content is overwritten below. The widget test keeps the very first
    // call from counting as an unlock.
    const bool unlocking = m_content == Content::lock && m_contentWidget != nullptr;
    // The first call has no content to replace and leaves alone the toast the constructor took
    // over from the model.
    if (m_contentWidget != nullptr) {
        m_toastHolder->clear();
    }
    discard(m_contentWidget);
    m_content = content;
    // Cleared by hand because deletion is deferred: the QPointers would still point at the old
    // widgets, and a leftover m_screen would make makeScreenIn return without building one.
    m_sidebar = nullptr;
    m_screenArea = nullptr;
    m_screen = nullptr;
    switch (content) {
    case Content::lock:
        m_contentWidget = new LockView(m_app, m_pam, this);
        m_prepareDelay->start();
        break;
    case Content::onboarding:
        m_contentWidget = new OnboardingView(m_app, this);
        break;
    case Content::working:
        m_contentWidget = makeWorkingLayout();
        if (unlocking) {
            // The tab's screen in a turn of its own after the layout's first frame (posted
            // below the frame's update request): the unlock does not hold the event loop for
            // the whole layout, nor for painting all of it, at once.
            QCoreApplication::postEvent(this, new ScreenEvent(m_screenArea),
                                        Qt::LowEventPriority - 1);
        } else {
            makeScreenIn(m_screenArea);
        }
        break;
    }
    m_layout->addWidget(m_contentWidget);
    m_contentWidget->show();
    if (m_toastHost->pill() != nullptr) {
        // A newly made child is stacked above its siblings, so the pill would otherwise be covered
        // by the content.
        m_toastHost->pill()->raise();
    }
    updateToggle();
    followTitle();
}

// Sets m_sidebar and m_screenArea on the way but leaves the area empty; present decides when
// makeScreenIn fills it.
QWidget *MainView::makeWorkingLayout() {
    auto *working = new Backdrop(this);
    working->setObjectName(QStringLiteral("working-layout"));
    auto *row = new QHBoxLayout(working);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_sidebar = new MacSidebar(m_app.tab(), working);
    // The choice is kept in the main view, so a sidebar hidden before locking is still hidden in
    // the layout built after the unlock.
    m_sidebar->setVisible(m_showSidebar);
    // Only asks the model. The screen changes when tabChanged arrives, so a refused change leaves
    // it untouched.
    connect(m_sidebar, &MacSidebar::selected, this, [this](AppTab tab) { m_app.setTab(tab); });
    row->addWidget(m_sidebar);
    m_screenArea = new QWidget(working);
    m_screenArea->setObjectName(QStringLiteral("screen-area"));
    auto *area = new QVBoxLayout(m_screenArea);
    area->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_screenArea, 1);
    return working;
}

void MainView::makeScreenIn(const QPointer<QWidget> &area) {
    // Nothing when the layout was replaced meanwhile or a tab change made the screen already.
    if (area == nullptr || area != m_screenArea || m_screen != nullptr) {
        return;
    }
    // Takes the tab the model has now, not the one it had when the event was posted.
    m_screen = makeScreen(m_app.tab());
    area->layout()->addWidget(m_screen);
    m_screen->show();
}

QWidget *MainView::makeScreen(AppTab tab) {
    // Without a default branch, a compiler that checks enum switches can point out a tab added
    // later but not handled here.
    switch (tab) {
    case AppTab::chat:
        return new ChatHome(m_app, m_screenArea);
    case AppTab::models:
        return new ModelsScreen(m_app, m_screenArea);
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
    // A tab can change behind the lock or onboarding. Nothing is lost, since the next working
    // layout reads the model's tab itself.
    if (m_content != Content::working || m_screenArea == nullptr) {
        return;
    }
    m_sidebar->setSelection(m_app.tab());
    // A notice belongs to the screen it was shown on.
    m_toastHolder->clear();
    discard(m_screen);
    // Must come before makeScreenIn, which does nothing while a screen is set. If this runs before
    // the event posted after an unlock, that event then finds the screen made and does nothing.
    m_screen = nullptr;
    makeScreenIn(m_screenArea);
}

void MainView::prepareUnlock() {
    // Only the chat tab has a preparation, and a hidden view has no settled size to prepare for;
    // showEvent starts the timer again.
    if (m_content != Content::lock || !isVisible() || m_app.tab() != AppTab::chat) {
        return;
    }
    // The screen area of the working layout: beside the sidebar, and below the toolbar grown to
    // hold the sidebar toggle, which shows only with that layout.
    QSize area = size();
    if (m_showSidebar) {
        // At the minimum width, 860 - 196 = 664 is left for the screen.
        area.rwidth() -= MacSidebar::fixedWidth;
    }
    if (const QWidget *button =
            m_toolbar != nullptr ? m_toolbar->widgetForAction(m_toggle) : nullptr;
        button != nullptr && m_toolbar->isVisible() && m_toolbar->orientation() == Qt::Horizontal) {
        const QMargins margins = m_toolbar->layout()->contentsMargins();
        const int grown = button->sizeHint().height() + margins.top() + margins.bottom();
        // Only the growth counts: a button needing 24 in a toolbar 20 high takes 4 from the area,
        // while a toolbar already 30 high takes nothing.
        area.rheight() -= std::max(0, grown - m_toolbar->height());
    }
    ChatHome::prepare(m_app.jobs(), *this, area);
}

void MainView::setShowSidebar(bool show) {
    if (show == m_showSidebar) {
        return;
    }
    m_showSidebar = show;
    updateToggle();
    // Without a working layout only the flag changes, and the next layout built follows it.
    if (m_sidebar == nullptr) {
        return;
    }
    // Starts from the present width, so a reversal in mid-slide goes on from there: closed down to
    // 80 and opened again, it runs from 80 to 196. A hidden sidebar counts as 0, whatever width it
    // last had.
    const int from = m_sidebar->isVisible() ? m_sidebar->width() : 0;
    // stop() does not emit finished, so the handler that sets the visibility does not run for an
    // interrupted slide.
    m_slide->stop();
    // Set before the sidebar is shown, or opening would flash it at its former width.
    m_sidebar->setFixedWidth(from);
    m_sidebar->setVisible(true);
    m_slide->setStartValue(from);
    m_slide->setEndValue(show ? MacSidebar::fixedWidth : 0);
    m_slide->start();
}

void MainView::updateToggle() {
    m_toggle->setVisible(m_content == Content::working);
    const QString help = m_showSidebar ? hideSidebarHelp : showSidebarHelp;
    m_toggle->setToolTip(help);
    m_toggle->setStatusTip(help);
}

void MainView::followTitle() {
    QWidget *top = window();
    // Without a parent window there is no other title to change.
    if (top == this) {
        return;
    }
    if (m_content == Content::lock) {
        // present and showEvent both come here while locked. Without this test the second call
        // would save the locked title over the real one.
        if (top->windowTitle() != lockedTitle) {
            m_unlockedTitle = top->windowTitle();
            top->setWindowTitle(lockedTitle);
        }
    } else if (!m_unlockedTitle.isEmpty()) {
        // The exchange empties the store, so the title is restored once per lock and later calls
        // do not overwrite a title set since.
        top->setWindowTitle(std::exchange(m_unlockedTitle, QString()));
    }
}

void MainView::lockIfEnabled() {
    // The watcher reports every request; whether it locks depends on the model's setting. Setting
    // the flag is enough, as isLockedChanged leads through choose to the lock screen.
    if (m_app.appLockEnabled()) {
        m_app.setIsLocked(true);
    }
}

void MainView::applicationStateChanged(Qt::ApplicationState state) {
    // The member starts with the state at construction, so a repeated signal for the same state
    // causes no refresh.
    if (state == m_applicationState) {
        return;
    }
    m_applicationState = state;
    // Only a return to the foreground refreshes the installed list, which picks up what changed
    // while another application was active.
    if (state == Qt::ApplicationActive) {
        static_cast<void>(m_app.local().refreshInstalled());
    }
}

} // namespace zorva::ui
