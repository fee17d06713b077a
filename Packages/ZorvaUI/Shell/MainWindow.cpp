#include "ZorvaUI/Shell/MainWindow.hpp"

#include "ZorvaUI/Shell/LaunchView.hpp"

namespace zorva::ui {

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_launchView(new LaunchView(this)) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Zorva"));
    setCentralWidget(m_launchView);
    resize(defaultWidth, defaultHeight);
}

} // namespace zorva::ui
