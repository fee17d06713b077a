#pragma once

#include "ZorvaUI/Agents/AgentRoute.hpp"
#include "ZorvaUI/Shared/LeaveGuard.hpp"

#include <QWidget>

#include <string>
#include <vector>

namespace zorva::ui {

class AppModel;
class AgentsController;
class AgentsHome;
class AgentRunPresentations;
class PageStack;
class ZorvaSheet;
class ZorvaSheetPresentation;

// The root of the agents tab: the tab's path of routes over one page stack whose root is the
// home, each route's page made when it is pushed and gone when it is removed; around the stack
// the running agent's requests and the agents info sheet. The shell makes it afresh each time
// the tab is chosen, so the path starts empty; the controller outlives it.
class AgentsScreen final : public QWidget, public LeaveGuard {
    Q_OBJECT

public:
    explicit AgentsScreen(AppModel &app, QWidget *parent = nullptr);
    ~AgentsScreen() override;

    [[nodiscard]] AppModel &app() const { return m_app; }
    [[nodiscard]] AgentsController &agents() const { return m_agents; }

    // The pushed routes, the top one last.
    [[nodiscard]] const std::vector<AgentRoute> &path() const noexcept { return m_path; }
    // Pushes the route's page; a route may repeat.
    void push(AgentRoute route);
    // Removes the top route and its page; nothing on the home.
    void pop();
    // Removes the run and editor routes of a deleted agent, wherever they are, with their pages.
    void closeRoutesOf(const std::string &profileID);

    // An editor with changes asks "Discard your changes?" first.
    [[nodiscard]] bool mayLeave(std::function<void()> leave) override;

    [[nodiscard]] bool showInfo() const;
    void setShowInfo(bool show);

    [[nodiscard]] PageStack *stack() const noexcept { return m_stack; }
    [[nodiscard]] AgentsHome *home() const noexcept { return m_home; }
    [[nodiscard]] AgentRunPresentations &presentations() const noexcept { return *m_presentations; }
    [[nodiscard]] ZorvaSheet *infoSheet() const;

private:
    QWidget *pageFor(const AgentRoute &route, QString &title);

    AppModel &m_app;
    AgentsController &m_agents;
    std::vector<AgentRoute> m_path;
    AgentsHome *m_home;
    PageStack *m_stack;
    AgentRunPresentations *m_presentations;
    ZorvaSheetPresentation *m_info;
    // Set once the user agreed to drop the editor's changes.
    bool m_leaveAgreed = false;
};

} // namespace zorva::ui
