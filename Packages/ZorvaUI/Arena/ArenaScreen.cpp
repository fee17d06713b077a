#include "ZorvaUI/Arena/ArenaScreen.hpp"

namespace zorva::ui {

ArenaScreen::ArenaScreen(AppModel &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app) {
    setObjectName(QStringLiteral("arena-screen"));
}

} // namespace zorva::ui
