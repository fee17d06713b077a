/*
 * Keeps the approval sheet in step with the broker's pending request. When the broker changes,
 * follow records the request's id and hands the request to the sheet presentation; the user's
 * decision goes back through resolve with the id of the request the sheet was made for. Leaving
 * the sheet without a decision ends in denyShown, which denies by the recorded id.
 */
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
                    // The id is copied when the sheet is made, so the answer names that request
                    // and not whichever is pending by then.
                    broker->resolve(decision, id);
                },
                [&agents] {
                    // Looked up at the click, since the session may have ended while the sheet was
                    // open.
                    if (AgentRunSession *active = agents.activeSession()) {
                        active->stop();
                    }
                });
        },
        ZorvaSheet::defaultWidth, ZorvaSheet::defaultHeight, std::function<void()>(),
        [this] { denyShown(); });
    connect(broker, &AgentApprovalBroker::changed, this, &AgentRunPresentations::follow);
    // A request already pending before the connect sends this object no signal, so the first sync
    // is made by hand.
    follow();
}

AgentRunPresentations::~AgentRunPresentations() = default;

ZorvaSheet *AgentRunPresentations::approvalSheet() const {
    return m_approval->sheet();
}

// GCC 12 takes the empty reason that deny() moves for uninitialised once it is inlined here
// (bug 105562 and kin), which only a file compiled by itself shows.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
void AgentRunPresentations::denyShown() {
    // Closed without a decision: the request it showed is denied.
    if (m_shownID) {
        m_agents.approvals().resolve(agents::ApprovalDecision::deny(), *m_shownID);
    }
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic pop
#endif

void AgentRunPresentations::follow() {
    const auto &pending = m_agents.approvals().state().pending;
    // With nothing pending the id becomes empty, and a denyShown after that does nothing.
    m_shownID = pending ? std::optional(pending->id) : std::nullopt;
    m_approval->setItem(pending);
}

} // namespace zorva::ui
