/*
 * Keeps the list of agent runs with its loading flag and error. load() reads the runs in a job and
 * deleteRun() hands the deletion to the AgentsController; both then change a copy of m_state and
 * pass it to publish(), which replaces the state and tells listeners which fields differ. m_loads
 * numbers the loads, so that a result overtaken by a newer load is dropped.
 */
#include "ZorvaUI/Agents/AgentHistoryController.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <utility>

namespace zorva::ui {

AgentHistoryController::AgentHistoryController(AgentsController &agents,
                                               std::optional<std::string> profileID,
                                               QObject *parent)
    : QObject(parent)
    , m_agents(agents)
    , m_profileID(std::move(profileID))
    , m_jobs(std::make_unique<RunnerScope>(*this, agents.app().runner())) {}

AgentHistoryController::~AgentHistoryController() = default;

void AgentHistoryController::publish(AgentHistoryState next) {
    Changes changes;
    if (next.runs != m_state.runs) {
        changes |= Change::runs;
    }
    if (next.isLoading != m_state.isLoading) {
        changes |= Change::isLoading;
    }
    if (next.error != m_state.error) {
        changes |= Change::error;
    }
    // The comparisons above must come before this move, and the signal after it, so that a
    // listener reading the state sees the new values. An equal state emits nothing.
    m_state = std::move(next);
    if (changes) {
        Q_EMIT changed(changes);
    }
}

QFuture<void> AgentHistoryController::load() {
    const Completion<void> done;
    const std::uint64_t number = ++m_loads;
    m_jobs->run<std::vector<persistence::AgentRunRecord>>(
        [store = m_agents.app().sharedStore(), profileID = m_profileID](const std::stop_token &) {
            return persistence::agentRuns(*store, profileID, limit);
        },
        [this, done, number](JobResult<std::vector<persistence::AgentRunRecord>> &result) {
            // With loads 1 and 2 started, m_loads is 2, so the result of 1 is ignored whether it
            // comes first or last; its future still finishes.
            if (number == m_loads) {
                AgentHistoryState next = m_state;
                next.isLoading = false;
                if (result.failure) {
                    // The runs stay, behind the error.
                    next.error = core::ZorvaError::wrap(result.failure).message();
                } else {
                    next.runs = std::move(*result.value);
                    next.error.reset();
                }
                publish(std::move(next));
            }
            done.finish();
        });
    return done.future();
}

QFuture<void> AgentHistoryController::deleteRun(const persistence::AgentRunRecord &run) {
    const Completion<void> done;
    // The id is copied, since `run` may be an element of the list that a load replaces meanwhile.
    afterFinish(m_agents.deleteRun(run.id), *this,
                [this, done, id = run.id](QFuture<void> deleted) {
                    try {
                        // Rethrows the deletion's failure, which is shown as a toast while the
                        // list stays. The returned future finishes normally either way.
                        deleted.waitForFinished();
                    } catch (...) {
                        show(m_agents.app(),
                             QString::fromStdString(
                                 core::ZorvaError::wrap(std::current_exception()).message()),
                             design::Toast::Kind::error);
                        done.finish();
                        return;
                    }
                    // Starts from the state as it is now, not as it was at the call, so a load
                    // finished in between is kept.
                    AgentHistoryState next = m_state;
                    std::erase_if(next.runs, [&](const auto &listed) { return listed.id == id; });
                    publish(std::move(next));
                    done.finish();
                });
    return done.future();
}

} // namespace zorva::ui
