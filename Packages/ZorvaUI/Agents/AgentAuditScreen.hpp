#pragma once

#include <QWidget>

#include <string>

namespace zorva::ui {

class AgentsController;
class AgentsScreen;

// The audit trail of one stored run: for now its frame and navigation title.
class AgentAuditScreen final : public QWidget {
    Q_OBJECT

public:
    AgentAuditScreen(AgentsController &agents, std::string runID, AgentsScreen &path,
                     QWidget *parent = nullptr);

    [[nodiscard]] static QString navigationTitle() { return QStringLiteral("Audit trail"); }
    [[nodiscard]] const std::string &runID() const noexcept { return m_runID; }

private:
    std::string m_runID;
};

} // namespace zorva::ui
