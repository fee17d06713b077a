#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <string>
#include <utility>
#include <vector>

class QAction;
class QLabel;
class QMessageBox;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace zorva::persistence {
struct AgentRunRecord;
struct AgentStepRecord;
} // namespace zorva::persistence

namespace zorva::design {
class NoticeCard;
class SectionTitle;
class ZorvaCard;
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class AgentAuditController;
class AgentAuditRow;
class AgentsController;
class AgentsScreen;
class ModelLibrary;
class RowsInView;

// The audit trail of one stored run: its summary and facts, then every recorded step in order,
// one row per step id; followed while the run goes on. Its menu exports the record as Markdown
// into the share sheet, or deletes the run after a confirmation and goes back.
class AgentAuditScreen final : public QWidget {
    Q_OBJECT

public:
    enum class Shown { loading, unavailable, trail };

    AgentAuditScreen(AgentsController &agents, std::string runID, AgentsScreen &path,
                     QWidget *parent = nullptr);
    ~AgentAuditScreen() override;

    [[nodiscard]] static QString navigationTitle() { return QStringLiteral("Audit trail"); }
    [[nodiscard]] const std::string &runID() const noexcept { return m_runID; }

    // The run and its steps, in the order given, as the Markdown document of its export: its
    // model and provider named as the model picker names them, dates in a locale and time zone
    // (ICU names; empty for the user's).
    [[nodiscard]] static std::string
    markdown(const persistence::AgentRunRecord &run, const ModelLibrary &library,
             const std::vector<persistence::AgentStepRecord> &steps, const std::string &locale = {},
             const std::string &timeZone = {});

    // The summary's facts in order: "Model" (with a model), "Started", "Ended" (once ended),
    // "Tool calls", "Tokens", "Cost"; dates in a locale and time zone (ICU names; empty for
    // the user's).
    [[nodiscard]] static std::vector<std::pair<QString, QString>>
    facts(const persistence::AgentRunRecord &run, const ModelLibrary &library,
          const std::string &locale = {}, const std::string &timeZone = {});
    // One label and value line of the summary, read as one element.
    [[nodiscard]] static QWidget *fact(const QString &label, const QString &value,
                                       QWidget *parent = nullptr);

    [[nodiscard]] AgentAuditController &controller() const noexcept { return *m_controller; }
    [[nodiscard]] Shown shown() const;
    [[nodiscard]] QToolButton *menuButton() const noexcept { return m_menu; }
    // The rows made so far, in the order shown.
    [[nodiscard]] std::vector<AgentAuditRow *> rows() const;
    [[nodiscard]] QMessageBox *confirmation() const noexcept;
    [[nodiscard]] QWidget *shareSheet() const noexcept { return m_shareSheet; }

    // "Export as Markdown": the file in the share sheet; a failure is a toast.
    void exportRun();
    // "Delete run": asks first; deleting goes back to the page below.
    void askToDelete();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render();
    void renderSummary();
    void renderSteps();
    void deleteConfirmed();

    AgentsController &m_agents;
    std::string m_runID;
    AgentsScreen &m_path;
    AgentAuditController *m_controller;
    QStackedWidget *m_states;
    QWidget *m_loading;
    QWidget *m_unavailable = nullptr;
    QScrollArea *m_scroll;
    design::ZorvaCard *m_summary;
    design::NoticeCard *m_activeNotice;
    design::SectionTitle *m_events;
    design::ZorvaText *m_noSteps;
    // One row per step, kept by step id, made as it comes into view.
    RowsInView *m_list;
    QToolButton *m_menu;
    QAction *m_exportAction;
    QAction *m_deleteAction;
    QPointer<QMessageBox> m_confirmation;
    QPointer<QWidget> m_shareSheet;
};

} // namespace zorva::ui
