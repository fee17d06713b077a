#include "ZorvaUI/Agents/AgentEditorScreen.hpp"

#include "ZorvaDesign/Components/ZorvaBackdrop.hpp"

namespace zorva::ui {

AgentEditorScreen::AgentEditorScreen(AgentsController &, std::optional<std::string> existingID,
                                     AgentsScreen &, QWidget *parent)
    : QWidget(parent)
    , m_existingID(std::move(existingID)) {
    setObjectName(QStringLiteral("agent-editor-screen"));
    design::zorvaBackdrop(this, 0.35);
}

QString AgentEditorScreen::navigationTitle(bool isNew) {
    return isNew ? QStringLiteral("New agent") : QStringLiteral("Edit agent");
}

} // namespace zorva::ui
