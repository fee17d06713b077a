#include "GalleryPages.hpp"
#include "ZorvaDesign/Components/ToastHolder.hpp"
#include "ZorvaDesign/Components/ToastHost.hpp"
#include "ZorvaDesign/Tokens/ZorvaDesignSetup.hpp"

#include <QApplication>
#include <QScrollArea>

// Every design control in every state, light and dark, for looking at and for the tests.
int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zorva Gallery"));
    zorva::design::applyZorvaDesign(app);

    zorva::design::ToastHolder holder;
    QScrollArea window;
    window.setObjectName(QStringLiteral("gallery-window"));
    window.setWidgetResizable(true);
    window.setWidget(zorva::gallery::makeGalleryPage(&holder));
    window.resize(1280, 900);
    zorva::design::zorvaToast(window.viewport(), &holder);
    window.show();
    return QApplication::exec();
}
