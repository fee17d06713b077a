#pragma once

#include "ZorvaPersistence/Records/AgentRunRecord.hpp"

#include <QFlags>
#include <QFuture>
#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {

class AgentsController;
class RunnerScope;

// What the run history renders.
struct AgentHistoryState {
    // In the store's order: newest start first, ties by id.
    std::vector<persistence::AgentRunRecord> runs;
    // True until the first load has ended; never true again.
    bool isLoading = true;
    // The message of the last failed load; cleared by one that succeeds.
    std::optional<std::string> error;

    friend bool operator==(const AgentHistoryState &, const AgentHistoryState &) = default;
};

// The stored runs of one agent, or of all agents, for the history page: the reads on the
// application's runner, deletions through the agents controller. GUI thread.
class AgentHistoryController final : public QObject {
    Q_OBJECT

public:
    // The newest runs a load reads.
    static constexpr std::int64_t limit = 200;

    enum class Change { runs = 0x1, isLoading = 0x2, error = 0x4 };
    Q_DECLARE_FLAGS(Changes, Change)

    AgentHistoryController(AgentsController &agents, std::optional<std::string> profileID,
                           QObject *parent = nullptr);
    ~AgentHistoryController() override;

    [[nodiscard]] const AgentHistoryState &state() const noexcept { return m_state; }
    [[nodiscard]] const std::optional<std::string> &profileID() const noexcept {
        return m_profileID;
    }

    // Reads the newest runs; the content stays until the answer. The answer of a load that a
    // later one overtook is dropped. Never fails: a failure sets `error`.
    QFuture<void> load();
    // Deletes the run with its steps through the agents controller, then takes it out of the
    // list; a refusal or failure is an error toast and the run stays.
    QFuture<void> deleteRun(const persistence::AgentRunRecord &run);

Q_SIGNALS:
    void changed(zorva::ui::AgentHistoryController::Changes changes);

private:
    void publish(AgentHistoryState next);

    AgentsController &m_agents;
    const std::optional<std::string> m_profileID;
    AgentHistoryState m_state;
    std::uint64_t m_loads = 0;
    // Last, so that its jobs end before what they use.
    std::unique_ptr<RunnerScope> m_jobs;
};

} // namespace zorva::ui

Q_DECLARE_OPERATORS_FOR_FLAGS(zorva::ui::AgentHistoryController::Changes)
