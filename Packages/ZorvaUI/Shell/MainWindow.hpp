#pragma once

#include "ZorvaUI/Shell/ZorvaRootView.hpp"

#include <QMainWindow>

class QToolBar;

namespace zorva::ui {

class AppModel;
class ChatHome;
class ZorvaCommands;

// The one main window: object name "main", titled "TEVK Zorva", 1180 by 780 when it opens (no
// frame is saved), its content never smaller than 860 by 560, with one fixed toolbar at the leading
// end of its menu bar (on a strip of its own where the desktop shows the menus). Its content is the
// root view, which boots the application model.
class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int defaultWidth = 1180;
    static constexpr int defaultHeight = 780;
    static constexpr int minimumWidth = 860;
    static constexpr int minimumHeight = 560;
    static constexpr int toolbarIconSize = 16;

    // The program's window: the root view with the default boot.
    explicit MainWindow(QWidget *parent = nullptr);
    // The program's window with the caller's boot.
    explicit MainWindow(ZorvaRootView::Boot boot, QWidget *parent = nullptr);
    // A window over an already booted model, which outlives it: the chat tab's conversation list.
    explicit MainWindow(AppModel &model, QWidget *parent = nullptr);
    ~MainWindow() override;

    [[nodiscard]] QToolBar *toolbar() const { return m_toolbar; }
    // Null in a window over a booted model.
    [[nodiscard]] ZorvaRootView *rootView() const { return m_root; }
    // The shown model: the root view's once booted.
    [[nodiscard]] AppModel *model() const;
    [[nodiscard]] ChatHome *chatHome() const { return m_chatHome; }
    // The menu bar's commands, on the root view's model once booted.
    [[nodiscard]] ZorvaCommands *commands() const { return m_commands; }

    // Brings the window to the front and gives it the focus.
    void raiseAndActivate();

    // Keeps the window's minimum size (the content's and the menus' above it), its main view's
    // and its size within the screen it is on; on showing and whenever it moves to another
    // screen.
    void fitToScreen();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setUp();
    void placeToolbar();
    // The height the menus (and a toolbar strip of their own) take above the content.
    [[nodiscard]] int chromeHeight() const;
    void adoptRoot(ZorvaRootView *root);

    QToolBar *m_toolbar = nullptr;
    ZorvaRootView *m_root = nullptr;
    AppModel *m_model = nullptr;
    ChatHome *m_chatHome = nullptr;
    ZorvaCommands *m_commands = nullptr;
    bool m_followsScreen = false;
    bool m_replacingToolbar = false;
};

} // namespace zorva::ui
