#include "ZorvaUI/Shell/ZorvaCommands.hpp"

#include "ZorvaUI/App/AppModel.hpp"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace zorva::ui {

ZorvaCommands::ZorvaCommands(QMainWindow &window)
    : QObject(&window) {
    QMenuBar &bar = *window.menuBar();
    QMenu *file = bar.addMenu(tr("&File"));
    file->addAction(tr("&New Chat"))->setEnabled(false);
    file->addAction(tr("&Quit"))->setEnabled(false);
    bar.addMenu(tr("&Go"));
    bar.addMenu(tr("&Chat"));
}

void ZorvaCommands::setApp(AppModel *app) {
    m_app = app;
}

} // namespace zorva::ui
