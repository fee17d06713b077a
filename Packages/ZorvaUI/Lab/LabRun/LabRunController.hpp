#pragma once

// One measured prompt run on any model, cloud or on-device: the answer as it streams, then its
// times, tokens, cost, stop reason and, for a cloud model, the time to the response headers and
// the HTTP status from the request log. Every run that reports usage leaves a usage record with
// the caller's origin.
//
// A GUI-thread object under the controller rule: one state value, published by one signal that
// says which fields changed, and only when they did. The stream is pulled by a job on a thread
// the application's runner lends to streams (its long-lived scope, so a controller let go does
// not cancel the run: the run writes its usage record and publishes nothing); each publication
// carries the run's identity and is applied only while it is the current one.

#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Domain/MessageStart.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Domain/StopReason.hpp"
#include "ZorvaCore/Domain/TokenUsage.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Provider/GenerationTiming.hpp"
#include "ZorvaCore/Provider/RequestDiagnostic.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Records/UsageOrigin.hpp"

#include <QFlags>
#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zorva::core {
class InferenceOrchestrator;
struct GenerationOutcome;
} // namespace zorva::core

namespace zorva::persistence {
class ZorvaStore;
} // namespace zorva::persistence

namespace zorva::ui {

class AppModel;
class ModelLibrary;
class RunnerScope;
class StoreDiagnosticsSink;
struct LabRunProbe;

enum class LabRunPhase { idle, running, done, stopped, failed };

// The fields a change signal names.
enum class LabRunChange {
    phase = 1 << 0,
    text = 1 << 1,
    model = 1 << 2,
    start = 1 << 3,
    usage = 1 << 4,
    timing = 1 << 5,
    stopReason = 1 << 6,
    cost = 1 << 7,
    error = 1 << 8,
    notes = 1 << 9,
    startedAt = 1 << 10,
    timeToHeaders = 1 << 11,
    httpStatus = 1 << 12,
    isLoadingModel = 1 << 13,
};
Q_DECLARE_FLAGS(LabRunChanges, LabRunChange)
Q_DECLARE_OPERATORS_FOR_FLAGS(LabRunChanges)

// Everything a view renders of the latest run.
struct LabRunState {
    LabRunPhase phase = LabRunPhase::idle;
    // So far; the whole answer once the run has ended.
    std::string text;
    std::optional<core::ModelRef> model;
    std::optional<core::MessageStart> start;
    std::optional<core::TokenUsage> usage;
    std::optional<core::GenerationTiming> timing;
    std::optional<core::StopReason> stopReason;
    std::optional<core::CostEstimate> cost;
    std::optional<core::ZorvaError> error;
    // One per parameter the negotiation dropped or lowered.
    std::vector<std::string> notes;
    std::optional<core::Date> startedAt;
    // Cloud models only.
    std::optional<double> timeToHeaders;
    std::optional<std::int64_t> httpStatus;
    // An on-device model that has shown no text yet.
    bool isLoadingModel = false;

    // From `timing` and the output and reasoning tokens of `usage`; absent without timing.
    [[nodiscard]] std::optional<double> tokensPerSecond() const;
};

// The request-log row that gives a cloud run its figures: the newest (first, as the log is read
// newest first) of the model's provider and identifier stamped no earlier than half a second
// before the request started and no later than the end of its stream.
[[nodiscard]] std::optional<core::RequestDiagnostic>
labRunLogMatch(const std::vector<core::RequestDiagnostic> &newestFirst, const core::ModelRef &model,
               core::Date requestStart, core::Date streamEnd);

class LabRunController final : public QObject {
    Q_OBJECT

public:
    using Phase = LabRunPhase;

    // The application's store, library, orchestrator, runner and request log. The runs' jobs
    // belong to the application model, which must outlive the controller.
    explicit LabRunController(AppModel &app, QObject *parent = nullptr);
    ~LabRunController() override;

    [[nodiscard]] const LabRunState &state() const noexcept { return m_state; }
    [[nodiscard]] std::optional<double> tokensPerSecond() const {
        return m_state.tokensPerSecond();
    }

    // Starts a run, replacing the one in progress; returns at once, `failed` when the model
    // cannot be used now or the prompt does not fit, else `running`.
    void run(const core::ModelRef &model, const std::string &system, const std::string &prompt,
             const core::GenerationParameters &parameters, persistence::UsageOrigin origin);
    // Asks the current run to stop; it ends through its normal completion.
    void stop();
    // Stops the current run, takes a new run identity and clears the results.
    void reset();

Q_SIGNALS:
    void changed(zorva::ui::LabRunChanges what);

private:
    // Tests put a state directly through it.
    friend struct LabRunProbe;

    // What a run's job reaches the controller by; cleared when the controller goes.
    struct Link {
        LabRunController *controller = nullptr;
    };

    template <class T>
    void assign(T &field, T value, LabRunChange change, LabRunChanges &changes);
    // reset() without its signal: what it changed goes into `changes`.
    void clear(LabRunChanges &changes);
    void publishText(const core::UUID &runID, std::string text, core::GenerationTiming timing);
    void identify(const core::UUID &runID, core::MessageStart start);
    void complete(const core::UUID &runID, const core::GenerationOutcome &outcome,
                  std::optional<core::CostEstimate> cost, std::optional<double> headers,
                  std::optional<std::int64_t> status);

    std::shared_ptr<persistence::ZorvaStore> m_store;
    ModelLibrary &m_library;
    const core::InferenceOrchestrator &m_orchestrator;
    RunnerScope &m_jobs;
    std::shared_ptr<StoreDiagnosticsSink> m_requestLog;
    LabRunState m_state;
    // The stop of the current run's job, absent when none runs.
    std::shared_ptr<std::stop_source> m_task;
    core::UUID m_runID = core::UUID::random();
    std::shared_ptr<Link> m_link = std::make_shared<Link>();
};

} // namespace zorva::ui
