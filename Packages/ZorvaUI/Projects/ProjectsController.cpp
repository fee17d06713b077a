/*
 * Keeps the state of the projects list and changes it by copying it, editing the copy and
 * publishing that, which signals just the fields that differ. Store work runs as serial jobs whose
 * results come back to a second function, where the state is copied afresh. The returned futures
 * finish on failure as well as on success.
 */
#include "ZorvaUI/Projects/ProjectsController.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaPersistence/Projects/ProjectStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <utility>

namespace zorva::ui {

ProjectsController::ProjectsController(AppModel &app, QObject *parent)
    : QObject(parent)
    , m_app(app)
    , m_jobs(std::make_unique<RunnerScope>(*this, app.runner())) {}

// Defined here, where `RunnerScope` is a complete type, as the `unique_ptr` needs to delete it.
ProjectsController::~ProjectsController() = default;

void ProjectsController::publish(ProjectsState next) {
    Changes changes;
    if (next.projects != m_state.projects) {
        changes |= Change::projects;
    }
    if (next.path != m_state.path) {
        changes |= Change::path;
    }
    if (next.newName != m_state.newName) {
        changes |= Change::newName;
    }
    if (next.creating != m_state.creating) {
        changes |= Change::creating;
    }
    if (next.loaded != m_state.loaded) {
        changes |= Change::loaded;
    }
    // The state is replaced before the signal, so that a listener reading `state()` sees the new
    // values. Publishing an equal state emits nothing.
    m_state = std::move(next);
    if (changes) {
        Q_EMIT changed(changes);
    }
}

QFuture<void> ProjectsController::reload() {
    const Completion<void> done;
    // On the serial lane, after the writes queued before it: the editor's save as it leaves.
    m_jobs->runSerially<std::vector<persistence::ProjectSummary>>(
        [store = m_app.sharedStore()](const std::stop_token &) {
            return persistence::projects(*store, persistence::ProjectFilter::active);
        },
        [this, done](JobResult<std::vector<persistence::ProjectSummary>> &result) {
            // Copied when the result arrives, not when the job was queued, so a path or name
            // changed during the read is kept.
            ProjectsState next = m_state;
            next.projects = result.value ? std::move(*result.value)
                                         : std::vector<persistence::ProjectSummary>{};
            next.loaded = true;
            publish(std::move(next));
            done.finish();
        });
    return done.future();
}

QFuture<void> ProjectsController::create() {
    // Taken before the field is emptied, since the job runs later and would find no name in the
    // state.
    const std::string name = m_state.newName;
    setNewName({});
    const Completion<void> done;
    m_jobs->runSerially<persistence::ProjectRecord>(
        [store = m_app.sharedStore(), name](const std::stop_token &) {
            return persistence::createProject(*store, name, {}, "folder", std::nullopt,
                                              std::nullopt, core::now());
        },
        [this, done](JobResult<persistence::ProjectRecord> &result) {
            if (result.failure) {
                m_app.setToast(
                    design::Toast(toQString(core::ZorvaError::wrap(result.failure).message()),
                                  design::Toast::Kind::error));
                done.finish();
                return;
            }
            // The list is read again before the path changes, so the new project is already in it
            // when its page opens. The path is replaced whole: with {a, b} open, creating c leaves
            // {c}.
            afterFinish(reload(), *this, [this, done, id = result.value->id] {
                ProjectsState next = m_state;
                next.path = {id};
                publish(std::move(next));
                done.finish();
            });
        });
    return done.future();
}

void ProjectsController::setPath(std::vector<std::string> path) {
    if (path == m_state.path) {
        return;
    }
    ProjectsState next = m_state;
    next.path = std::move(path);
    // Read before `next` is moved from. Going from {a} to {} publishes and then reloads, while {}
    // to {} has already returned above.
    const bool emptied = next.path.empty();
    publish(std::move(next));
    if (emptied) {
        (void)reload();
    }
}

void ProjectsController::setNewName(std::string name) {
    ProjectsState next = m_state;
    next.newName = std::move(name);
    publish(std::move(next));
}

void ProjectsController::setCreating(bool creating) {
    ProjectsState next = m_state;
    next.creating = creating;
    publish(std::move(next));
}

} // namespace zorva::ui
