#pragma once

#include "ZorvaUI/App/AppTab.hpp"

#include <QPointer>
#include <QWidget>

class QAction;
class QToolBar;
class QVBoxLayout;

namespace zorva::ui {

class AppModel;

// What a window shows once its model has booted, in this order: the lock screen while the model
// is locked, onboarding until it is done, else the working layout (the sidebar beside the
// selected tab's screen). Its sidebar toggle sits in the window's toolbar and shows only with
// the working layout.
//
// Each content is built when it is chosen and destroyed when another replaces it, so a tab
// change drops the old screen's state and locking drops the working layout with its sheets.
class MainView final : public QWidget {
    Q_OBJECT

public:
    enum class Content { lock, onboarding, working };

    MainView(AppModel &app, QToolBar &toolbar, QWidget *parent = nullptr);
    ~MainView() override;

    [[nodiscard]] AppModel &app() const { return m_app; }
    [[nodiscard]] Content content() const { return m_content; }
    // The shown content's root widget.
    [[nodiscard]] QWidget *contentWidget() const { return m_contentWidget; }
    // The selected tab's screen, or null outside the working layout.
    [[nodiscard]] QWidget *screen() const { return m_screen; }
    [[nodiscard]] QAction *sidebarToggle() const { return m_toggle; }

private:
    void choose();
    void show(Content content);
    [[nodiscard]] QWidget *makeContent(Content content);
    [[nodiscard]] QWidget *makeWorkingLayout();
    [[nodiscard]] QWidget *makeScreen(AppTab tab);
    void showTab();
    // Hides now and deletes once control is back in the event loop, so no code of the widget
    // is on the stack when it goes.
    static void discard(QWidget *widget);

    AppModel &m_app;
    QVBoxLayout *m_layout;
    QAction *m_toggle;
    Content m_content = Content::working;
    QPointer<QWidget> m_contentWidget;
    QPointer<QWidget> m_screenArea;
    QPointer<QWidget> m_screen;
};

} // namespace zorva::ui
