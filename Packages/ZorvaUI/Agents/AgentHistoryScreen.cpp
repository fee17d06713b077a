#include "ZorvaUI/Agents/AgentHistoryScreen.hpp"

#include "ZorvaDesign/Components/ZorvaBackdrop.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

namespace zorva::ui {

AgentHistoryScreen::AgentHistoryScreen(AgentsController &, std::optional<std::string> profileID,
                                       AgentsScreen &, QWidget *parent)
    : QWidget(parent)
    , m_profileID(std::move(profileID)) {
    setObjectName(QStringLiteral("agent-history-screen"));
    design::zorvaBackdrop(this, 0.35);
}

QString AgentHistoryScreen::navigationTitle(const AgentsController &agents,
                                            const std::optional<std::string> &profileID) {
    if (profileID) {
        if (const auto profile = agents.profile(*profileID)) {
            return toQString(profile->name);
        }
    }
    return QStringLiteral("Run history");
}

} // namespace zorva::ui
