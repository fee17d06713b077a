/*
 * Runs an AgentRunner against a scripted model and checks both sides of the run: the events it
 * sends out and the requests the model received. A test scripts the model's turns, starts a run,
 * reads its events to the end and then looks at the requests, tool counters and final status. Two
 * parameterized suites cover the ways a run can end, by itself or by interruption. Tests that
 * interrupt a waiting model first acquire its waiting semaphore or read up to its first words, so
 * the stop lands inside the turn.
 */
#include "AgentTestSupport.hpp"
#include "ZorvaAgents/AgentModel/PlanTool.hpp"
#include "ZorvaAgents/Approvals/AuditRedactor.hpp"
#include "ZorvaAgents/Injection/UntrustedEnvelope.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace zorva::agents {
namespace {
namespace agentRunnerTests {

using namespace testing;
using core::StopReason;
using core::ZorvaError;
using core::testing::WaitForStop;

TEST(AgentRunner, AnswerWithoutCallsCompletesWithEveryEventInOrder) {
    ScriptedModel model({Turn{"Hello.", {}, tokens(10, 5), StopReason::endOfTurn}});
    auto runner = runnerFor(model);
    auto run = runner.start(profileWith(), "Say hello");
    const auto events = drain(run.events);

    // The whole list is compared, so an extra, missing or repeated event fails too. The checkpoint
    // comes after the usage and before the run's end.
    EXPECT_EQ(kinds(events),
              (std::vector<std::string>{"runStarted", "stepStarted", "modelTextDelta", "usage",
                                        "checkpointSaved", "runFinished"}));
    const auto started = events.front().as<AgentEvent::RunStarted>()->info;
    EXPECT_EQ(started.runID, run.id);
    EXPECT_EQ(started.profileID, "profile-1");
    EXPECT_EQ(started.goal, "Say hello");
    EXPECT_EQ(started.resumedAfterStep, 0);
    const auto finished = ending(events);
    EXPECT_EQ(finished.status, AgentRunStatus::completed());
    EXPECT_EQ(finished.finalText, "Hello.");
    const auto checkpoint = eventsOf<AgentEvent::CheckpointSaved>(events).front().checkpoint;
    EXPECT_TRUE(checkpoint.isComplete);
    // The checkpoint holds the goal and the answer, while the request below has just the goal,
    // since it was sent before there was an answer.
    EXPECT_EQ(checkpoint.messages.size(), 2u);
    EXPECT_EQ(eventsOf<AgentEvent::Usage>(events).front().total, tokens(10, 5));

    const auto requests = model.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The session key is derived from the run's id, which is what keeps two runs of one profile
    // apart.
    EXPECT_EQ(requests[0].sessionKey, "agent-" + run.id.uuidString());
    EXPECT_EQ(requests[0].system, AgentRunner::systemPrompt(profileWith(), {}));
    ASSERT_EQ(requests[0].messages.size(), 1u);
    EXPECT_EQ(requests[0].messages[0], core::PromptMessage::user("Say hello"));
    // The standard per-turn cap of 2048, with nothing set in the parameters.
    EXPECT_EQ(requests[0].parameters.maxOutputTokens, 2048);
}

// One way for a run to end. The turns are raw model steps instead of Turn values, so that a script
// can break off with an error in the middle of an answer.
struct EndingCase {
    const char *name;
    std::vector<std::vector<Step>> turns;
    AgentRunStatus status;
    std::string finalText;
};

// Adds nothing to its base; it ties the suite to EndingCase, which GetParam hands to each
// instance.
class Endings : public ::testing::TestWithParam<EndingCase> {};

TEST_P(Endings, EndTheRunOnceWithTheirStatusAndText) {
    auto echo = echoTool("echo");
    ScriptedModel model(GetParam().turns);
    auto profile = profileWith({"echo"});
    auto events = drain(runnerFor(model, {echo}).start(profile, "goal").events);
    const auto finished = ending(events);
    EXPECT_EQ(finished.status, GetParam().status);
    EXPECT_EQ(finished.finalText, GetParam().finalText);
}

// Gives a braced list its type, so a hand-written turn can stand next to the result of script() in
// a case's list of turns.
std::vector<Step> steps(std::initializer_list<Step> list) {
    return list;
}

// The final text is that of the last turn that said something or finished. A network error before
// any new text keeps "Looking." from the first turn, a cancelled turn keeps its partial "half",
// but a finished empty answer gives an empty text and does not fall back to "First.". A provider's
// error message goes through AuditRedactor before it becomes part of the status. A model-side
// cancellation counts as stopped, not as failed.
INSTANTIATE_TEST_SUITE_P(
    AgentRunner, Endings,
    ::testing::Values(
        EndingCase{"NetworkErrorAfterAToolTurnKeepsTheFirstTurnsText",
                   {calling({call("c1", "echo")}, "Looking.").script(),
                    steps({StreamEvent::error(ZorvaError::network(
                        "reset while sending key sk-abcdefghijklmnopqrstuvwx"))})},
                   AgentRunStatus::failed(
                       AuditRedactor::redact(ZorvaError::network("reset while sending key "
                                                                 "sk-abcdefghijklmnopqrstuvwx")
                                                 .message())),
                   "Looking."},
        EndingCase{"ContentFilterWithoutCallsFails",
                   {Turn{"Par", {}, std::nullopt, StopReason::contentFilter}.script()},
                   AgentRunStatus::failed("The provider declined to answer this request."),
                   "Par"},
        EndingCase{"MaxTokensWithoutCallsCompletes",
                   {Turn{"Long answ", {}, std::nullopt, StopReason::maxTokens}.script()},
                   AgentRunStatus::completed(),
                   "Long answ"},
        EndingCase{
            "ModelCancellationStops",
            {steps({StreamEvent::textDelta("half"), StreamEvent::error(ZorvaError::cancelled())})},
            AgentRunStatus::stopped(),
            "half"},
        EndingCase{"EmptyLastAnswerGivesAnEmptyFinalText",
                   {calling({call("c1", "echo")}, "First.").script(), answer("").script()},
                   AgentRunStatus::completed(),
                   ""}),
    caseName);

TEST(AgentRunner, ToolResultGoesBackInTheEnvelopeAndTheEventsFollowTheCall) {
    auto echo = echoTool("echo", ToolRisk::safe, "the result");
    ScriptedModel model(std::vector<Turn>{
        calling({call("c1", "echo",
                      JSONValue::object({{"apiKey", "sk-live-1234567890abcdef"}, {"q", "x"}}))}),
        answer("Done.")});
    // The runner is a temporary and is gone after this statement, so the run must be able to
    // continue without it.
    auto run = runnerFor(model, {echo}).start(profileWith({"echo"}), "goal");
    const auto events = drain(run.events);
    // The first turn has calls but no text, hence no text delta in it. Each step ends with its own
    // checkpoint, and the first is saved after the tool has finished, so it can include the
    // result.
    EXPECT_EQ(kinds(events), (std::vector<std::string>{
                                 "runStarted", "stepStarted", "usage", "toolRequested",
                                 "toolStarted", "toolFinished", "checkpointSaved", "stepStarted",
                                 "modelTextDelta", "usage", "checkpointSaved", "runFinished"}));
    const auto requested = eventsOf<AgentEvent::ToolRequested>(events).front().call;
    EXPECT_EQ(*requested.arguments["apiKey"]->stringValue(), AuditRedactor::mask);
    const auto finished = eventsOf<AgentEvent::ToolFinished>(events).front();
    EXPECT_EQ(finished.output, "the result");
    EXPECT_FALSE(finished.isError);

    const auto requests = model.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The second request holds the goal, the assistant's message with the call, and the tool's
    // result, in that order.
    ASSERT_EQ(requests[1].messages.size(), 3u);
    const auto &result = requests[1].messages[2];
    EXPECT_EQ(result.role, core::PromptMessage::Role::tool);
    EXPECT_EQ(result.toolCallID, "c1");
    // The envelope depends on the run's id, so a second one built from the same id wraps the text
    // identically. The event above carries the bare output; the model gets the wrapped one.
    EXPECT_EQ(result.text, UntrustedEnvelope(run.id).wrap("the result", "echo", false, {}));
    // The model keeps the real arguments; only the events carry the masked copy.
    EXPECT_EQ(*requests[1].messages[1].toolCalls[0].arguments["apiKey"]->stringValue(),
              "sk-live-1234567890abcdef");
}

TEST(AgentRunner, HostileCallsGetErrorResultsAndTheRunGoesOn) {
    auto echo = echoTool("echo");
    // With n declared as an integer, the text "seven" fails validation, so that call is refused
    // before the tool runs.
    echo->schema = JSONValue::object(
        {{"type", "object"},
         {"properties", JSONValue::object({{"n", JSONValue::object({{"type", "integer"}})}})}});
    // An unknown tool name of this length must not be repeated in full: the error result has to
    // stay below 1000 characters.
    const std::string longName(10'000, 'x');
    ScriptedModel model(std::vector<Turn>{
        calling({call("a", longName), call("b", "echo", JSONValue::object({{"n", "seven"}}))}),
        answer("Gave up.")});
    const auto events = drain(runnerFor(model, {echo}).start(profileWith({"echo"}), "g").events);
    const auto finished = eventsOf<AgentEvent::ToolFinished>(events);
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_TRUE(finished[0].isError);
    EXPECT_LT(finished[0].output.size(), 1000u);
    EXPECT_TRUE(finished[1].isError);
    EXPECT_TRUE(finished[1].output.starts_with("Invalid arguments for "));
    // Neither call reached the tool, yet both got a result, so the model could take its second
    // turn and the run completed.
    EXPECT_EQ(echo->runs, 0);
    EXPECT_EQ(ending(events).status, AgentRunStatus::completed());
}

TEST(AgentRunner, CallsOfACutOffAnswerAreAnsweredWithoutRunningAndUncounted) {
    auto echo = echoTool("echo");
    // The same stop reason completes a run when the answer has no calls, as in the Endings suite.
    // With calls the run has to go on, so the script needs a second turn.
    ScriptedModel model(
        std::vector<Turn>{Turn{"",
                               {call("a", "echo"), call("b", "echo"), call("c", "echo")},
                               std::nullopt,
                               StopReason::maxTokens},
                          answer("ok")});
    const auto events = drain(runnerFor(model, {echo}).start(profileWith({"echo"}), "g").events);
    // Each call is announced and gets a result, but none is started. Without a result per call the
    // model would have calls left unanswered in its next request.
    EXPECT_EQ(eventsOf<AgentEvent::ToolRequested>(events).size(), 3u);
    EXPECT_TRUE(eventsOf<AgentEvent::ToolStarted>(events).empty());
    const auto finished = eventsOf<AgentEvent::ToolFinished>(events);
    ASSERT_EQ(finished.size(), 3u);
    for (const auto &f : finished) {
        EXPECT_TRUE(f.isError);
        EXPECT_EQ(f.output, "This call was not run: the answer was cut off before it was complete, "
                            "so its arguments may be incomplete. Send it again, more briefly.");
    }
    const auto checkpoints = eventsOf<AgentEvent::CheckpointSaved>(events);
    ASSERT_EQ(checkpoints.size(), 2u);
    // Refused calls do not use up the tool call budget: the count is still 0 after three of them.
    EXPECT_EQ(checkpoints[0].checkpoint.toolCalls, 0);
    EXPECT_EQ(echo->runs, 0);
    EXPECT_EQ(ending(events).status, AgentRunStatus::completed());
}

TEST(AgentRunner, ToolCallLimitEndsTheRunBeforeTheCallButPlanUpdatesGoThrough) {
    auto echo = echoTool("echo");
    const auto plan = JSONValue::object(
        {{"steps",
          JSONValue::array({JSONValue::object({{"title", "Look"}, {"status", "done"}})})}});
    ScriptedModel model(std::vector<Turn>{
        calling({call("p", std::string(PlanTool::name), plan), call("c1", "echo")})});
    // 12 steps and 0 tool calls, so the first call that counts is already over the limit. The plan
    // update comes before it in the same turn and still takes effect.
    auto profile = profileWith({"echo"}, AgentBudgets(12, 0));
    profile.planningEnabled = true;
    const auto events = drain(runnerFor(model, {echo}).start(profile, "g").events);
    // Two calls were sent but one is announced, because the run ends before it gets to the other.
    EXPECT_EQ(eventsOf<AgentEvent::ToolRequested>(events).size(), 1u);
    EXPECT_EQ(eventsOf<AgentEvent::PlanUpdated>(events).size(), 1u);
    EXPECT_EQ(ending(events).status, AgentRunStatus::budgetExceeded(BudgetKind::toolCalls));
    EXPECT_EQ(echo->runs, 0);
    // No checkpoint is taken for a step that ended the run.
    EXPECT_TRUE(eventsOf<AgentEvent::CheckpointSaved>(events).empty());
}

TEST(AgentRunner, StepLimitEndsTheRunAtTheHeadOfTheNextStepWithAWarningOnTheWay) {
    auto echo = echoTool("echo");
    // The calls differ in n, so the second is not a repeat of the first. The script has two turns
    // and no final answer: the run must end before it asks the model a third time.
    ScriptedModel model(
        std::vector<Turn>{calling({call("c1", "echo", JSONValue::object({{"n", 1}}))}),
                          calling({call("c2", "echo", JSONValue::object({{"n", 2}}))})});
    const auto events =
        drain(runnerFor(model, {echo}).start(profileWith({"echo"}, AgentBudgets(2)), "g").events);
    const auto warnings = eventsOf<AgentEvent::BudgetWarned>(events);
    // One warning in all: using 1 of 2 steps gives none, using 2 of 2 gives this one.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].warning.message, "2 of 2 steps used.");
    EXPECT_EQ(ending(events).status, AgentRunStatus::budgetExceeded(BudgetKind::steps));
}

TEST(AgentRunner, RequestsCarryTheSmallerOutputCapAndAFittedConversation) {
    ScriptedModel model(std::vector<Turn>{answer("ok")});
    // The profile's budget allows 500 output tokens and its parameters ask for 2000, so the
    // request must carry 500.
    auto profile = profileWith({}, AgentBudgets(12, 30, 500));
    profile.parameters.maxOutputTokens = 2000;
    profile.contextWindow = 10; // smaller than anything: the input budget is 256 tokens
    // Each of these messages is far larger than the input budget, so both have to be dropped.
    std::vector<core::PromptMessage> history{
        core::PromptMessage::user(std::string(4000, 'a')),
        core::PromptMessage::assistant(std::string(4000, 'b'))};
    const auto events = drain(runnerFor(model).start(profile, "the goal", history).events);
    EXPECT_EQ(ending(events).status, AgentRunStatus::completed());
    const auto requests = model.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].parameters.maxOutputTokens, 500);
    // Fitting removes the history but keeps the goal, even though the window of 10 is smaller than
    // anything.
    ASSERT_EQ(requests[0].messages.size(), 1u);
    EXPECT_EQ(requests[0].messages[0].text, "the goal");
}

TEST(AgentRunner, TwoRunsHaveTheirOwnIdsSessionKeysAndNonces) {
    ScriptedModel model(std::vector<Turn>{answer("a"), answer("b")});
    auto runner = runnerFor(model);
    // Both runs are started before either is read, so they may overlap. Which of them gets which
    // answer is not fixed, and the checks below do not depend on it.
    auto first = runner.start(profileWith(), "g");
    auto second = runner.start(profileWith(), "g");
    drain(first.events);
    drain(second.events);
    EXPECT_NE(first.id, second.id);
    // The nonce follows from the run's id, so text wrapped for one run does not carry the other's
    // marker.
    EXPECT_NE(UntrustedEnvelope(first.id).nonce, UntrustedEnvelope(second.id).nonce);
    const auto requests = model.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].sessionKey, requests[1].sessionKey);
}

// One way to interrupt a waiting model. With cancel set the test stops the run itself; otherwise a
// limit in budgets has to do it, or the test would wait for good.
struct StopCase {
    const char *name;
    AgentBudgets budgets;
    bool cancel;
    AgentRunStatus status;
};

class Stopping : public ::testing::TestWithParam<StopCase> {};

// The model waits until the run is stopped: by the user, the wall clock or the stall watchdog.
TEST_P(Stopping, EndsAWaitingTurnWithTheInterruptionsStatus) {
    ScriptedModel model(std::vector<std::vector<Step>>{{WaitForStop{}}});
    auto run = runnerFor(model).start(profileWith({}, GetParam().budgets), "g");
    if (GetParam().cancel) {
        // Blocks until the model has reached its waiting step. Without this the cancel could
        // arrive before the turn began, and the check on stoppedWhileWaiting would fail.
        model.log()->waiting.acquire();
        run.cancel();
    }
    const auto events = drain(run.events);
    const auto finished = ending(events);
    EXPECT_EQ(finished.status, GetParam().status);
    EXPECT_EQ(finished.finalText, "");
    // The model itself must have seen the stop; it is not enough that the events came to an end.
    EXPECT_TRUE(model.log()->stoppedWhileWaiting);
}

// The sixth budget value is the wall clock limit and the last is the stall limit. Each timed case
// sets one of them to 0.05 and turns the other off, so it is clear which one ended the run. The
// outcomes differ: the wall clock is a budget that was exceeded, a stall is a failure. GoogleTest
// needs the names from caseName to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    AgentRunner, Stopping,
    ::testing::Values(
        StopCase{"ByTheUser", AgentBudgets(), true, AgentRunStatus::stopped()},
        StopCase{"ByTheWallClock",
                 AgentBudgets(12, 30, 2048, std::nullopt, std::nullopt, 0.05, 12000, 3, 2, 0.8,
                              std::nullopt),
                 false, AgentRunStatus::budgetExceeded(BudgetKind::wallClock)},
        StopCase{"ByTheStallWatchdog",
                 AgentBudgets(12, 30, 2048, std::nullopt, std::nullopt, std::nullopt, 12000, 3, 2,
                              0.8, 0.05),
                 false,
                 AgentRunStatus::failed("The model stopped responding, so the run was ended. What "
                                        "was done so far is kept.")}),
    caseName);

// A turn stopped before its usage arrived counts what its provider kept of it (an on-device
// runtime's record, named by the answer's start).
TEST(AgentRunner, AStoppedTurnCountsWhatItsProviderKept) {
    using E = core::StreamEvent;
    // The script sends no usage and then waits, so a usage event can come just from the callback
    // set below.
    ScriptedModel model(std::vector<std::vector<Step>>{
        {E::messageStarted(core::MessageStart{"answer-1", std::nullopt, std::nullopt}),
         E::textDelta("Hel"), WaitForStop{}}});
    auto runner = runnerFor(model);
    // Set before the run starts, so it is in place when the turn is stopped.
    runner.orchestrator.setCountedUsage(
        [](const core::ModelRef &,
           const core::MessageStart &start) -> std::optional<core::TokenUsage> {
            // Any other id gives no usage, so the total checked at the end shows that the run
            // passed on the start of this very answer.
            if (start.responseID != "answer-1") {
                return std::nullopt;
            }
            return tokens(30, 7);
        });
    auto run = runner.start(profileWith(), "g");
    // Stopped once the run has read the answer's start, which its first words follow.
    std::vector<AgentEvent> events;
    // Reads event by event because draining would block: the model waits for a stop that has not
    // been sent yet.
    while (auto event = run.events.next()) {
        // Looked up before the event is moved into the list, since a moved-from event may no
        // longer hold its payload.
        const bool words = event->as<AgentEvent::ModelTextDelta>() != nullptr;
        events.push_back(std::move(*event));
        if (words) {
            break;
        }
    }
    run.cancel();
    // Adds what came after the cancel to what was read before it, so the checks below see the
    // whole run. The loop has already taken the earlier events out of the stream.
    std::ranges::move(drain(run.events), std::back_inserter(events));
    EXPECT_EQ(ending(events).status, AgentRunStatus::stopped());
    const auto usage = eventsOf<AgentEvent::Usage>(events);
    ASSERT_EQ(usage.size(), 1U);
    EXPECT_EQ(usage.front().total, tokens(30, 7));
}

TEST(AgentRunner, DroppingTheEventsStopsTheRun) {
    // The model is declared outside the inner scope, so it outlives the stream and its log can
    // still be read afterwards.
    ScriptedModel model(std::vector<std::vector<Step>>{{WaitForStop{}}});
    {
        auto events = runnerFor(model).run(profileWith(), "g");
        // Makes sure the model is inside its waiting step when the stream is dropped; otherwise
        // the run could end before the model had anything to stop.
        model.log()->waiting.acquire();
        // Leaving the scope drops the stream, which stops the run and joins its thread.
    }
    // No further waiting is needed here, because the run's thread was joined when the scope ended.
    EXPECT_TRUE(model.log()->stoppedWhileWaiting);
}

} // namespace agentRunnerTests
} // namespace
} // namespace zorva::agents
