/*
 * Mirrors one stored run and its steps into a state that views read, and reads them again as the
 * live session moves on. Session signals reach relink(), which publishes whether the run is active
 * and calls load() when the item count has moved; load() reads the store in a job and passes the
 * outcome to publish(). A load counter and a stop source are shared between loads, so that a new
 * one stops its predecessor and makes its answer stale. Nothing is read before follow() or load()
 * is called.
 */
#include "ZorvaUI/Agents/AgentAuditController.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Agents/AgentAuditScreen.hpp"
#include "ZorvaUI/Agents/AgentRunSession.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/ExportedFile.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <utility>

namespace zorva::ui {
namespace {

// What one load read: both reads, or a failure of either.
struct AuditRead {
    std::optional<persistence::AgentRunRecord> run;
    std::vector<persistence::AgentStepRecord> steps;
};

} // namespace

// Sets isActive directly, without a signal, so the state is right before anyone has connected.
// m_key stays at -1 until follow() sets it.
AgentAuditController::AgentAuditController(AgentsController &agents, std::string runID,
                                           QObject *parent)
    : QObject(parent)
    , m_agents(agents)
    , m_runID(std::move(runID))
    , m_jobs(std::make_unique<RunnerScope>(*this, agents.app().runner())) {
    m_state.isActive = reloadKey(m_agents.activeSession(), m_runID) >= 0;
}

// Asks the read in flight to stop before the members go, so that m_jobs, destroyed first, need not
// wait for a second read that nobody wants.
AgentAuditController::~AgentAuditController() {
    m_inFlight.request_stop();
}

// A live run without items gives 0, not -1, which is why callers test for >= 0 to tell whether the
// run is active.
int AgentAuditController::reloadKey(const AgentRunSession *active, std::string_view runID) {
    if (active == nullptr || active->recordID() != runID) {
        return -1;
    }
    return static_cast<int>(active->state().items.size());
}

// The differences are taken before the move, and m_state is replaced before the signal, so a slot
// that calls state() sees the new content. An equal state emits nothing.
void AgentAuditController::publish(AgentAuditState next) {
    Changes changes;
    if (next.run != m_state.run) {
        changes |= Change::run;
    }
    if (next.steps != m_state.steps) {
        changes |= Change::steps;
    }
    if (next.isLoading != m_state.isLoading) {
        changes |= Change::isLoading;
    }
    if (next.error != m_state.error) {
        changes |= Change::error;
    }
    if (next.isActive != m_state.isActive) {
        changes |= Change::isActive;
    }
    m_state = std::move(next);
    if (changes) {
        Q_EMIT changed(changes);
    }
}

void AgentAuditController::follow() {
    // A second call connects nothing more, but it still loads again.
    if (!m_following) {
        m_following = true;
        connect(&m_agents, &AgentsController::changed, this,
                [this](AgentsController::Changes changes) {
                    if (changes & AgentsController::Change::session) {
                        relink();
                    }
                });
    }
    // Set before relink(), which then finds its key unchanged and starts no load of its own. With
    // 3 live items both keys are 3, and only the load below runs.
    m_key = reloadKey(m_agents.activeSession(), m_runID);
    relink();
    (void)load();
}

void AgentAuditController::relink() {
    AgentRunSession *active = m_agents.activeSession();
    // Dropping the old link first keeps at most one session connected, although relink() runs
    // again on each item change.
    disconnect(m_sessionLink);
    if (active != nullptr && active->recordID() == m_runID) {
        m_sessionLink = connect(
            active, &AgentRunSession::changed, this, [this](AgentRunSession::Changes changes) {
                if (changes & (AgentRunSession::Change::items | AgentRunSession::Change::outcome)) {
                    relink();
                }
            });
    }
    const int key = reloadKey(active, m_runID);
    AgentAuditState next = m_state;
    next.isActive = key >= 0;
    publish(std::move(next));
    // A new item moves the key from 3 to 4 and loads. When the session is no longer this run's,
    // the key falls to -1, which loads once more and so picks up the run's final record.
    if (key != m_key) {
        m_key = key;
        (void)load();
    }
}

QFuture<void> AgentAuditController::load() {
    const Completion<void> done;
    // The old source is stopped before it is replaced; the new load gets a token of its own that
    // this stop does not touch.
    m_inFlight.request_stop();
    m_inFlight = std::stop_source();
    const std::uint64_t number = ++m_loads;
    m_jobs->run<AuditRead>(
        [store = m_agents.app().sharedStore(), id = m_runID,
         own = m_inFlight.get_token()](const std::stop_token &stop) {
            // Either side can end the job: the runner through its own token, or a later load and
            // the destructor through m_inFlight.
            const auto stopped = [&] { return stop.stop_requested() || own.stop_requested(); };
            if (stopped()) {
                throw core::ZorvaError::cancelled();
            }
            AuditRead read;
            read.run = persistence::agentRun(*store, id);
            if (stopped()) {
                throw core::ZorvaError::cancelled();
            }
            read.steps = persistence::agentSteps(*store, id);
            return read;
        },
        [this, done, number](JobResult<AuditRead> &result) {
            // If load 2 starts while load 1 is reading, m_loads is 2 when answer 1 arrives, so it
            // is not published. This also keeps the cancellation of an overtaken load from showing
            // as an error.
            if (number == m_loads) {
                AgentAuditState next = m_state;
                next.isLoading = false;
                if (result.failure) {
                    // What was shown stays whole: never a new run over the steps of an old read.
                    next.error = core::ZorvaError::wrap(result.failure).message();
                } else {
                    next.run = std::move(result.value->run);
                    next.steps = std::move(result.value->steps);
                    next.error.reset();
                }
                publish(std::move(next));
            }
            // Reported for a stale answer and for a failure as well, so whoever waits on the
            // future is released.
            done.finish();
        });
    return done.future();
}

void AgentAuditController::toastError(const std::exception_ptr &failure) {
    show(m_agents.app(), QString::fromStdString(core::ZorvaError::wrap(failure).message()),
         design::Toast::Kind::error);
}

QFuture<ExportedFile> AgentAuditController::exportMarkdown() {
    if (!m_state.run) {
        const Completion<ExportedFile> none;
        none.fail(std::make_exception_ptr(core::ZorvaError::invalidRequest("No run is loaded.")));
        return none.future();
    }
    const Completion<ExportedFile> done;
    // The text is built from the state at the time of the call; a load that ends while the file is
    // being written does not change it.
    afterFinish(m_agents.exportText(AgentAuditScreen::markdown(
                                        *m_state.run, m_agents.app().library(), m_state.steps),
                                    "agent-run-" + m_state.run->profileName, "md"),
                *this, [this, done](QFuture<ExportedFile> written) {
                    try {
                        // Rethrows the failure stored in the future, which is how the catch below
                        // gets to see it.
                        written.waitForFinished();
                    } catch (...) {
                        toastError(std::current_exception());
                        done.fail(std::current_exception());
                        return;
                    }
                    // result() needs a stored result, and a cancelled future can end without one.
                    if (written.resultCount() > 0) {
                        done.finish(written.result());
                    }
                });
    return done.future();
}

// Unlike the export, a failed deletion does not fail the returned future: the exception becomes a
// toast and the value false.
QFuture<bool> AgentAuditController::deleteRun() {
    const Completion<bool> done;
    afterFinish(m_agents.deleteRun(m_runID), *this, [this, done](QFuture<void> deleted) {
        try {
            deleted.waitForFinished();
        } catch (...) {
            toastError(std::current_exception());
            done.finish(false);
            return;
        }
        done.finish(true);
    });
    return done.future();
}

} // namespace zorva::ui
