#include "ZorvaDesign/Tokens/ZorvaDesignSetup.hpp"
#include "ZorvaUI/Shell/MainWindow.hpp"

#include <QApplication>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zorva"));
    QApplication::setOrganizationName(QStringLiteral("TEVK"));
    zorva::design::applyZorvaDesign(app);

    zorva::ui::MainWindow window;
    window.show();
    return QApplication::exec();
}
