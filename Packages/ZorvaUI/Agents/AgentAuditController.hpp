#pragma once

#include "ZorvaPersistence/Records/AgentRunRecord.hpp"
#include "ZorvaPersistence/Records/AgentStepRecord.hpp"

#include <QFlags>
#include <QFuture>
#include <QMetaObject>
#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::ui {

class AgentRunSession;
class AgentsController;
class ExportedFile;
class RunnerScope;

// What the audit page renders.
struct AgentAuditState {
    // The run and its steps as one load read them together.
    std::optional<persistence::AgentRunRecord> run;
    std::vector<persistence::AgentStepRecord> steps;
    // True until the first load has ended; never true again.
    bool isLoading = true;
    // The message of the last failed load; cleared by one that succeeds.
    std::optional<std::string> error;
    // The run is the one in progress.
    bool isActive = false;

    friend bool operator==(const AgentAuditState &, const AgentAuditState &) = default;
};

// The stored record of one run for its audit page: the reads on the application's runner,
// followed while the run goes on; the export and the deletion through the agents controller.
// GUI thread.
class AgentAuditController final : public QObject {
    Q_OBJECT

public:
    enum class Change { run = 0x1, steps = 0x2, isLoading = 0x4, error = 0x8, isActive = 0x10 };
    Q_DECLARE_FLAGS(Changes, Change)

    AgentAuditController(AgentsController &agents, std::string runID, QObject *parent = nullptr);
    ~AgentAuditController() override;

    [[nodiscard]] const AgentAuditState &state() const noexcept { return m_state; }
    [[nodiscard]] const std::string &runID() const noexcept { return m_runID; }
    // The loads started so far.
    [[nodiscard]] std::uint64_t loads() const noexcept { return m_loads; }

    // The number of timeline items of the live run when it is `runID`'s, else -1.
    [[nodiscard]] static int reloadKey(const AgentRunSession *active, std::string_view runID);

    // Loads now, then again each time the reload key changes, until the controller goes.
    void follow();
    // Reads the run, then its steps, and keeps both or, when either read fails, neither; the
    // content stays until the answer. Stops the load in flight, and the answer of a load that
    // a later one overtook is dropped. Never fails: a failure sets `error`.
    QFuture<void> load();
    // Writes the loaded run and steps as "agent-run-<name>.md"; fails without a run, and with
    // the file system's error after its toast.
    QFuture<ExportedFile> exportMarkdown();
    // Deletes the run through the agents controller; false after the failure's toast.
    QFuture<bool> deleteRun();

Q_SIGNALS:
    void changed(zorva::ui::AgentAuditController::Changes changes);

private:
    void publish(AgentAuditState next);
    // Follows the live session's items, if any, and loads when the key moved.
    void relink();
    void toastError(const std::exception_ptr &failure);

    AgentsController &m_agents;
    const std::string m_runID;
    AgentAuditState m_state;
    std::uint64_t m_loads = 0;
    bool m_following = false;
    int m_key = -1;
    // Stops the load in flight.
    std::stop_source m_inFlight;
    QMetaObject::Connection m_sessionLink;
    // Last, so that its jobs end before what they use.
    std::unique_ptr<RunnerScope> m_jobs;
};

} // namespace zorva::ui

Q_DECLARE_OPERATORS_FOR_FLAGS(zorva::ui::AgentAuditController::Changes)
