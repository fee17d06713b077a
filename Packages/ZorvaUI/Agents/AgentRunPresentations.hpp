#pragma once

#include <QObject>

#include <memory>
#include <optional>
#include <string>

namespace zorva::agents {
struct ApprovalRequest;
}

namespace zorva::ui {

class AgentsController;
class AgentSaveDialogs;
class ZorvaSheet;
template <class Item>
class ZorvaItemSheetPresentation;

// What a running agent asks of the user, shown over whichever agents page is on top: the
// approval sheet of the pending request (leaving it without a decision denies that request)
// and the save dialog of a proposed file.
class AgentRunPresentations final : public QObject {
    Q_OBJECT

public:
    AgentRunPresentations(AgentsController &agents, QWidget &presenter);
    ~AgentRunPresentations() override;

    [[nodiscard]] ZorvaSheet *approvalSheet() const;
    [[nodiscard]] AgentSaveDialogs &exporter() const noexcept { return *m_exporter; }

private:
    void follow();
    void denyShown();

    AgentsController &m_agents;
    std::unique_ptr<ZorvaItemSheetPresentation<agents::ApprovalRequest>> m_approval;
    // The id of the request the sheet was opened for.
    std::optional<std::string> m_shownID;
    AgentSaveDialogs *m_exporter;
};

} // namespace zorva::ui
