/*
 * Sends one prompt to a model and folds what comes back into a single state value. run() checks
 * the model and the request's size first, then launches a job that streams the answer, settles
 * usage and cost, and looks the request up in the log. The job never touches the state: it posts
 * closures that reach publishText, identify and complete, and these drop a post whose identity is
 * not the current one. clear() renews that identity, so it must come before a new start. Writes to
 * the state go through assign, which collects the flags for one signal.
 */
#include "ZorvaUI/Lab/LabRun/LabRunController.hpp"

#include "ZorvaCore/Budget/UsageAccounting.hpp"
#include "ZorvaCore/Domain/GenerationRequest.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Provider/GenerationOutcome.hpp"
#include "ZorvaCore/Provider/InferenceOrchestrator.hpp"
#include "ZorvaPersistence/Records/UsageRecord.hpp"
#include "ZorvaPersistence/RequestLog/RequestLogStore.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/StoreDiagnosticsSink.hpp"
#include "ZorvaUI/Arena/ArenaBudget.hpp"
#include "ZorvaUI/Arena/ArenaStream.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"
#include "ZorvaUI/Shared/StreamThrottle.hpp"

#include <chrono>
#include <functional>
#include <utility>

namespace zorva::ui {
namespace {

using namespace std::chrono_literals;

// Text reaches the view at most this often.
constexpr std::chrono::microseconds labTextInterval = 40ms;
// How far before the request a log row may be stamped and still be the run's.
constexpr auto labLogSlack = 500ms;
// The newest log rows a run looks through.
constexpr std::int64_t labLogRows = 20;
// The longest wait for the request log to catch up with the run's own row.
constexpr std::chrono::milliseconds labLogWait = 2s;

} // namespace

// Missing counts are handed on as absent rather than as zero. While the answer streams, usage is
// still empty and the timing has no total, since both come with complete().
std::optional<double> LabRunState::tokensPerSecond() const {
    if (!timing) {
        return std::nullopt;
    }
    return timing->tokensPerSecond(usage ? usage->outputTokens : std::nullopt,
                                   usage ? usage->reasoningTokens : std::nullopt);
}

std::optional<core::RequestDiagnostic>
labRunLogMatch(const std::vector<core::RequestDiagnostic> &newestFirst, const core::ModelRef &model,
               core::Date requestStart, core::Date streamEnd) {
    // The cast brings the slack into the date's own unit. For a request started at 10.0 s the
    // earliest stamp accepted is 9.5 s.
    const core::Date earliest =
        requestStart - std::chrono::duration_cast<core::Date::duration>(labLogSlack);
    // Both ends of the window count. With a window of 9.5 s to 14.0 s, a row of the same model at
    // 14.2 s is passed over and the next older one is tried; the first hit ends the search.
    for (const auto &row : newestFirst) {
        if (row.provider == model.provider && row.modelID == model.modelID &&
            row.startedAt >= earliest && row.startedAt <= streamEnd) {
            return row;
        }
    }
    return std::nullopt;
}

LabRunController::LabRunController(AppModel &app, QObject *parent)
    : QObject(parent)
    , m_store(app.sharedStore())
    , m_library(app.library())
    , m_orchestrator(app.orchestrator())
    , m_jobs(app.jobs())
    , m_requestLog(app.requestLog()) {
    // Jobs hold this shared link instead of the controller itself, so they can outlive it.
    m_link->controller = this;
}

// The run goes on without the controller: it writes its usage record and publishes nothing.
LabRunController::~LabRunController() {
    // Closures posted later find null here and do nothing. The pointer has no lock, so they must
    // run on the thread that destroys the controller.
    m_link->controller = nullptr;
}

// The flag is added only when the value differs, and it stays once set: a phase that goes from
// running to idle and back to running within one batch is still reported. T is deduced from both
// the field and the value, so callers must build the field's exact type, such as an optional
// around a plain value.
template <class T>
void LabRunController::assign(T &field, T value, LabRunChange change, LabRunChanges &changes) {
    if (!(field == value)) {
        field = std::move(value);
        changes |= change;
    }
}

// Only a request: the phase stays running until the job's last post arrives. Without a current job
// this does nothing.
void LabRunController::stop() {
    if (m_task) {
        m_task->request_stop();
    }
}

// With nothing to clear no signal goes out, yet the run identity still changes.
void LabRunController::reset() {
    LabRunChanges changes;
    clear(changes);
    if (changes) {
        Q_EMIT changed(changes);
    }
}

void LabRunController::clear(LabRunChanges &changes) {
    // The job owns a share of the stop source too, so dropping this one does not take it away from
    // a job that is still winding down.
    if (m_task) {
        m_task->request_stop();
        m_task.reset();
    }
    // From here on, posts of the earlier run no longer match. That is why a replaced run cannot
    // put its text or its ending into the new run's state.
    m_runID = core::UUID::random();
    assign(m_state.phase, Phase::idle, LabRunChange::phase, changes);
    assign(m_state.text, std::string(), LabRunChange::text, changes);
    assign(m_state.start, std::optional<core::MessageStart>(), LabRunChange::start, changes);
    assign(m_state.usage, std::optional<core::TokenUsage>(), LabRunChange::usage, changes);
    assign(m_state.timing, std::optional<core::GenerationTiming>(), LabRunChange::timing, changes);
    assign(m_state.stopReason, std::optional<core::StopReason>(), LabRunChange::stopReason,
           changes);
    assign(m_state.cost, std::optional<core::CostEstimate>(), LabRunChange::cost, changes);
    assign(m_state.error, std::optional<core::ZorvaError>(), LabRunChange::error, changes);
    assign(m_state.notes, std::vector<std::string>(), LabRunChange::notes, changes);
    assign(m_state.timeToHeaders, std::optional<double>(), LabRunChange::timeToHeaders, changes);
    assign(m_state.httpStatus, std::optional<std::int64_t>(), LabRunChange::httpStatus, changes);
}

void LabRunController::run(const core::ModelRef &model, const std::string &system,
                           const std::string &prompt, const core::GenerationParameters &parameters,
                           persistence::UsageOrigin origin) {
    // The clearing and the start go out as one change.
    LabRunChanges changes;
    clear(changes);
    // The job needs its own copy, because m_runID moves on with the next run or reset.
    const core::UUID runID = m_runID;
    assign(m_state.model, std::optional(model), LabRunChange::model, changes);
    assign(m_state.phase, Phase::running, LabRunChange::phase, changes);
    assign(m_state.startedAt, std::optional(core::now()), LabRunChange::startedAt, changes);

    // Both early exits come before m_task is set, so a failed start leaves nothing to stop. The
    // earlier run has been told to stop by then all the same.
    if (auto unavailable = availability(m_library, model)) {
        assign(m_state.error, std::move(unavailable), LabRunChange::error, changes);
        assign(m_state.phase, Phase::failed, LabRunChange::phase, changes);
        Q_EMIT changed(changes);
        return;
    }
    const auto description = info(m_library, model);
    auto sized = arenaRequestPlan(prompt, system, parameters, model, description);
    // Assigned before the size check, so a prompt that does not fit still shows which parameters
    // were changed.
    assign(m_state.notes, std::move(sized.notes), LabRunChange::notes, changes);
    if (!sized.plan.fits) {
        assign(m_state.error,
               std::optional(core::ZorvaError::contextTooLong(arenaTooLongMessage(sized.plan))),
               LabRunChange::error, changes);
        assign(m_state.phase, Phase::failed, LabRunChange::phase, changes);
        Q_EMIT changed(changes);
        return;
    }
    // Reached only after both checks: a start that is refused does not count as a use of the
    // model.
    noteUsed(m_library, model);
    // The system model reports itself unavailable here, so only our own runtime loads.
    assign(m_state.isLoadingModel, model.provider == core::ProviderKind::mlx,
           LabRunChange::isLoadingModel, changes);
    // Sent before the launch, so listeners see the running phase before anything the job posts.
    Q_EMIT changed(changes);

    core::GenerationRequest request{
        .model = model,
        .system = std::move(sized.system),
        .messages = std::move(sized.messages),
        .parameters = std::move(sized.parameters),
        .tools = {},
        .routing = std::nullopt,
        .sessionKey = std::nullopt,
    };
    // Taken before the launch, so a wait for a free thread cannot push the log row ahead of the
    // search window.
    const core::Date requestStart = core::now();
    auto stop = std::make_shared<std::stop_source>();
    m_task = stop;
    // The orchestrator and the runner are captured by reference and must outlive the job; the rest
    // is copied, shared or moved in. The lambda is mutable because the request is moved out of it.
    m_jobs.launchStream([link = m_link, runID, request = std::move(request), model,
                         pricing = description ? description->pricing : std::nullopt,
                         store = m_store, &orchestrator = m_orchestrator, &jobs = m_jobs,
                         requestLog = m_requestLog, origin, requestStart,
                         stop](std::stop_token scopeStop) mutable {
        // Joins two ways to stop: the runner's scope ending also triggers the run's own source, so
        // the stream has one token to watch. If the scope has already stopped, the callback fires
        // at once.
        const std::stop_callback forward(scopeStop, [stop] { stop->request_stop(); });
        const auto runStop = stop->get_token();
        const std::function<core::Date()> clock = [] { return core::now(); };
        const core::Date streamStart = clock();
        const ArenaStreamSink sink{
            .show =
                [&](const std::string &text, std::optional<double> firstToken) {
                    // The closure runs after this call has returned, so it takes copies, unlike
                    // the sink's own lambda, which refers to the job's locals.
                    jobs.post([link, runID, text, firstToken, streamStart] {
                        if (auto *controller = link->controller) {
                            controller->publishText(
                                runID, text,
                                core::GenerationTiming{.startedAt = streamStart,
                                                       .timeToFirstToken = firstToken,
                                                       .totalTime = std::nullopt});
                        }
                    });
                },
            .save = {},
            .identify =
                [&](const core::MessageStart &start) {
                    jobs.post([link, runID, start] {
                        if (auto *controller = link->controller) {
                            controller->identify(runID, start);
                        }
                    });
                },
        };
        // Held by a shared pointer so that the final post can carry the outcome without copying
        // the whole answer.
        auto outcome = std::make_shared<core::GenerationOutcome>(streamArena(
            orchestrator, std::move(request), clock,
            StreamThrottle(labTextInterval, std::chrono::microseconds::max()), sink, runStop));
        // Taken before the store and log work below, since it closes the window in which a log row
        // may count as this run's.
        const core::Date streamEnd = clock();
        if (runStop.stop_requested()) {
            outcome->closeIfUnterminated(core::GenerationOutcome::WasCancelled::yes, streamEnd);
        }
        // A stopped or failed run counts what its provider read and wrote.
        orchestrator.takeCountedUsage(model, *outcome);

        // Written whether or not the run is still the current one.
        std::optional<core::CostEstimate> cost;
        // Without usage there is neither a cost nor a record.
        if (outcome->usage) {
            cost = core::UsageAccounting::cost(outcome->usage, pricing, model.provider);
            // An exception must not escape: the final post below would be skipped and the state
            // would stay running.
            try {
                persistence::recordUsage(*store,
                                         persistence::UsageRecord(core::UUID::random().uuidString(),
                                                                  clock(), model, outcome->usage,
                                                                  cost, origin, std::nullopt));
            } catch (...) {
                // The run completes without its record.
            }
        }

        std::optional<double> headers;
        std::optional<std::int64_t> status;
        // The wait listens to the scope's token, not the run's, so a run the user stopped still
        // waits for its row, while the runner's shutdown cuts the wait short. The rows are read
        // even if the wait gave up.
        if (!core::isLocal(model.provider)) {
            // The sink writes on a worker of its own: the run's row may still be on its way.
            if (requestLog) {
                (void)requestLog->waitUntilWritten(labLogWait, scopeStop);
            }
            try {
                const auto rows = persistence::diagnostics(*store, labLogRows);
                if (const auto row = labRunLogMatch(rows, model, requestStart, streamEnd)) {
                    headers = row->timeToHeaders;
                    status = row->httpStatus;
                }
            } catch (...) {
                // No headers and no status.
            }
        }
        // Posted last, so a finished phase arrives together with the cost and the log figures. The
        // price is that a cloud run can stay running for up to two seconds after its stream ended.
        jobs.post([link, runID, outcome, cost, headers, status] {
            if (auto *controller = link->controller) {
                controller->complete(runID, *outcome, cost, headers, status);
            }
        });
    });
}

// The text is the whole answer so far and replaces the field instead of being appended. The first
// one also ends the loading notice.
void LabRunController::publishText(const core::UUID &runID, std::string text,
                                   core::GenerationTiming timing) {
    if (runID != m_runID) {
        return;
    }
    LabRunChanges changes;
    assign(m_state.text, std::move(text), LabRunChange::text, changes);
    assign(m_state.isLoadingModel, false, LabRunChange::isLoadingModel, changes);
    assign(m_state.timing, std::optional(timing), LabRunChange::timing, changes);
    if (changes) {
        Q_EMIT changed(changes);
    }
}

// Leaves the loading flag alone, since the start of a message is not yet text.
void LabRunController::identify(const core::UUID &runID, core::MessageStart start) {
    if (runID != m_runID) {
        return;
    }
    LabRunChanges changes;
    assign(m_state.start, std::optional(std::move(start)), LabRunChange::start, changes);
    if (changes) {
        Q_EMIT changed(changes);
    }
}

void LabRunController::complete(const core::UUID &runID, const core::GenerationOutcome &outcome,
                                std::optional<core::CostEstimate> cost,
                                std::optional<double> headers, std::optional<std::int64_t> status) {
    if (runID != m_runID) {
        return;
    }
    LabRunChanges changes;
    // Replaces what was streamed: the throttle may have held back the last piece, and the outcome
    // has the full text.
    assign(m_state.text, outcome.text, LabRunChange::text, changes);
    assign(m_state.start, std::optional(outcome.start), LabRunChange::start, changes);
    assign(m_state.usage, outcome.usage, LabRunChange::usage, changes);
    assign(m_state.timing, std::optional(outcome.timing), LabRunChange::timing, changes);
    assign(m_state.stopReason, std::optional(outcome.stopReason), LabRunChange::stopReason,
           changes);
    assign(m_state.cost, std::move(cost), LabRunChange::cost, changes);
    assign(m_state.timeToHeaders, headers, LabRunChange::timeToHeaders, changes);
    assign(m_state.httpStatus, status, LabRunChange::httpStatus, changes);
    assign(m_state.isLoadingModel, false, LabRunChange::isLoadingModel, changes);
    // A cancellation is an ending the user asked for, so it becomes stopped and carries no error.
    // Another error gives failed, with the partial text and usage kept; no error gives done.
    if (outcome.error && outcome.error->errorCase() == core::ZorvaError::Case::cancelled) {
        assign(m_state.phase, Phase::stopped, LabRunChange::phase, changes);
        assign(m_state.error, std::optional<core::ZorvaError>(), LabRunChange::error, changes);
    } else if (outcome.error) {
        assign(m_state.phase, Phase::failed, LabRunChange::phase, changes);
        assign(m_state.error, outcome.error, LabRunChange::error, changes);
    } else {
        assign(m_state.phase, Phase::done, LabRunChange::phase, changes);
        assign(m_state.error, std::optional<core::ZorvaError>(), LabRunChange::error, changes);
    }
    // Dropped before the signal: a slot may call run() from it, and a reset afterwards would throw
    // away the new run's stop source.
    m_task.reset();
    if (changes) {
        Q_EMIT changed(changes);
    }
}

} // namespace zorva::ui
