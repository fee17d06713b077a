/*
 * Computes model recommendations on a worker and publishes the newest on the GUI thread. choose()
 * leaves a numbered request in a one-place slot and launches a job unless one is already draining
 * it; work() empties the slot and queues results to publish(), which drops outdated numbers. The
 * mutex guards the slot, the draining flag and the computed count; the goal, the recommendation
 * and the working flag belong to the GUI thread.
 */
#include "ZorvaUI/Models/Advisor/ModelAdvisorController.hpp"

#include "ZorvaLocal/ModelAdvisor/ModelAdvisor.hpp"
#include "ZorvaLocal/Runtime/RuntimeSupport.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/Shared/QueuedCall.hpp"

#include <QPointer>

#include <utility>

namespace zorva::ui {

QString symbol(local::AdvisorGoal goal) {
    using G = local::AdvisorGoal;
    switch (goal) {
    case G::everydayChat:
        return QStringLiteral("bubble.left.and.bubble.right");
    case G::advancedReasoning:
        return QStringLiteral("brain");
    case G::mathematics:
        return QStringLiteral("function");
    case G::programming:
        return QStringLiteral("chevron.left.forwardslash.chevron.right");
    case G::imageAnalysis:
        return QStringLiteral("photo");
    case G::multilingual:
        return QStringLiteral("globe");
    case G::fastest:
        return QStringLiteral("hare");
    case G::bestQuality:
        return QStringLiteral("rosette");
    case G::lowestMemory:
        return QStringLiteral("memorychip");
    case G::offlinePrivacy:
        return QStringLiteral("lock.shield");
    }
    // Reached by a value outside the enumerators; it gets an empty name.
    return {};
}

ModelAdvisorController::Inputs ModelAdvisorController::Inputs::of(const LocalModels &local) {
    Inputs out;
    out.candidates = local.registry().models();
    for (const local::InstalledModel &model : local.installed()) {
        out.installed.insert(model.id());
    }
    out.device = local.device();
    out.measurements = local.measurements();
    return out;
}

ModelAdvisorController::ModelAdvisorController(Runner &runner, QObject *parent)
    : QObject(parent)
    , m_jobs(*this, runner) {}

ModelAdvisorController::~ModelAdvisorController() = default;

void ModelAdvisorController::choose(local::AdvisorGoal goal, const LocalModels &local) {
    choose(goal, Inputs::of(local));
}

void ModelAdvisorController::choose(local::AdvisorGoal goal, Inputs inputs) {
    // Choosing the same goal again emits no goalChanged but still starts a run, which is how
    // changed inputs get recomputed.
    if (m_goal != goal) {
        m_goal = goal;
        Q_EMIT goalChanged();
    }
    setWorking(true);
    bool start = false;
    {
        const std::lock_guard lock(m_mutex);
        // Overwrites a request not yet taken. If runs 2 and 3 are chosen while 1 computes, 2 is
        // never computed, 1 is computed but dropped, and 3 is published.
        m_pending = Request{++m_run, goal, std::move(inputs)};
        start = !std::exchange(m_draining, true);
    }
    if (start) {
        m_jobs.launch([this](std::stop_token stop) { work(stop); });
    }
}

std::uint64_t ModelAdvisorController::computedRuns() const {
    const std::lock_guard lock(m_mutex);
    return m_computed;
}

void ModelAdvisorController::work(std::stop_token stop) {
    while (true) {
        Request request;
        {
            const std::lock_guard lock(m_mutex);
            // The slot is checked and the flag cleared under one lock. Otherwise a request could
            // arrive between the two, see a job still draining and wait with nobody to take it.
            if (!m_pending || stop.stop_requested()) {
                m_draining = false;
                return;
            }
            request = std::move(*m_pending);
            m_pending.reset();
        }
        // Computed without the lock, so choose() does not block the GUI thread meanwhile.
        local::Recommendation result = local::ModelAdvisor::recommend(
            request.goal, request.inputs.candidates, request.inputs.installed,
            request.inputs.device, request.inputs.measurements,
            request.inputs.memory ? *request.inputs.memory : local::MemoryReading::current(),
            request.inputs.thermal ? *request.inputs.thermal : local::currentThermalLevel(),
            local::RuntimeSupport::installed());
        {
            const std::lock_guard lock(m_mutex);
            ++m_computed;
        }
        // Queued to the GUI thread; dropped by Qt when the controller is gone by then.
        postTo(*this, [this, run = request.run, result = std::move(result)]() mutable {
            publish(run, std::move(result));
        });
    }
}

void ModelAdvisorController::publish(std::uint64_t run, local::Recommendation recommendation) {
    if (run != m_run) {
        return;
    }
    if (m_recommendation != recommendation) {
        m_recommendation = std::move(recommendation);
        // Emitted before the working flag falls, so listeners first see the new result while
        // isWorking() is still true.
        Q_EMIT recommendationChanged();
    }
    setWorking(false);
}

void ModelAdvisorController::setWorking(bool working) {
    if (m_isWorking == working) {
        return;
    }
    m_isWorking = working;
    Q_EMIT isWorkingChanged();
}

} // namespace zorva::ui
