#include "ZorvaUI/Agents/AgentRunScreen.hpp"

#include "ZorvaDesign/Components/ZorvaBackdrop.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

namespace zorva::ui {

AgentRunScreen::AgentRunScreen(AgentsController &, std::string profileID, AgentsScreen &,
                               QWidget *parent)
    : QWidget(parent)
    , m_profileID(std::move(profileID)) {
    setObjectName(QStringLiteral("agent-run-screen"));
    design::zorvaBackdrop(this, 0.35);
}

QString AgentRunScreen::navigationTitle(const AgentsController &agents,
                                        const std::string &profileID) {
    const auto profile = agents.profile(profileID);
    return profile ? toQString(profile->name) : QString();
}

} // namespace zorva::ui
