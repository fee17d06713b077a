#include "ZorvaUI/Shell/MainWindow.hpp"

#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Chat/ChatHome/ChatHome.hpp"
#include "ZorvaUI/Shell/MainView.hpp"
#include "ZorvaUI/Shell/ScreenFit.hpp"
#include "ZorvaUI/Shell/ZorvaCommands.hpp"
#include "ZorvaUI/Shell/ZorvaRootView.hpp"

#include <QLayout>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QWindow>

namespace zorva::ui {

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent) {
    setUp();
    adoptRoot(new ZorvaRootView(*m_toolbar, this));
}

MainWindow::MainWindow(ZorvaRootView::Boot boot, QWidget *parent)
    : QMainWindow(parent) {
    setUp();
    adoptRoot(new ZorvaRootView(*m_toolbar, std::move(boot), this));
}

MainWindow::MainWindow(AppModel &model, QWidget *parent)
    : QMainWindow(parent)
    , m_model(&model) {
    setUp();
    m_chatHome = new ChatHome(model, this);
    setCentralWidget(m_chatHome);
}

MainWindow::~MainWindow() {
    if (m_commands != nullptr) {
        m_commands->setApp(nullptr);
    }
    // The content, and with it the model the root view owns, goes before the toolbar it uses.
    delete takeCentralWidget();
}

AppModel *MainWindow::model() const {
    return m_root != nullptr ? m_root->app() : m_model;
}

void MainWindow::setUp() {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("TEVK Zorva"));
    setMinimumSize(minimumWidth, minimumHeight);
    resize(defaultWidth, defaultHeight);
    // No menu to hide the one toolbar with.
    setContextMenuPolicy(Qt::PreventContextMenu);
    m_toolbar = new QToolBar(this);
    m_toolbar->setObjectName(QStringLiteral("main-toolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->toggleViewAction()->setVisible(false);
    // Its one item, the sidebar toggle, sits at the leading end of the menu bar: a strip of its
    // own under the menus would stay empty beside it on every screen.
    m_toolbar->setIconSize(QSize(toolbarIconSize, toolbarIconSize));
    m_toolbar->layout()->setContentsMargins(0, 0, 0, 0);
    menuBar()->setCornerWidget(m_toolbar, Qt::TopLeftCorner);
    m_toolbar->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
    // The menu bar places its corner again only when the corner shows or hides, while the
    // toolbar's size changes with its items (the toggle shows only with the working layout):
    // once the toolbar has laid its items out, it shows again.
    if (watched == m_toolbar && event->type() == QEvent::LayoutRequest &&
        m_toolbar->parentWidget() == menuBar() && !m_replacingToolbar) {
        m_replacingToolbar = true;
        QTimer::singleShot(0, this, [this] {
            m_replacingToolbar = false;
            if (m_toolbar->parentWidget() == menuBar() && m_toolbar->isVisible()) {
                m_toolbar->hide();
                m_toolbar->show();
                menuBar()->updateGeometry();
            }
        });
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::placeToolbar() {
    // Where the desktop shows the menus itself the menu bar and its corner stay hidden, and the
    // toolbar takes its own strip.
    if (m_toolbar->parentWidget() == menuBar() && !menuBar()->isVisible()) {
        menuBar()->setCornerWidget(nullptr, Qt::TopLeftCorner);
        addToolBar(Qt::TopToolBarArea, m_toolbar);
        m_toolbar->show();
    }
}

void MainWindow::adoptRoot(ZorvaRootView *root) {
    m_root = root;
    setCentralWidget(m_root);
    // The menus exist from the start, disabled until a model has booted.
    m_commands = new ZorvaCommands(*this);
    connect(m_root, &ZorvaRootView::ready, m_commands,
            [this](AppModel &app) { m_commands->setApp(&app); });
}

int MainWindow::chromeHeight() const {
    int height = 0;
    if (const QWidget *menus = menuWidget(); menus != nullptr && menus->isVisibleTo(this)) {
        height += menus->sizeHint().height();
    }
    if (m_toolbar->parentWidget() == this && m_toolbar->isVisibleTo(this)) {
        height += m_toolbar->sizeHint().height();
    }
    return height;
}

void MainWindow::fitToScreen() {
    // The main view's minimum is the content's; the menus come on top of it, or the window's
    // minimum would cut the bottom of every screen by their height.
    fitMinimumToScreen(*this, QSize(minimumWidth, minimumHeight + chromeHeight()));
    for (MainView *view : findChildren<MainView *>()) {
        fitMinimumToScreen(*view,
                           QSize(MainView::minimumWindowWidth, MainView::minimumWindowHeight));
    }
    if (const QSize room = roomOnScreen(*this);
        !room.isEmpty() && (width() > room.width() || height() > room.height())) {
        resize(size().boundedTo(room));
    }
}

void MainWindow::showEvent(QShowEvent *event) {
    fitToScreen();
    QMainWindow::showEvent(event);
    placeToolbar();
    if (!m_followsScreen && windowHandle() != nullptr) {
        m_followsScreen = true;
        connect(windowHandle(), &QWindow::screenChanged, this, &MainWindow::fitToScreen);
    }
    // Again once the window system has put its frame around the window.
    QTimer::singleShot(0, this, &MainWindow::fitToScreen);
}

void MainWindow::raiseAndActivate() {
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

} // namespace zorva::ui
