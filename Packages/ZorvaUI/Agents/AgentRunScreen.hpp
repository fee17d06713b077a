#pragma once

#include "ZorvaDesign/Components/NoticeCard.hpp"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
class SectionTitle;
class ZorvaButton;
class ZorvaCard;
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class AgentMarkdown;

class AgentsController;
class AgentsScreen;
class AgentProfileSummary;
class AgentBudgetMeter;
class AgentPlanCard;
class AgentRunSession;
class AgentTimelineRow;
struct AgentItemChange;
struct AgentRunSessionState;

// The run page of one agent: before a run, the goal, the files shared with it and Start; with
// a run, the run live and, once it has ended, its outcome and answer. It holds no run of its
// own; it shows what the controller holds for its agent, and the agent's missing state once the
// agent is gone and no run of it is on the page.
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
    // "Stopping", "Waiting for your approval", "Waiting for you to continue", "Running " and a
    // tool, "Starting" or the step.
    [[nodiscard]] static QString statusLine(const AgentRunSessionState &run);
    // The Activity title's detail: none before the first item, else "3 tool calls".
    [[nodiscard]] static std::optional<QString> activityDetail(const AgentRunSessionState &run);
    // The notice kind of an outcome.
    [[nodiscard]] static design::NoticeCard::Kind outcomeKind(const agents::AgentRunStatus &status);

    // The controller's current run when it is this agent's.
    [[nodiscard]] AgentRunSession *session() const;
    [[nodiscard]] PageState shownState() const;
    [[nodiscard]] QString goal() const;
    void setGoal(const QString &goal);
    [[nodiscard]] QPlainTextEdit *goalEditor() const noexcept { return m_goal; }
    [[nodiscard]] QToolButton *menuButton() const noexcept { return m_menu; }
    [[nodiscard]] AgentProfileSummary *summary() const noexcept { return m_summary; }
    [[nodiscard]] const std::vector<AgentTimelineRow *> &timelineRows() const noexcept {
        return m_rows;
    }
    [[nodiscard]] QScrollArea *scrollArea() const noexcept { return m_scroll; }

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
    // The live part, made for the page's run and followed until the run leaves the page.
    void showRun(AgentRunSession *run);
    void running(AgentRunSession &run);
    void followRun(unsigned changes, const std::vector<AgentItemChange> &items);
    void updateRunning();
    void updateTimeline(const std::vector<AgentItemChange> &items);
    QWidget *liveStatus();
    QWidget *answerCard(const AgentRunSession &run);
    void updateOutcome();
    void updateBar();
    void shareAnswer();
    void newRun();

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
    design::ZorvaButton *m_stop = nullptr;
    QWidget *m_after = nullptr;
    QPointer<QWidget> m_importer;
    // The live part and the run it shows.
    QPointer<AgentRunSession> m_shown;
    QMetaObject::Connection m_shownChanges;
    QWidget *m_running = nullptr;
    QVBoxLayout *m_runningLayout = nullptr;
    QVBoxLayout *m_auditSlot = nullptr;
    AgentBudgetMeter *m_meter = nullptr;
    AgentPlanCard *m_plan = nullptr;
    // Above the files: the notice of a resumed run held until its files are shared again.
    QVBoxLayout *m_resumeSlot = nullptr;
    bool m_resumeNoticeShown = false;
    QVBoxLayout *m_filesSlot = nullptr;
    QVBoxLayout *m_activitySlot = nullptr;
    std::optional<QString> m_activityDetail;
    QVBoxLayout *m_timeline = nullptr;
    std::vector<AgentTimelineRow *> m_rows;
    QWidget *m_live = nullptr;
    design::ZorvaText *m_liveText = nullptr;
    QVBoxLayout *m_outcomeSlot = nullptr;
    bool m_outcomeShown = false;
    // The view of the answer's text the timeline gave up when the run completed, for the
    // answer card.
    QPointer<AgentMarkdown> m_finishedText;
    QPointer<QWidget> m_shareSheet;
    QPointer<AgentRunSession> m_followed;
    QMetaObject::Connection m_outcome;
};

} // namespace zorva::ui
