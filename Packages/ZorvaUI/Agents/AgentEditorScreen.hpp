#pragma once

#include <QWidget>

#include <optional>
#include <string>

namespace zorva::ui {

class AgentsController;
class AgentsScreen;

// The editor of an existing agent, or of a new one without an id: for now its frame and
// navigation title.
class AgentEditorScreen final : public QWidget {
    Q_OBJECT

public:
    AgentEditorScreen(AgentsController &agents, std::optional<std::string> existingID,
                      AgentsScreen &path, QWidget *parent = nullptr);

    // "New agent" without an id, else "Edit agent".
    [[nodiscard]] static QString navigationTitle(bool isNew);
    [[nodiscard]] const std::optional<std::string> &existingID() const noexcept {
        return m_existingID;
    }

private:
    std::optional<std::string> m_existingID;
};

} // namespace zorva::ui
