// An agent run cut off by SIGKILL: this program, started again in its child mode, runs an agent on
// its parent's data folder and reports on a pipe once a checkpoint is stored and the run waits
// (for its next turn, or for an approval); the parent kills it, loads the agents on that folder
// and resumes the run to its end.
#include "AgentRunTestSupport.hpp"
#include "AppModelFixture.hpp"
#include "ThisProgramAgain.hpp"
#include "ZorvaAgents/Tests/AgentTestSupport.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaUI/Agents/AgentApprovalBroker.hpp"
#include "ZorvaUI/Agents/AgentRunSession.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"

#include <QTest>

#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace agentsRestartTests {

using agents::testing::answer;
using agents::testing::calling;
using agents::testing::ScriptedModel;
using agents::testing::tokens;
using persistence::AgentRunStatus;
using testing::await;

constexpr const char *childFilter = "AgentRunChild.DISABLED_RunsUntilKilled";
// What the child waits in: "turn" (its next model turn) or "approval".
constexpr const char *waitVariable = "ZORVA_TEST_AGENT_CHILD_WAIT";
// The descriptor the child writes its one report line to.
constexpr int reportDescriptor = 3;
constexpr int deadline = 30000;

core::ToolCall searchCall() {
    return agents::testing::call("s1", "memory_search",
                                 core::JSONValue::object({{"query", "tea"}}));
}
core::ToolCall rememberCall() {
    return agents::testing::call("m1", "remember",
                                 core::JSONValue::object({{"text", "Likes green tea."}}));
}
agents::AgentProfile rememberer() {
    return agents::testing::profileWith({"memory_search", "remember"});
}

class AgentRestart : public testing::AppModelFixture {
protected:
    explicit AgentRestart(ScriptedModel scriptedModel)
        : testing::AppModelFixture(scriptedModel.resolve())
        , scripted(std::move(scriptedModel)) {
        testing::offerAgentModel(*model);
    }
    // The resumed run's one turn.
    AgentRestart()
        : AgentRestart(ScriptedModel(std::vector<agents::testing::Turn>{
              {"Saved.", {}, tokens(20, 7), core::StopReason::endOfTurn}})) {}

    AgentsController &controller() { return AgentsController::shared(*model); }

    ScriptedModel scripted;
};

// The child: one searching turn (its checkpoint follows), then a turn held until stopped, or one
// whose call waits for an approval.
std::vector<std::vector<core::testing::Step>> childTurns() {
    auto turns = ScriptedModel::scripts(
        {agents::testing::Turn{"", {searchCall()}, tokens(10, 5), core::StopReason::endOfTurn}});
    const char *wait = std::getenv(waitVariable);
    if (wait != nullptr && std::string(wait) == "approval") {
        turns.push_back(calling({rememberCall()}).script());
    } else {
        turns.push_back({core::testing::Step(core::testing::WaitForStop{})});
    }
    return turns;
}

class AgentRunChild : public AgentRestart {
protected:
    AgentRunChild()
        : AgentRestart(ScriptedModel(childTurns())) {}

public:
    // The parent's network stand-in serves this process too.
    static void SetUpTestSuite() { testing::useSessionBusAsSystemBus(); }
    static void TearDownTestSuite() {}
};

TEST_F(AgentRunChild, DISABLED_RunsUntilKilled) {
    const bool approval = std::string(std::getenv(waitVariable)) == "approval";
    await(controller().load());
    const auto profile = rememberer();
    await(controller().save(profile));
    ASSERT_TRUE(await(controller().start(profile, "Remember my tea.")));
    const std::string runID = controller().activeSession()->recordID();
    const std::string key = AgentRunSession::checkpointKey(runID);
    if (!approval) {
        scripted.log()->waiting.acquire();
    }
    // Ready once what the parent reads is in the store file: the approval shows before the run's
    // stored status says it waits for one.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return persistence::detail::settingText(*store, key).has_value() &&
                   (!approval ||
                    (controller().approvals().state().pending &&
                     persistence::agentRun(*store, runID)->status ==
                         AgentRunStatus::awaitingApproval));
        },
        deadline));
    ASSERT_EQ(::write(reportDescriptor, "ready\n", 6), 6);
    // The parent ends this; the limit only ends a child whose parent has gone.
    EXPECT_FALSE(QTest::qWaitFor([] { return false; }, 120000));
}

// This program again in its child mode on this fixture's data folder, its report line on a pipe.
class AgentRunChildProcess {
public:
    AgentRunChildProcess(const std::string &dataHome, const std::string &wait) {
        if (::pipe(m_report) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, m_report[1], reportDescriptor);
        posix_spawn_file_actions_addclose(&actions, m_report[0]);
        m_pid = testing::spawnThisProgram(childFilter,
                                          {std::string(testing::inheritedDataHome) + "=" + dataHome,
                                           std::string(waitVariable) + "=" + wait},
                                          &actions);
        posix_spawn_file_actions_destroy(&actions);
        ::close(m_report[1]);
        m_report[1] = -1;
    }
    ~AgentRunChildProcess() {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_report[0] >= 0) {
            ::close(m_report[0]);
        }
    }
    AgentRunChildProcess(const AgentRunChildProcess &) = delete;
    AgentRunChildProcess &operator=(const AgentRunChildProcess &) = delete;

    [[nodiscard]] bool started() const { return m_pid > 0; }
    // The child's report line, or what came before the pipe closed.
    [[nodiscard]] std::string report() {
        std::string line;
        (void)QTest::qWaitFor(
            [&] {
                pollfd ready{m_report[0], POLLIN, 0};
                if (::poll(&ready, 1, 0) <= 0) {
                    return false;
                }
                char c = 0;
                if (::read(m_report[0], &c, 1) != 1) {
                    return true;
                }
                if (c == '\n') {
                    return true;
                }
                line.push_back(c);
                return false;
            },
            deadline);
        return line;
    }
    // The wait status once it has ended after SIGKILL.
    [[nodiscard]] std::optional<int> killed() {
        if (::kill(m_pid, SIGKILL) != 0) {
            return std::nullopt;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, 0) == m_pid) {
            m_status = status;
        }
        return m_status;
    }

private:
    pid_t m_pid = -1;
    int m_report[2] = {-1, -1};
    std::optional<int> m_status;
};

class AgentKilledRun : public AgentRestart, public ::testing::WithParamInterface<const char *> {};

// A run killed after its first step's checkpoint, whether its next turn or an approval was
// waiting: the next load finds it cancelled and resumable, and it resumes to its end with the
// notice, its trail continued, its usage counted once and its checkpoint gone.
TEST_P(AgentKilledRun, ResumesToItsEndAfterTheNextLoad) {
    {
        AgentRunChildProcess child(data.path().string(), GetParam());
        ASSERT_TRUE(child.started());
        ASSERT_EQ(child.report(), "ready");
        const std::optional<int> status = child.killed();
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFSIGNALED(*status));
    }
    const auto killedRuns = persistence::agentRuns(*store, std::nullopt, std::nullopt);
    ASSERT_EQ(killedRuns.size(), 1U);
    const persistence::AgentRunRecord killed = killedRuns.front();
    EXPECT_EQ(killed.status, std::string(GetParam()) == "approval"
                                 ? AgentRunStatus::awaitingApproval
                                 : AgentRunStatus::running);
    const auto stepsBefore = persistence::agentSteps(*store, killed.id);
    ASSERT_FALSE(stepsBefore.empty());

    await(controller().load());
    EXPECT_EQ(persistence::agentRun(*store, killed.id)->status, AgentRunStatus::cancelled);
    ASSERT_EQ(controller().state().resumable.size(), 1U);
    const AgentResumableRun resumable = controller().state().resumable.front();
    EXPECT_EQ(resumable.id(), killed.id);
    ASSERT_TRUE(resumable.profile);
    EXPECT_EQ(resumable.checkpoint.step, 1);

    ASSERT_TRUE(await(controller().resume(resumable)));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return controller().state().session && !controller().activeSession() &&
                   controller().state().session->state().outcome;
        },
        deadline));
    const AgentRunSession &session = *controller().state().session;
    EXPECT_TRUE(session.isResumed());
    EXPECT_EQ(session.recordID(), killed.id);
    EXPECT_EQ(session.state().outcome, agents::AgentRunStatus::completed());
    EXPECT_EQ(std::get<AgentTimelineItem::Notice>(session.state().items.front().content)
                  .text.substr(0, 20),
              "Resumed after step 1");

    const auto run = *persistence::agentRun(*store, killed.id);
    EXPECT_EQ(run.status, AgentRunStatus::completed);
    EXPECT_EQ(run.result, "Saved.");
    EXPECT_EQ(run.usage, tokens(30, 12));
    // The trail goes on after the killed process's steps, which stay as they were.
    const auto steps = persistence::agentSteps(*store, killed.id);
    ASSERT_GT(steps.size(), stepsBefore.size());
    for (std::size_t i = 0; i < stepsBefore.size(); ++i) {
        EXPECT_EQ(steps[i].id, stepsBefore[i].id);
    }
    EXPECT_FALSE(
        persistence::detail::settingText(*store, AgentRunSession::checkpointKey(killed.id)));
    EXPECT_TRUE(controller().state().resumable.empty());
    // Nothing else was asked of the model than the resumed turn.
    EXPECT_EQ(scripted.requests().size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(WaitingFor, AgentKilledRun, ::testing::Values("turn", "approval"));

} // namespace agentsRestartTests
} // namespace
} // namespace zorva::ui
