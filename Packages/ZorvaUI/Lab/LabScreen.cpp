#include "ZorvaUI/Lab/LabScreen.hpp"

namespace zorva::ui {

LabScreen::LabScreen(AppModel &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app) {
    setObjectName(QStringLiteral("lab-screen"));
}

} // namespace zorva::ui
