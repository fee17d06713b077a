#include "ZorvaUI/Shell/MainWindow.hpp"

#include "ZorvaUI/Chat/ChatHome/ChatHome.hpp"
#include "ZorvaUI/Shell/LaunchView.hpp"

namespace zorva::ui {

namespace {

void frame(QMainWindow &window, QWidget *content) {
    window.setObjectName(QStringLiteral("main"));
    window.setWindowTitle(QStringLiteral("Zorva"));
    window.setCentralWidget(content);
    window.resize(MainWindow::defaultWidth, MainWindow::defaultHeight);
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_launchView(new LaunchView(this)) {
    frame(*this, m_launchView);
}

MainWindow::MainWindow(AppModel &app, QWidget *parent)
    : QMainWindow(parent)
    , m_chatHome(new ChatHome(app, this)) {
    frame(*this, m_chatHome);
}

} // namespace zorva::ui
