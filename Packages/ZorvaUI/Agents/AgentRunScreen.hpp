#pragma once

#include <QWidget>

#include <string>

namespace zorva::ui {

class AgentsController;
class AgentsScreen;

// The run page of one agent: for now its frame and navigation title.
class AgentRunScreen final : public QWidget {
    Q_OBJECT

public:
    AgentRunScreen(AgentsController &agents, std::string profileID, AgentsScreen &path,
                   QWidget *parent = nullptr);

    // The agent's name; empty once the agent is gone.
    [[nodiscard]] static QString navigationTitle(const AgentsController &agents,
                                                 const std::string &profileID);
    [[nodiscard]] const std::string &profileID() const noexcept { return m_profileID; }

private:
    std::string m_profileID;
};

} // namespace zorva::ui
