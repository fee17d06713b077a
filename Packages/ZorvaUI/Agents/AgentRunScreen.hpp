#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <string>

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace zorva::agents {
struct AgentBudgets;
struct AgentProfile;
class AgentRunStatus;
} // namespace zorva::agents

namespace zorva::design {
class OrbitActivity;
class ZorvaButton;
class ZorvaCard;
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class AgentsController;
class AgentsScreen;
class AgentProfileSummary;
class AgentRunSession;

// The run page of one agent: before a run, the goal, the files shared with it and Start. It
// holds no run of its own; it shows what the controller holds for its agent, and the agent's
// missing state once the agent is gone and no run of it is on the page.
class AgentRunScreen final : public QWidget {
    Q_OBJECT

public:
    enum class PageState { missing, ready };

    AgentRunScreen(AgentsController &agents, std::string profileID, AgentsScreen &path,
                   QWidget *parent = nullptr);
    ~AgentRunScreen() override;

    // The agent's name; empty once the agent is gone.
    [[nodiscard]] static QString navigationTitle(const AgentsController &agents,
                                                 const std::string &profileID);
    [[nodiscard]] const std::string &profileID() const noexcept { return m_profileID; }

    // "The run stops by itself at the first of: 12 steps, 30 tool calls. You can stop it at any
    // moment." Token counts in a locale (an ICU name; empty for the user's).
    [[nodiscard]] static QString limitsLine(const agents::AgentBudgets &budgets,
                                            const std::string &locale = {});
    // The short title of how a run ended ("Stopped at the time limit").
    [[nodiscard]] static QString headline(const agents::AgentRunStatus &status);
    // The sentence under the headline, for a run of `steps` steps over `elapsed` seconds.
    [[nodiscard]] static QString explanation(const agents::AgentRunStatus &status,
                                             std::int64_t steps, double elapsed);

    // The controller's current run when it is this agent's.
    [[nodiscard]] AgentRunSession *session() const;
    [[nodiscard]] PageState shownState() const;
    [[nodiscard]] QString goal() const;
    void setGoal(const QString &goal);
    [[nodiscard]] QPlainTextEdit *goalEditor() const noexcept { return m_goal; }
    [[nodiscard]] QToolButton *menuButton() const noexcept { return m_menu; }
    [[nodiscard]] AgentProfileSummary *summary() const noexcept { return m_summary; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    // Follows the end of the controller's current run, whoever's it is.
    void followSession();
    void updateNotices(const agents::AgentProfile &profile);
    void updateFiles();
    void updateStart();
    void start();
    void importFiles();
    QWidget *compose();
    QWidget *goalField();
    QWidget *bottomBar();

    AgentsController &m_agents;
    std::string m_profileID;
    AgentsScreen &m_path;
    QStackedWidget *m_states;
    QScrollArea *m_scroll = nullptr;
    QToolButton *m_menu = nullptr;
    AgentProfileSummary *m_summary = nullptr;
    QWidget *m_compose = nullptr;
    QVBoxLayout *m_notices = nullptr;
    QPlainTextEdit *m_goal = nullptr;
    design::ZorvaCard *m_filesCard = nullptr;
    QVBoxLayout *m_fileRows = nullptr;
    design::ZorvaText *m_limits = nullptr;
    QWidget *m_bar = nullptr;
    design::ZorvaButton *m_start = nullptr;
    design::OrbitActivity *m_starting = nullptr;
    QPointer<QWidget> m_importer;
    QPointer<AgentRunSession> m_followed;
    QMetaObject::Connection m_outcome;
};

} // namespace zorva::ui
