/*
 * Inspects one Hub repository at a time on a background job and publishes the result as a phase on
 * the GUI thread. A load puts its request into a single pending slot and stops the running one;
 * the worker drains that slot and posts each outcome back to apply. The run number tells a current
 * outcome from an outdated one, so late results cannot overwrite a newer phase. The mutex guards
 * the state shared with the worker, namely the pending request, the running stop source and the
 * draining flag, while the phase and run number stay on the GUI thread.
 */
#include "ZorvaUI/Models/Hub/HubRepositoryController.hpp"

#include "ZorvaLocal/CompatibilityEngine/CompatibilityEngine.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Operations/LocalModelOperations.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/QueuedCall.hpp"

#include <QPointer>

#include <exception>
#include <utility>

namespace zorva::ui {

// Carries its own copy of the Hub client, so the worker need not reach into the on-device state.
// The worker merely passes the guarded pointer on; apply is where it is dereferenced.
struct HubRepositoryController::Request {
    std::uint64_t run = 0;
    std::string repo;
    local::HubDiscovery hub;
    std::stop_source stop;
    QPointer<LocalModels> local;
    Completion<void> done;
};

struct HubRepositoryController::Outcome {
    struct Inspected {
        local::HubRepositoryInspection inspection;
        local::HubCompatibility compatibility;
    };
    struct Stopped {};
    std::variant<Stopped, Inspected, local::HubError> value;
    QPointer<LocalModels> local;
    Completion<void> done;
};

HubRepositoryController::HubRepositoryController(Runner &runner, QObject *parent)
    : QObject(parent)
    , m_jobs(*this, runner) {}

// Defined here because destroying the pending request needs the complete Request type.
HubRepositoryController::~HubRepositoryController() = default;

void HubRepositoryController::setPhase(Phase phase) {
    // An equal phase emits nothing, so a load during loading does not signal again.
    if (m_phase == phase) {
        return;
    }
    m_phase = std::move(phase);
    Q_EMIT phaseChanged();
}

QFuture<void> HubRepositoryController::load(const std::string &repo, LocalModels &local) {
    setPhase(Phase::loading());
    auto request = std::make_unique<Request>(
        Request{++m_run, repo, local.hub(), std::stop_source(), QPointer(&local), {}});
    QFuture<void> future = request->done.future();
    std::unique_ptr<Request> replaced;
    bool start = false;
    {
        const std::lock_guard lock(m_mutex);
        // Stops the inspection in progress, if there is one. For loads A, B and C in quick
        // succession, A is stopped, B may be replaced before it starts, and C is the one whose
        // result counts.
        m_running.request_stop();
        replaced = std::exchange(m_pending, std::move(request));
        // Launches a job only when none is draining; an active worker finds the new request on its
        // next pass.
        start = !std::exchange(m_draining, true);
    }
    // Finished outside the lock, so that code reacting to the future can call load or stop without
    // deadlocking on the mutex.
    if (replaced) {
        replaced->done.finish();
    }
    m_inspecting = true;
    if (start) {
        m_jobs.launch([this](std::stop_token stop) { work(std::move(stop)); });
    }
    return future;
}

void HubRepositoryController::stop() {
    if (!m_inspecting) {
        return;
    }
    // Whatever is on its way back now belongs to an older run.
    ++m_run;
    m_inspecting = false;
    std::unique_ptr<Request> dropped;
    {
        const std::lock_guard lock(m_mutex);
        m_running.request_stop();
        dropped = std::move(m_pending);
    }
    if (dropped) {
        dropped->done.finish();
    }
}

void HubRepositoryController::work(std::stop_token stop) {
    while (true) {
        std::unique_ptr<Request> request;
        {
            const std::lock_guard lock(m_mutex);
            // The empty slot is seen and the flag cleared under one lock. Otherwise a load in
            // between could see the flag still set, launch no job and leave its request waiting.
            if (m_pending == nullptr || stop.stop_requested()) {
                m_draining = false;
                return;
            }
            request = std::move(m_pending);
            m_running = request->stop;
        }
        // Passes a stop of the whole job on to this request, at once if it was already asked for.
        // Declared after the request, it is destroyed before it, so the captured reference stays
        // valid.
        const std::stop_callback forward(stop, [&request] { request->stop.request_stop(); });
        Outcome outcome{Outcome::Stopped{}, request->local, request->done};
        try {
            local::HubRepositoryInspection inspection =
                request->hub.inspect(request->repo, std::nullopt, request->stop.get_token());
            local::HubCompatibility compatibility = request->hub.compatibility(inspection);
            if (!request->stop.stop_requested()) {
                outcome.value = Outcome::Inspected{std::move(inspection), std::move(compatibility)};
            }
        } catch (const local::HubError &error) {
            outcome.value = error;
        } catch (...) {
            const core::ZorvaError wrapped = core::ZorvaError::wrap(std::current_exception());
            // A cancellation keeps the outcome as stopped; other failures are shown as the Hub
            // being offline, with their own message.
            if (wrapped.errorCase() != core::ZorvaError::Case::cancelled &&
                !request->stop.stop_requested()) {
                outcome.value = local::HubError::offline(wrapped.message());
            }
        }
        // Queued to the GUI thread; dropped by Qt when the controller is gone by then.
        postTo(*this, [this, run = request->run, outcome = std::move(outcome)]() mutable {
            apply(run, std::move(outcome));
        });
    }
}

void HubRepositoryController::apply(std::uint64_t run, Outcome outcome) {
    const Completion<void> done = outcome.done;
    // The future is finished on this path too, so a caller waiting on an outdated load is
    // released.
    if (run != m_run || std::holds_alternative<Outcome::Stopped>(outcome.value)) {
        // Superseded or stopped: `phase` belongs to a later load, or stays loading.
        if (run == m_run) {
            m_inspecting = false;
        }
        done.finish();
        return;
    }
    m_inspecting = false;
    if (auto *error = std::get_if<local::HubError>(&outcome.value)) {
        setPhase(Phase::failed(std::move(*error)));
        done.finish();
        return;
    }
    auto &inspected = std::get<Outcome::Inspected>(outcome.value);
    Loaded loaded{std::move(inspected.inspection), std::move(inspected.compatibility)};
    // Without support or without the on-device state, the record is still published as loaded,
    // just without card and report.
    if (loaded.compatibility.isSupported() && outcome.local) {
        LocalModels &local = *outcome.local;
        const std::string id = importID(local, loaded.inspection);
        try {
            loaded.card = local.hub().card(loaded.inspection, id, local.sourceSettings());
            loaded.report = local::CompatibilityEngine::assessNow(*loaded.card, std::nullopt,
                                                                  local.measurements());
        } catch (...) {
            // The assessment can throw after the card was set. Clearing it keeps the card from
            // appearing without a report and leaves the error text to explain the refusal.
            loaded.card.reset();
            loaded.cardError = core::ZorvaError::wrap(std::current_exception()).message();
        }
    }
    setPhase(Phase::loaded(std::move(loaded)));
    done.finish();
}

QFuture<std::optional<core::ZorvaError>>
HubRepositoryController::add(const local::LocalModelCard &card, LocalModels &local) {
    setAdding(true);
    const Completion<std::optional<core::ZorvaError>> done;
    // The page may close while the import runs, so the continuation checks this pointer before
    // resetting the flag, yet finishes the future either way.
    QPointer<HubRepositoryController> self(this);
    // Bound to the on-device state, so the result comes back even when the page has gone.
    local.importAndDownload(card).then(&local,
                                       [self, done](std::optional<core::ZorvaError> result) {
                                           if (self) {
                                               self->setAdding(false);
                                           }
                                           done.finish(std::move(result));
                                       });
    return done.future();
}

void HubRepositoryController::setAdding(bool adding) {
    if (m_isAdding == adding) {
        return;
    }
    m_isAdding = adding;
    Q_EMIT isAddingChanged();
}

} // namespace zorva::ui
