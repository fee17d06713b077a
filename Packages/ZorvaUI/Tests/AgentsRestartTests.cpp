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
    ASSERT_EQ(::write(testing::childReportDescriptor, "ready\n", 6), 6);
    // The parent ends this; the limit only ends a child whose parent has gone.
    EXPECT_FALSE(QTest::qWaitFor([] { return false; }, 120000));
}

class AgentKilledRun : public AgentRestart, public ::testing::WithParamInterface<const char *> {};

// A run killed after its first step's checkpoint, whether its next turn or an approval was
// waiting: the next load finds it cancelled and resumable, and it resumes to its end with the
// notice, its trail continued, its usage counted once and its checkpoint gone.
TEST_P(AgentKilledRun, ResumesToItsEndAfterTheNextLoad) {
    {
        testing::ReportingChild child(
            childFilter, {std::string(testing::inheritedDataHome) + "=" + data.path().string(),
                          std::string(waitVariable) + "=" + GetParam()});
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
