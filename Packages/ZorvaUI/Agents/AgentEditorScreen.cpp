/*
 * Builds the page around the agent editor and decides once, in the constructor, whether there is a
 * profile to edit. With one, the page holds a form; without one, it holds a view giving the reason
 * and `m_form` stays null. That null is what `attach()` checks, so a page without a form puts no
 * buttons into the stack.
 */
#include "ZorvaUI/Agents/AgentEditorScreen.hpp"

#include "ZorvaDesign/Components/EmptyStateView.hpp"
#include "ZorvaDesign/Components/ZorvaBackdrop.hpp"
#include "ZorvaUI/Agents/AgentEditorForm.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"

#include <QVBoxLayout>

namespace zorva::ui {

AgentEditorScreen::AgentEditorScreen(AgentsController &agents,
                                     std::optional<std::string> existingID, AgentsScreen &path,
                                     QWidget *parent)
    : QWidget(parent)
    , m_existingID(std::move(existingID)) {
    setObjectName(QStringLiteral("agent-editor-screen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    std::optional<agents::AgentProfile> profile =
        m_existingID ? agents.profile(*m_existingID) : agents.newProfileDraft();
    // No profile has two meanings here: an id that finds nothing means the agent is gone, while a
    // failed draft means there is no model to build it on.
    if (!profile) {
        layout->addWidget(
            m_existingID
                ? missing(QStringLiteral("This agent no longer exists"),
                          QStringLiteral("It was deleted."))
                : missing(QStringLiteral("Agents need a model"),
                          QStringLiteral("Download an on-device model or add a provider key in "
                                         "Models, then create the agent.")));
        return;
    }
    // The form owns its copy of the profile from here on, so this page does not follow later
    // changes to the stored one.
    m_form = new AgentEditorForm(agents, std::move(*profile), !m_existingID, path, this);
    layout->addWidget(m_form);
}

QString AgentEditorScreen::navigationTitle(bool isNew) {
    return isNew ? QStringLiteral("New agent") : QStringLiteral("Edit agent");
}

void AgentEditorScreen::attach(PageStack &stack) {
    if (m_form != nullptr) {
        m_form->attach(stack, this);
    }
}

// The view comes back without a parent, so the caller must put it in a layout or delete it itself.
// The constructor's `addWidget` hands it to the page.
QWidget *AgentEditorScreen::missing(const QString &title, const QString &message) {
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("agent-editor-missing"));
    design::zorvaBackdrop(view, 0.35);
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new design::EmptyStateView(QStringLiteral("questionmark.folder"), title,
                                                 message, nullptr, view));
    return view;
}

} // namespace zorva::ui
