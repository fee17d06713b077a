#include "ZorvaUI/Agents/AgentRunPresentations.hpp"

#include "ZorvaAgents/Approvals/ApprovalDecision.hpp"
#include "ZorvaAgents/Approvals/ApprovalRequest.hpp"
#include "ZorvaUI/Agents/AgentApprovalBroker.hpp"
#include "ZorvaUI/Agents/AgentApprovalSheet.hpp"
#include "ZorvaUI/Agents/AgentFileDialogs.hpp"
#include "ZorvaUI/Agents/AgentRunSession.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QFileDialog>

namespace zorva::ui {

AgentRunPresentations::AgentRunPresentations(AgentsController &agents, QWidget &presenter)
    : QObject(&presenter)
    , m_agents(agents)
    , m_exporter(new AgentSaveDialogs(agents.files(), presenter)) {
    AgentApprovalBroker *broker = &agents.approvals();
    m_approval = std::make_unique<ZorvaItemSheetPresentation<agents::ApprovalRequest>>(
        &presenter,
        [broker, &agents](const agents::ApprovalRequest &request) -> QWidget * {
            return new AgentApprovalSheet(
                request,
                [broker, id = request.id](const agents::ApprovalDecision &decision) {
                    broker->resolve(decision, id);
                },
                [&agents] {
                    if (AgentRunSession *active = agents.activeSession()) {
                        active->stop();
                    }
                });
        },
        ZorvaSheet::defaultWidth, ZorvaSheet::defaultHeight, std::function<void()>(),
        [this, broker] {
            // Closed without a decision: the request it showed is denied.
            if (m_shownID) {
                broker->resolve(agents::ApprovalDecision::deny(), *m_shownID);
            }
        });
    connect(broker, &AgentApprovalBroker::changed, this, &AgentRunPresentations::follow);
    follow();
}

AgentRunPresentations::~AgentRunPresentations() = default;

ZorvaSheet *AgentRunPresentations::approvalSheet() const {
    return m_approval->sheet();
}

void AgentRunPresentations::follow() {
    const auto &pending = m_agents.approvals().state().pending;
    m_shownID = pending ? std::optional(pending->id) : std::nullopt;
    m_approval->setItem(pending);
}

} // namespace zorva::ui
