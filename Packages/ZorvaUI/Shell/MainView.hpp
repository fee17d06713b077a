#pragma once

#include "ZorvaUI/App/AppTab.hpp"
#include "ZorvaUI/Shell/Lock/LoginCheck.hpp"

#include <QPointer>
#include <QWidget>

#include <memory>

class QAction;
class QTimer;
class QToolBar;
class QVariantAnimation;
class QVBoxLayout;

namespace zorva::design {
class ToastHolder;
class ToastHost;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;
class LockView;
class MacSidebar;
class ScreenLockWatcher;

// What a window shows once its model has booted, in this order: the lock screen while the model
// is locked, onboarding until it is done, else the working layout (the sidebar beside the
// selected tab's screen). Its sidebar toggle sits in the window's toolbar and shows only with
// the working layout. Around all three: the toast host on the model's toast, the model's
// appearance as the scheme, and the app lock on screen lock and sleep. A toast goes with the
// screen it was shown on: a change of tab or of content clears it.
//
// Each content is built when it is chosen and destroyed when another replaces it, so a tab
// change drops the old screen's state and locking drops the working layout with its sheets;
// while locked the window is titled "TEVK Zorva". After an unlock the tab's screen is made in
// a later turn of the event loop, after the layout's first frame; while the lock screen shows, a
// worker prepares what the chat tab's first making and painting would otherwise do themselves.
class MainView final : public QWidget {
    Q_OBJECT

public:
    enum class Content { lock, onboarding, working };

    static constexpr int minimumWindowWidth = 860;
    static constexpr int minimumWindowHeight = 560;
    static constexpr int slideMilliseconds = 200;
    static const QString lockedTitle;
    static const QString hideSidebarHelp;
    static const QString showSidebarHelp;

    MainView(AppModel &app, QToolBar &toolbar, QWidget *parent = nullptr);
    // The lock screen checks with `pam` (tests give a private configuration).
    MainView(AppModel &app, QToolBar &toolbar, PamService pam, QWidget *parent = nullptr);
    ~MainView() override;

    [[nodiscard]] AppModel &app() const { return m_app; }
    [[nodiscard]] Content content() const { return m_content; }
    // The shown content's root widget.
    [[nodiscard]] QWidget *contentWidget() const { return m_contentWidget; }
    // Null unless the matching content shows.
    [[nodiscard]] LockView *lockView() const;
    [[nodiscard]] MacSidebar *sidebar() const;
    [[nodiscard]] QWidget *screen() const { return m_screen; }
    [[nodiscard]] QAction *sidebarToggle() const { return m_toggle; }
    [[nodiscard]] bool showSidebar() const { return m_showSidebar; }
    void setShowSidebar(bool show);
    [[nodiscard]] QVariantAnimation *sidebarSlide() const { return m_slide; }
    [[nodiscard]] ScreenLockWatcher &lockWatcher() const { return *m_watcher; }

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void choose();
    void present(Content content);
    [[nodiscard]] QWidget *makeWorkingLayout();
    [[nodiscard]] QWidget *makeScreen(AppTab tab);
    // Makes the selected tab's screen in the given screen area if it is still the shown one.
    void makeScreenIn(const QPointer<QWidget> &area);
    void showTab();
    void prepareUnlock();
    void updateToggle();
    void followTitle();
    void lockIfEnabled();
    void applicationStateChanged(Qt::ApplicationState state);

    AppModel &m_app;
    const PamService m_pam;
    QPointer<QToolBar> m_toolbar;
    QVBoxLayout *m_layout;
    QAction *m_toggle;
    design::ToastHolder *m_toastHolder;
    design::ToastHost *m_toastHost = nullptr;
    ScreenLockWatcher *m_watcher;
    QVariantAnimation *m_slide;
    Content m_content = Content::working;
    bool m_showSidebar = true;
    Qt::ApplicationState m_applicationState;
    QString m_unlockedTitle;
    QPointer<QWidget> m_contentWidget;
    QPointer<MacSidebar> m_sidebar;
    QPointer<QWidget> m_screenArea;
    QPointer<QWidget> m_screen;
    // After the lock screen shows or the view resizes, once the size has settled.
    QTimer *m_prepareDelay;
};

} // namespace zorva::ui
