#pragma once

#include "ZorvaAgents/AgentModel/AgentProfile.hpp"
#include "ZorvaAgents/ToolRuntime/ToolRisk.hpp"

#include <QFuture>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace zorva::design {
class ZorvaText;
}

namespace zorva::ui {

class AgentsController;
class AgentsScreen;
class AgentRunSession;
struct AgentResumableRun;
struct AgentsState;

// The first page of the agents tab: loading, then either what to do without a model or one
// column of the load failure, the run in progress, the interrupted runs, the user's agents, the
// recent runs and a footer. Loads the controller each time it is shown; owns the tab's toolbar
// items and the question before an agent is deleted.
class AgentsHome final : public QWidget {
    Q_OBJECT

public:
    enum class PageState { loading, noModel, content };

    AgentsHome(AgentsController &agents, AgentsScreen &screen, QWidget *parent = nullptr);
    ~AgentsHome() override;

    // ---- what the page shows, from the state alone ----
    [[nodiscard]] static PageState pageState(const AgentsState &state, bool anySelectable);
    // "Waiting for your approval", or "Step 3 of at most 12" (a step before the first reads 1).
    [[nodiscard]] static QString statusLine(bool waitingForApproval, std::int64_t step,
                                            std::int64_t maxSteps);
    // The riskiest class among the catalogue's tools the list names; none without one.
    [[nodiscard]] static std::optional<agents::ToolRisk>
    highestRisk(const std::vector<std::string> &allowedTools);
    // The name lower-cased, its letter and digit runs joined by "-".
    [[nodiscard]] static QString slug(const QString &name);
    // "1 tool", "0 tools", "3 tools".
    [[nodiscard]] static QString toolsText(std::size_t count);

    // ---- the page ----
    [[nodiscard]] PageState shownState() const;
    // The toolbar items the stack shows beside the title on this page.
    [[nodiscard]] QWidget *toolbarLeading() const noexcept { return m_leading; }
    [[nodiscard]] QWidget *toolbarTrailing() const noexcept { return m_trailing; }
    [[nodiscard]] QScrollArea *scroll() const noexcept { return m_scroll; }
    // The active run's status line, while its card shows.
    [[nodiscard]] design::ZorvaText *activeStatus() const;

    // Loads the controller again; the page keeps what it shows until the load ends.
    QFuture<void> refresh();
    // The editor of a new agent when a model can be used, else an error toast.
    void create();
    // Shows the action's failure as an error toast; success shows nothing.
    void perform(QFuture<void> action);
    // Asks before deleting `profile`; none closes the question.
    void setDeleting(std::optional<agents::AgentProfile> profile);
    [[nodiscard]] const std::optional<agents::AgentProfile> &deleting() const noexcept {
        return m_deleting;
    }
    [[nodiscard]] QMessageBox *deleteConfirmation() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *noModelState();
    void rebuild();
    void followSession();
    void updateActiveStatus();
    void updateResumeButtons();
    QWidget *activeCard(AgentRunSession &session);
    QWidget *resumableSection();
    QWidget *resumableCard(const AgentResumableRun &run);
    QWidget *resumeButtons(const AgentResumableRun &run);
    QWidget *profilesSection();
    QWidget *profileCard(const agents::AgentProfile &profile);
    QWidget *recentSection();
    QWidget *footer();

    AgentsController &m_agents;
    AgentsScreen &m_screen;
    QWidget *m_leading;
    QWidget *m_trailing;
    QStackedWidget *m_states;
    QScrollArea *m_scroll;
    QVBoxLayout *m_sections = nullptr;
    std::optional<agents::AgentProfile> m_deleting;
    QPointer<QMessageBox> m_confirmation;
    // The session the active card follows.
    QPointer<AgentRunSession> m_followed;
    QPointer<design::ZorvaText> m_activeStatus;
    std::vector<QPointer<QAbstractButton>> m_resumeButtons;
    // The controller's resumable revision the sections were built from.
    std::uint64_t m_shownResumable = 0;
};

} // namespace zorva::ui
