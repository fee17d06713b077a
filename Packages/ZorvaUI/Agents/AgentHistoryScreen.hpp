#pragma once

#include "ZorvaPersistence/Records/AgentRunRecord.hpp"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>

class QListView;
class QMessageBox;
class QStackedWidget;

namespace zorva::ui {

class AgentHistoryController;
class AgentHistoryListModel;
class AgentsController;
class AgentsScreen;

// The past runs of one agent, or of every agent, newest first: a list painted by one delegate
// that opens a run's audit trail; a run is deleted with its trail from its context menu or the
// Delete key after a confirmation; F5 reads the list again. Loads each time it is shown.
class AgentHistoryScreen final : public QWidget {
    Q_OBJECT

public:
    enum class Shown { loading, error, empty, list };

    AgentHistoryScreen(AgentsController &agents, std::optional<std::string> profileID,
                       AgentsScreen &path, QWidget *parent = nullptr);
    ~AgentHistoryScreen() override;

    // The agent's name when it is loaded, else "Run history".
    [[nodiscard]] static QString navigationTitle(const AgentsController &agents,
                                                 const std::optional<std::string> &profileID);
    [[nodiscard]] const std::optional<std::string> &profileID() const noexcept {
        return m_profileID;
    }

    [[nodiscard]] AgentHistoryController &controller() const noexcept { return *m_controller; }
    [[nodiscard]] Shown shown() const;
    [[nodiscard]] QListView *list() const noexcept { return m_list; }
    // The run whose deletion waits for the confirmation, and the confirmation.
    [[nodiscard]] const std::optional<persistence::AgentRunRecord> &deleting() const noexcept {
        return m_deleting;
    }
    [[nodiscard]] QMessageBox *confirmation() const noexcept;

    // Asks "Delete this run and its audit trail?"; "Delete run" deletes it.
    void askToDelete(const persistence::AgentRunRecord &run);
    // The row menu of the run at a point of the list's viewport.
    void showMenu(const QPoint &at);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void render();
    void open(const QModelIndex &index);

    AgentsController &m_agents;
    const std::optional<std::string> m_profileID;
    AgentsScreen &m_path;
    AgentHistoryController *m_controller;
    AgentHistoryListModel *m_model;
    QStackedWidget *m_states;
    QWidget *m_loading;
    QWidget *m_empty;
    QWidget *m_failure = nullptr;
    QListView *m_list;
    std::optional<persistence::AgentRunRecord> m_deleting;
    QPointer<QMessageBox> m_confirmation;
};

} // namespace zorva::ui
