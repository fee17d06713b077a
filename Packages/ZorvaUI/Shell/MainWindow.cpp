#include "ZorvaUI/Shell/MainWindow.hpp"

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
    , m_model(&model) {
    setUpWindow(*this);
    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("content"));
    setCentralWidget(content);
}

} // namespace zorva::ui
