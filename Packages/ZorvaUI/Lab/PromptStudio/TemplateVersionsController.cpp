/*
 * Holds the state behind the version history sheet and turns its requests into background jobs
 * against the store. load and restore give each job its own copy of the store handle and template
 * id, and a second callback takes the result. Each change to m_state is followed by changed with
 * the flag of the part that moved, so write the state before emitting. A restore can outlive the
 * controller, and its callback allows for that.
 */
#include "ZorvaUI/Lab/PromptStudio/TemplateVersionsController.hpp"

#include "ZorvaPersistence/PromptStudio/PromptStudioStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <utility>

namespace zorva::ui {

TemplateVersionsController::TemplateVersionsController(AppModel &app, std::string templateID,
                                                       std::int64_t current, OnRestore onRestore,
                                                       QObject *restoreContext, QObject *parent)
    : QObject(parent)
    , m_app(app)
    , m_templateID(std::move(templateID))
    , m_current(current)
    , m_onRestore(std::move(onRestore))
    , m_restoreContext(restoreContext) {}

void TemplateVersionsController::load() {
    if (m_state.error) {
        m_state.error.reset();
        Q_EMIT changed(TemplateVersionsChange::error);
    }
    using Versions = std::vector<persistence::PromptTemplateVersionRecord>;
    m_app.jobs().runFor<Versions>(
        *this,
        [store = m_app.sharedStore(), id = m_templateID](std::stop_token) {
            return persistence::templateVersions(*store, id);
        },
        [this](JobResult<Versions> &result) {
            try {
                auto versions = std::move(result.get());
                // m_state.versions is unset until the first read, so even an empty history counts
                // as a change then. A later read equal to the held list emits nothing and leaves
                // the cards alone.
                if (m_state.versions != versions) {
                    m_state.versions = std::move(versions);
                    Q_EMIT changed(TemplateVersionsChange::versions);
                }
            } catch (...) {
                m_state.error = wrappedMessage(std::current_exception());
                Q_EMIT changed(TemplateVersionsChange::error);
            }
        });
}

void TemplateVersionsController::toggle(const std::string &versionID) {
    if (m_state.open == versionID) {
        m_state.open.reset();
    } else {
        m_state.open = versionID;
    }
    Q_EMIT changed(TemplateVersionsChange::open);
}

void TemplateVersionsController::restore(const persistence::PromptTemplateVersionRecord &version) {
    // One restore at a time: a second request while the job runs is dropped, so it can't save the
    // template twice.
    if (m_state.restoring) {
        return;
    }
    m_state.restoring = true;
    Q_EMIT changed(TemplateVersionsChange::restoring);
    // The callback reaches the application through this reference, since this may be gone by the
    // time the job answers.
    AppModel &app = m_app;
    app.jobs().run<persistence::PromptTemplateRecord>(
        [store = app.sharedStore(), id = m_templateID, number = version.version](std::stop_token) {
            return persistence::restoreTemplateVersion(*store, id, number, core::now());
        },
        [&app, sheet = QPointer<TemplateVersionsController>(this), number = version.version,
         onRestore = m_onRestore,
         context = m_restoreContext](JobResult<persistence::PromptTemplateRecord> &result) {
            try {
                const auto &record = result.get();
                // Both tests matter: context is null once its object is destroyed or if none was
                // given, and calling an empty std::function throws.
                if (context && onRestore) {
                    onRestore(record);
                }
                show(app, restoredToast(number, record.currentVersion),
                     design::Toast::Kind::success);
                if (sheet) {
                    sheet->m_state.restoring = false;
                    Q_EMIT sheet->changed(TemplateVersionsChange::restoring);
                    Q_EMIT sheet->restored();
                }
            } catch (...) {
                show(app, wrappedMessage(std::current_exception()), design::Toast::Kind::error);
                if (sheet) {
                    sheet->m_state.restoring = false;
                    Q_EMIT sheet->changed(TemplateVersionsChange::restoring);
                }
            }
        });
}

} // namespace zorva::ui
