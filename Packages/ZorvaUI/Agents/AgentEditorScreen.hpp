#pragma once

#include <QWidget>

#include <optional>
#include <string>

namespace zorva::ui {

class AgentEditorForm;
class AgentsController;
class AgentsScreen;
class PageStack;

// The editor of an existing agent, or of a new one without an id: the form over the profile
// or the fresh draft, else the view that says why there is nothing to edit.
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
    // The form; none while the missing view shows.
    [[nodiscard]] AgentEditorForm *form() const noexcept { return m_form; }
    // Puts the form's bar buttons into the stack once the page is in it.
    void attach(PageStack &stack);

    // The view shown in place of the form: the title and message over the still star field.
    [[nodiscard]] static QWidget *missing(const QString &title, const QString &message);

private:
    std::optional<std::string> m_existingID;
    AgentEditorForm *m_form = nullptr;
};

} // namespace zorva::ui
