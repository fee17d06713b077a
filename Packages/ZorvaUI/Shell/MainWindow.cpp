#include "ZorvaUI/Shell/MainWindow.hpp"

#include "ZorvaUI/Chat/ChatHome/ChatHome.hpp"
#include "ZorvaUI/Shell/LaunchView.hpp"

namespace zorva::ui {

namespace {

void setUpWindow(QMainWindow &window) {
    window.setObjectName(QStringLiteral("main"));
    window.setWindowTitle(QStringLiteral("Zorva"));
    window.resize(MainWindow::defaultWidth, MainWindow::defaultHeight);
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_launchView(new LaunchView(this)) {
    setUpWindow(*this);
    setCentralWidget(m_launchView);
}

MainWindow::MainWindow(AppModel &model, QWidget *parent)
    : QMainWindow(parent)
    , m_model(&model)
    , m_chatHome(new ChatHome(model, this)) {
    setUpWindow(*this);
    setCentralWidget(m_chatHome);
}

} // namespace zorva::ui
