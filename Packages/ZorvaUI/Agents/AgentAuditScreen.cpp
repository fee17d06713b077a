#include "ZorvaUI/Agents/AgentAuditScreen.hpp"

#include "ZorvaDesign/Components/ZorvaBackdrop.hpp"

namespace zorva::ui {

AgentAuditScreen::AgentAuditScreen(AgentsController &, std::string runID, AgentsScreen &,
                                   QWidget *parent)
    : QWidget(parent)
    , m_runID(std::move(runID)) {
    setObjectName(QStringLiteral("agent-audit-screen"));
    design::zorvaBackdrop(this, 0.35);
}

} // namespace zorva::ui
