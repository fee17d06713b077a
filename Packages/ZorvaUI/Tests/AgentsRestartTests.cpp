// An agent run cut off by SIGKILL: this program, started again in its child mode, runs an agent on
// its parent's data folder and reports on a pipe once a checkpoint is stored and the run waits
// (for its next turn, for an approval, or for the approval to read a file it shared); the parent
// kills it, loads the agents on that folder and resumes the run to its end, sharing the file
// again first where the run reads one.
#include "AgentRunTestSupport.hpp"
#include "AppModelFixture.hpp"
#include "ThisProgramAgain.hpp"
#include "ZorvaAgents/Tests/AgentTestSupport.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaUI/Agents/AgentApprovalBroker.hpp"
#include "ZorvaUI/Agents/AgentAuditScreen.hpp"
#include "ZorvaUI/Agents/AgentFileAccess.hpp"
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
#include <filesystem>
#include <fstream>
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
// What the child waits in: "turn" (its next model turn), "approval" (of remembering) or "file"
// (the approval to read the file it shared).
constexpr const char *waitVariable = "ZORVA_TEST_AGENT_CHILD_WAIT";
constexpr int deadline = 30000;

bool waitsFor(const char *what) {
    const char *wait = std::getenv(waitVariable);
    return wait != nullptr && std::string(wait) == what;
}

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
core::ToolCall readCall(std::string id) {
    return agents::testing::call(std::move(id), "read_file",
                                 core::JSONValue::object({{"item", "notes.txt"}}));
}
core::ToolCall sumCall() {
    return agents::testing::call("c1", "calculator",
                                 core::JSONValue::object({{"expression", "2+2"}}));
}
// Asks before reading a shared file, and before nothing else it uses.
agents::AgentProfile reader() {
    auto profile = agents::testing::profileWith({"calculator", "read_file"});
    profile.autonomy = agents::AutonomyProfile::balanced();
    return profile;
}
// The file the run reads, in the data folder parent and child share.
std::filesystem::path notesIn(const std::filesystem::path &data) {
    return data / "notes.txt";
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

// The child: one searching (or summing) turn, its checkpoint following, then a turn held until
// stopped, or one whose call waits for an approval.
std::vector<std::vector<core::testing::Step>> childTurns() {
    auto turns =
        ScriptedModel::scripts({agents::testing::Turn{"",
                                                      {waitsFor("file") ? sumCall() : searchCall()},
                                                      tokens(10, 5),
                                                      core::StopReason::endOfTurn}});
    if (waitsFor("approval")) {
        turns.push_back(calling({rememberCall()}).script());
    } else if (waitsFor("file")) {
        turns.push_back(calling({readCall("r1")}).script());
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
    const bool approval = waitsFor("approval") || waitsFor("file");
    await(controller().load());
    const auto profile = waitsFor("file") ? reader() : rememberer();
    await(controller().save(profile));
    if (waitsFor("file")) {
        ASSERT_TRUE(
            await(controller().files().grant({notesIn(std::getenv(testing::inheritedDataHome))}))
                .empty());
    }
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

// Runs the child until it reports, then kills it.
void killChild(const std::filesystem::path &data, const std::string &wait) {
    testing::ReportingChild child(childFilter,
                                  {std::string(testing::inheritedDataHome) + "=" + data.string(),
                                   std::string(waitVariable) + "=" + wait});
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.report(), "ready");
    const std::optional<int> status = child.killed();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status));
}

class AgentKilledRun : public AgentRestart, public ::testing::WithParamInterface<const char *> {};

// A run killed after its first step's checkpoint, whether its next turn or an approval was
// waiting: the next load finds it cancelled and resumable, and it resumes to its end with the
// notice, its trail continued, its usage counted once, only the call it made counted, and its
// checkpoint gone.
TEST_P(AgentKilledRun, ResumesToItsEndAfterTheNextLoad) {
    ASSERT_NO_FATAL_FAILURE(killChild(data.path(), GetParam()));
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
    // The search; the call to remember was asked for, never made.
    EXPECT_EQ(run.toolCallCount, 1);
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

class AgentKilledFileRun : public AgentRestart {
protected:
    // The resumed run reads the file again, then answers.
    AgentKilledFileRun()
        : AgentRestart(ScriptedModel(
              std::vector<agents::testing::Turn>{calling({readCall("r2")}), answer("Read.")})) {
        std::ofstream(notesIn(data.path())) << "Green tea, no sugar.";
    }
};

// A run killed while the approval to read its shared file waited: Resume holds the run until the
// user has shared the file again (nothing is asked of the model or the user before), and it then
// reads the file with the user's approval. The trail lists that approval before the call and its
// result, in the record and its Markdown, and the call asked for before the kill is not counted.
TEST_F(AgentKilledFileRun, WaitsForItsFilesAndCountsOnlyCallsMade) {
    ASSERT_NO_FATAL_FAILURE(killChild(data.path(), "file"));
    await(controller().load());
    ASSERT_EQ(controller().state().resumable.size(), 1U);
    const AgentResumableRun resumable = controller().state().resumable.front();
    EXPECT_EQ(persistence::agentRun(*store, resumable.id())->toolCallCount, 1);

    ASSERT_TRUE(await(controller().resume(resumable)));
    AgentRunSession *held = controller().activeSession();
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(held->state().awaitingFiles);
    EXPECT_TRUE(controller().files().state().granted.empty());
    EXPECT_TRUE(controller().state().resumable.empty());
    EXPECT_EQ(persistence::agentRun(*store, resumable.id())->status, AgentRunStatus::running);
    // Nothing goes on while the run waits for its files.
    EXPECT_FALSE(QTest::qWaitFor([&] { return !scripted.requests().empty(); }, 300));
    EXPECT_FALSE(controller().approvals().state().pending);

    ASSERT_TRUE(await(controller().files().grant({notesIn(data.path())})).empty());
    controller().continueResumed();
    EXPECT_FALSE(held->state().awaitingFiles);
    ASSERT_TRUE(QTest::qWaitFor([&] { return testing::pendingIs(controller(), "r2"); }, deadline));
    controller().approvals().resolve(agents::ApprovalDecision::allowOnce());
    ASSERT_TRUE(QTest::qWaitFor([&] { return held->state().outcome.has_value(); }, deadline));
    EXPECT_EQ(held->state().outcome, agents::AgentRunStatus::completed());

    const auto run = *persistence::agentRun(*store, resumable.id());
    EXPECT_EQ(run.status, AgentRunStatus::completed);
    EXPECT_EQ(run.toolCallCount, 2);
    const auto steps = persistence::agentSteps(*store, resumable.id());
    std::vector<persistence::AgentStepKind> readSteps;
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        if (step->toolName == "read_file") {
            readSteps.insert(readSteps.begin(), step->kind);
        }
        if (step->kind == persistence::AgentStepKind::note &&
            step->text.starts_with("Resumed after step")) {
            break;
        }
    }
    EXPECT_EQ(readSteps,
              (std::vector<persistence::AgentStepKind>{persistence::AgentStepKind::approvalRequest,
                                                       persistence::AgentStepKind::toolCall}));
    const auto read = std::ranges::find_if(steps, [](const auto &step) {
        return step.kind == persistence::AgentStepKind::toolCall && step.toolName == "read_file";
    });
    ASSERT_NE(read, steps.end());
    const auto output = read->output();
    ASSERT_TRUE(output);
    EXPECT_EQ(*(*output)["isError"], core::JSONValue(false));
    EXPECT_NE(output->serialized(false).find("Green tea, no sugar."), std::string::npos);

    const std::string markdown = AgentAuditScreen::markdown(run, model->library(), steps);
    const std::size_t asked = markdown.rfind("**Approval asked** `read_file`");
    const std::size_t answer = markdown.rfind("**Your answer** (approved)");
    const std::size_t result = markdown.rfind("**Tool call** `read_file`");
    ASSERT_NE(asked, std::string::npos);
    ASSERT_NE(result, std::string::npos);
    EXPECT_LT(asked, answer);
    EXPECT_LT(answer, result);
    EXPECT_NE(markdown.find("Green tea, no sugar.", result), std::string::npos);
    EXPECT_NE(markdown.find("- Tool calls: 2"), std::string::npos);
}

// Stopping a run held for its files gives it back to the interrupted runs, unchanged.
TEST_F(AgentKilledFileRun, StoppingTheHeldRunGivesItBack) {
    ASSERT_NO_FATAL_FAILURE(killChild(data.path(), "file"));
    await(controller().load());
    ASSERT_EQ(controller().state().resumable.size(), 1U);
    const AgentResumableRun resumable = controller().state().resumable.front();
    ASSERT_TRUE(await(controller().resume(resumable)));
    ASSERT_NE(controller().activeSession(), nullptr);
    controller().activeSession()->stop();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !controller().state().session && !controller().state().resumable.empty(); },
        deadline));
    EXPECT_EQ(controller().state().resumable.front().checkpoint, resumable.checkpoint);
    EXPECT_EQ(persistence::agentRun(*store, resumable.id())->status, AgentRunStatus::cancelled);
    EXPECT_TRUE(scripted.requests().empty());
}

} // namespace agentsRestartTests
} // namespace
} // namespace zorva::ui
