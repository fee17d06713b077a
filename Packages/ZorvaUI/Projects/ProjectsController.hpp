#pragma once

#include "ZorvaPersistence/Records/ProjectRecord.hpp"

#include <QFlags>
#include <QFuture>
#include <QObject>

#include <memory>
#include <string>
#include <vector>

namespace zorva::ui {

class AppModel;
class RunnerScope;

// What the projects list renders.
struct ProjectsState {
    // The active projects in the store's order; empty after a failed load.
    std::vector<persistence::ProjectSummary> projects;
    // The sheet's navigation: the identifiers of the projects opened over the list.
    std::vector<std::string> path;
    // The text of the new-project prompt's field.
    std::string newName;
    // Whether the new-project prompt shows.
    bool creating = false;
    // False until the first load has ended, well or not.
    bool loaded = false;
};

// The projects list's work: loading the active projects with their counts and creating one.
// GUI thread; its jobs run on the application's serial lane, so that a list read after a
// write sees it.
class ProjectsController final : public QObject {
    Q_OBJECT

public:
    enum class Change { projects = 0x1, path = 0x2, newName = 0x4, creating = 0x8, loaded = 0x10 };
    Q_DECLARE_FLAGS(Changes, Change)

    explicit ProjectsController(AppModel &app, QObject *parent = nullptr);
    ~ProjectsController() override;
    ProjectsController(const ProjectsController &) = delete;
    ProjectsController &operator=(const ProjectsController &) = delete;

    [[nodiscard]] const ProjectsState &state() const noexcept { return m_state; }

    // Reads the list, after every write queued before; a failure reads as an empty one.
    QFuture<void> reload();
    // Creates a project named by the prompt's field (emptied at once), then reloads and opens
    // it alone; a refusal shows the store's sentence as an error toast.
    QFuture<void> create();
    // An emptied path reloads the list.
    void setPath(std::vector<std::string> path);
    void setNewName(std::string name);
    void setCreating(bool creating);

Q_SIGNALS:
    void changed(zorva::ui::ProjectsController::Changes changes);

private:
    void publish(ProjectsState next);

    AppModel &m_app;
    ProjectsState m_state;
    // Last, so that its jobs end before what they use.
    std::unique_ptr<RunnerScope> m_jobs;
};

} // namespace zorva::ui

Q_DECLARE_OPERATORS_FOR_FLAGS(zorva::ui::ProjectsController::Changes)
