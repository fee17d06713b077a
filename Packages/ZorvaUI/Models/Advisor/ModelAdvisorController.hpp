#pragma once

#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"
#include "ZorvaLocal/CompatibilityEngine/ModelMeasurement.hpp"
#include "ZorvaLocal/ModelAdvisor/Recommendation.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QObject>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zorva::ui {

class Runner;

class LocalModels;

// The symbol of a goal's button.
[[nodiscard]] QString symbol(local::AdvisorGoal goal);

// One advisor run at a time for the advisor screen. A run computes on the controller's worker
// and comes back by a queued call carrying its run number; a run a newer choice superseded
// publishes nothing, and one superseded before it started is never computed.
class ModelAdvisorController final : public QObject {
    Q_OBJECT

public:
    // What a run reads of the on-device state, copied when the goal is chosen.
    struct Inputs {
        std::vector<local::LocalModelCard> candidates;
        std::set<std::string, std::less<>> installed;
        local::DeviceFacts device;
        std::vector<local::ModelMeasurement> measurements;
        // Read when the run begins unless given.
        std::optional<local::MemoryReading> memory;
        std::optional<local::ThermalLevel> thermal;

        [[nodiscard]] static Inputs of(const LocalModels &local);
    };

    // The computations run on `runner`, which must outlive the controller.
    explicit ModelAdvisorController(Runner &runner, QObject *parent = nullptr);
    // Waits for the computation running, if any; its result is dropped.
    ~ModelAdvisorController() override;
    ModelAdvisorController(const ModelAdvisorController &) = delete;
    ModelAdvisorController &operator=(const ModelAdvisorController &) = delete;

    [[nodiscard]] const std::optional<local::AdvisorGoal> &goal() const noexcept { return m_goal; }
    [[nodiscard]] const std::optional<local::Recommendation> &recommendation() const noexcept {
        return m_recommendation;
    }
    [[nodiscard]] bool isWorking() const noexcept { return m_isWorking; }

    // Records the goal and starts a run, superseding the one in progress; the result shown
    // stays until the new one arrives.
    void choose(local::AdvisorGoal goal, const LocalModels &local);
    void choose(local::AdvisorGoal goal, Inputs inputs);

    // How many computations have run to their end on the worker (superseded ones included).
    [[nodiscard]] std::uint64_t computedRuns() const;

Q_SIGNALS:
    void goalChanged();
    void recommendationChanged();
    void isWorkingChanged();

private:
    struct Request {
        std::uint64_t run = 0;
        local::AdvisorGoal goal{};
        Inputs inputs;
    };

    void work(std::stop_token stop);
    void publish(std::uint64_t run, local::Recommendation recommendation);
    void setWorking(bool working);

    std::optional<local::AdvisorGoal> m_goal;
    std::optional<local::Recommendation> m_recommendation;
    bool m_isWorking = false;
    std::uint64_t m_run = 0;

    mutable std::mutex m_mutex;
    // Only the newest request waits: an older one not yet started is replaced.
    std::optional<Request> m_pending;
    // A job takes the requests one after another while this is set.
    bool m_draining = false;
    std::uint64_t m_computed = 0;
    // Last: its job ends before the members it uses go.
    RunnerScope m_jobs;
};

} // namespace zorva::ui
