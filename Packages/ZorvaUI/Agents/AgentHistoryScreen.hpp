#pragma once

#include <QWidget>

#include <optional>
#include <string>

namespace zorva::ui {

class AgentsController;
class AgentsScreen;

// The past runs of one agent, or of every agent: for now its frame and navigation title.
class AgentHistoryScreen final : public QWidget {
    Q_OBJECT

public:
    AgentHistoryScreen(AgentsController &agents, std::optional<std::string> profileID,
                       AgentsScreen &path, QWidget *parent = nullptr);

    // The agent's name when it is loaded, else "Run history".
    [[nodiscard]] static QString navigationTitle(const AgentsController &agents,
                                                 const std::optional<std::string> &profileID);
    [[nodiscard]] const std::optional<std::string> &profileID() const noexcept {
        return m_profileID;
    }

private:
    std::optional<std::string> m_profileID;
};

} // namespace zorva::ui
