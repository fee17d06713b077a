#include "ZorvaUI/Agents/AgentsScreen.hpp"

namespace zorva::ui {

AgentsScreen::AgentsScreen(AppModel &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app) {
    setObjectName(QStringLiteral("agents-screen"));
}

} // namespace zorva::ui
