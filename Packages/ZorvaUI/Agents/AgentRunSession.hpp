#pragma once

#include "ZorvaAgents/AgentModel/AgentCheckpoint.hpp"
#include "ZorvaAgents/AgentModel/AgentPlan.hpp"
#include "ZorvaAgents/AgentModel/AgentProfile.hpp"
#include "ZorvaAgents/AgentModel/AgentRunStatus.hpp"
#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaCore/Domain/TokenUsage.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaUI/Agents/AgentTimeline.hpp"

#include <QFlags>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::agents {
struct AgentRun;
}

namespace zorva::persistence {
class ZorvaStore;
}

namespace zorva::ui {

class Runner;
class RunnerScope;
struct AgentRunProbe;

// What the run screen renders of one live or finished run.
struct AgentRunSessionState {
    std::vector<AgentTimelineItem> items;
    std::optional<agents::AgentPlan> plan;
    std::int64_t step = 0;
    // Tool calls of the run and of its sub-agents, as asked for while the run goes on; once it
    // has ended, only those made or answered.
    std::int64_t toolCalls = 0;
    // Cumulative, as the run reports it.
    core::TokenUsage usage;
    std::optional<core::CostEstimate> cost;
    bool hasUsageReport = false;
    // Absent while the run is live.
    std::optional<agents::AgentRunStatus> outcome;
    std::string finalText;
    std::vector<std::string> offeredTools;
    bool stopRequested = false;
    bool waitingForApproval = false;
    // A resumed run held before its start until the user has shared its files again.
    bool awaitingFiles = false;
    core::Date startedAt{};
    std::optional<core::Date> finishedAt;
    // "The audit trail could not be saved: " and the last failed write's message.
    std::optional<std::string> auditError;

    friend bool operator==(const AgentRunSessionState &, const AgentRunSessionState &) = default;
};

// One agent run as the interface follows it: the only reader of the run's events. A pump on
// the application's runner takes the events in order and finishes each one, its store writes
// (audit steps, the run's status, the checkpoint setting) included, before the next; what the
// event changes is posted here, in event order, and published as one change. The pump runs
// for the run's life on a thread the runner lends to streams, so it holds none of the fixed ones.
// A session let go while its run lives stops the run and writes nothing more.
class AgentRunSession final : public QObject {
    Q_OBJECT

public:
    enum class Change {
        items = 0x1,
        plan = 0x2,
        step = 0x4,
        toolCalls = 0x8,
        usage = 0x10,
        cost = 0x20,
        hasUsageReport = 0x40,
        outcome = 0x80,
        finalText = 0x100,
        offeredTools = 0x200,
        stopRequested = 0x400,
        waitingForApproval = 0x800,
        startedAt = 0x1000,
        finishedAt = 0x2000,
        auditError = 0x4000,
        awaitingFiles = 0x8000,
    };
    Q_DECLARE_FLAGS(Changes, Change)

    // The setting key of a run's checkpoint.
    [[nodiscard]] static std::string checkpointKey(std::string_view recordID);
    // The prefix of every failed write's message.
    static constexpr std::string_view auditErrorPrefix = "The audit trail could not be saved: ";

    // Writes nothing. A checkpoint restores the counters, usage, cost and plan it holds.
    AgentRunSession(agents::AgentProfile profile, std::string goal, std::string recordID,
                    std::shared_ptr<persistence::ZorvaStore> store, Runner &runner,
                    std::optional<agents::AgentCheckpoint> resumedFrom = std::nullopt);
    ~AgentRunSession() override;
    AgentRunSession(const AgentRunSession &) = delete;
    AgentRunSession &operator=(const AgentRunSession &) = delete;

    [[nodiscard]] const AgentRunSessionState &state() const noexcept { return m_state; }
    [[nodiscard]] const agents::AgentProfile &profile() const noexcept { return m_profile; }
    [[nodiscard]] const std::string &goal() const noexcept { return m_goal; }
    [[nodiscard]] const std::string &recordID() const noexcept { return m_recordID; }
    [[nodiscard]] bool isResumed() const noexcept { return m_isResumed; }
    [[nodiscard]] double elapsedBefore() const noexcept { return m_elapsedBefore; }

    // Called once, on the GUI thread, after the run's outcome is stored.
    using FinishAction = std::function<void(AgentRunSession &)>;
    // Starts the pump of `run`; once per session.
    void begin(agents::AgentRun run, FinishAction onFinish);
    // Holds the session before begin() with `awaitingFiles` set; until then stop() calls
    // `onStop` instead of stopping a run.
    void awaitFiles(std::function<void()> onStop);
    // Asks the run to stop; nothing once it has ended.
    void stop();
    // Seconds of run time, the earlier sessions' included.
    [[nodiscard]] double elapsed() const;

    // One line per step: "1. [Done] Search".
    [[nodiscard]] static std::string planText(const agents::AgentPlan &plan);
    // The usage between two cumulative reports, field by field, never below 0.
    [[nodiscard]] static core::TokenUsage difference(const core::TokenUsage &newer,
                                                     const core::TokenUsage &older);

    struct Work;
    struct Update;

Q_SIGNALS:
    // `items` lists the timeline's moves in order when `changes` has items.
    void changed(zorva::ui::AgentRunSession::Changes changes,
                 const std::vector<zorva::ui::AgentItemChange> &items);
    // A sentence for assistive technology (an approval asked for); the owner speaks it.
    void announced(const QString &text);

private:
    friend struct AgentRunProbe;

    void apply(Update update);

    const agents::AgentProfile m_profile;
    const std::string m_goal;
    const std::string m_recordID;
    const bool m_isResumed;
    const double m_elapsedBefore;
    std::shared_ptr<persistence::ZorvaStore> m_store;
    AgentRunSessionState m_state;
    std::function<void()> m_cancel;
    FinishAction m_onFinish;
    // The pump's side: the working fields, written only by the pump once it has begun.
    std::shared_ptr<Work> m_work;
    // Last, so that the pump ends before what it uses.
    std::unique_ptr<RunnerScope> m_pump;
};

} // namespace zorva::ui

Q_DECLARE_OPERATORS_FOR_FLAGS(zorva::ui::AgentRunSession::Changes)
