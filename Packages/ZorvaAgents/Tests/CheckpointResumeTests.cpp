/*
 * Checks that a run can be picked up from a saved checkpoint without repeating work or forgetting
 * what it has used. The typical path plays a scripted model through a first run, collects the
 * checkpoints from its events, sends one through its encoded form and starts a second run from it.
 * The order of events, the final status and the requests the second model received then show what
 * was carried over. Other tests build a checkpoint by hand, or work on a session directly, to
 * reach states that are awkward to produce with a full run.
 */
#include "AgentTestSupport.hpp"
#include "ZorvaAgents/Injection/UntrustedEnvelope.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorva::agents {
namespace {
namespace checkpointResumeTests {

using namespace testing;

// Given as the result of the call the checkpoint names as in flight; its effect is unknown, so the
// model is told to check first.
const std::string whileRunning =
    "The app was closed while this call was running. It may already have taken effect, so it was "
    "not run again. Check the result before deciding whether to repeat it.";
// Given to the calls queued after the one in flight, which certainly did not run and may be
// repeated.
const std::string beforeStart =
    "The app was closed before this call started. It was not run. Call it again if it is still "
    "needed.";

// Keeps the order of the events, so index 0 is the earliest checkpoint of the run.
std::vector<AgentCheckpoint> checkpoints(const std::vector<AgentEvent> &events) {
    std::vector<AgentCheckpoint> out;
    for (const auto &saved : eventsOf<AgentEvent::CheckpointSaved>(events)) {
        out.push_back(saved.checkpoint);
    }
    return out;
}

// Through the document, as the application keeps it.
AgentCheckpoint stored(const AgentCheckpoint &checkpoint) {
    // Encoding and decoding makes a field lost in the stored form show up as a wrong resume.
    return AgentCheckpoint::decode(checkpoint.encoded());
}

// A run of the test profile saved right after it started.
AgentCheckpoint goalOnly() {
    AgentCheckpoint checkpoint;
    checkpoint.runID = core::UUID::random();
    // Must equal the ID of the test profile, because grants in a checkpoint are kept only when the
    // two match.
    checkpoint.profileID = "profile-1";
    checkpoint.goal = "g";
    // The conversation opens with the goal as a user message, so both carry the same text.
    checkpoint.messages = {core::PromptMessage::user("g")};
    return checkpoint;
}

TEST(CheckpointResume, ACallThatWasRunningIsAnsweredAsPossiblyDoneAndLaterOnesAsNotRun) {
    auto c1 = echoTool("lookup", ToolRisk::safe, "c1 result");
    auto c2 = echoTool("send", ToolRisk::safe, "sent");
    // The first checkpoint is taken with this call in flight: c1 already has its result, c2 may
    // have acted, and c3 has not begun.
    c2->idempotent = false;
    auto c3 = echoTool("note", ToolRisk::safe);
    const auto profile = profileWith({"lookup", "send", "note"});
    ScriptedModel first(std::vector<Turn>{
        calling({call("c1", "lookup"), call("c2", "send"), call("c3", "note")}), answer("ok")});
    const auto firstEvents =
        drain(runnerFor(first, {c1, c2, c3}).start(profile, "the goal").events);
    const auto saved = checkpoints(firstEvents);
    // Asserted rather than expected, because the next line indexes the list.
    ASSERT_GE(saved.size(), 1u);
    const auto inFlight = stored(saved[0]);
    ASSERT_EQ(inFlight.inFlightCallID, "c2");
    ASSERT_EQ(inFlight.messages.size(), 3u); // goal, the answer, c1's result

    ScriptedModel second(std::vector<Turn>{answer("resumed")});
    // The goal passed here must lose to the one in the checkpoint, which the RunStarted event
    // shows below. The run also keeps its old ID.
    auto run =
        runnerFor(second, {c1, c2, c3}).start(profile, "ignored", {}, std::nullopt, inFlight);
    EXPECT_EQ(run.id, inFlight.runID);
    const auto events = drain(run.events);
    // Both open calls are answered before the next step starts, so the model never sees a call
    // without a result. Their toolFinished events come without the tools being run.
    EXPECT_EQ(kinds(events), (std::vector<std::string>{"runStarted", "toolFinished", "toolFinished",
                                                       "stepStarted", "modelTextDelta", "usage",
                                                       "checkpointSaved", "runFinished"}));
    EXPECT_EQ(events[0].as<AgentEvent::RunStarted>()->info.resumedAfterStep, 1);
    EXPECT_EQ(events[0].as<AgentEvent::RunStarted>()->info.goal, "the goal");
    const auto closed = eventsOf<AgentEvent::ToolFinished>(events);
    EXPECT_EQ(closed[0].callID, "c2");
    EXPECT_EQ(closed[0].output, whileRunning);
    EXPECT_EQ(closed[1].callID, "c3");
    EXPECT_EQ(closed[1].output, beforeStart);
    // Numbering goes on from the checkpoint: resumed after step 1, the next is 2.
    EXPECT_EQ(eventsOf<AgentEvent::StepStarted>(events)[0].step, 2);
    EXPECT_EQ(c2->runs, 1); // never run again

    const auto request = second.requests().at(0);
    // The goal, the model's answer with the calls, c1's result, and the two results added on
    // resuming.
    ASSERT_EQ(request.messages.size(), 5u);
    // The added result is wrapped like other tool output, under the ID of the resumed run, and
    // index 3 belongs to c2.
    EXPECT_EQ(request.messages[3].text,
              UntrustedEnvelope(inFlight.runID).wrap(whileRunning, "send", true, {}));
    EXPECT_TRUE(request.messages[4].toolIsError);
    // Derived from the run ID, so the key stays the same across a resume.
    EXPECT_EQ(request.sessionKey, "agent-" + inFlight.runID.uuidString());
}

TEST(CheckpointResume, ACompletedRunFinishesAtOnceWithItsAnswer) {
    ScriptedModel first(std::vector<Turn>{answer("All done.")});
    const auto saved = checkpoints(drain(runnerFor(first).start(profileWith(), "g").events));
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_TRUE(saved[0].isComplete);

    // This script has no turns: the final text must come from the checkpoint, not from a new
    // answer.
    ScriptedModel second(std::vector<std::vector<Step>>{});
    const auto events = drain(
        runnerFor(second).start(profileWith(), "g", {}, std::nullopt, stored(saved[0])).events);
    EXPECT_EQ(kinds(events), (std::vector<std::string>{"runStarted", "runFinished"}));
    EXPECT_EQ(ending(events).status, AgentRunStatus::completed());
    EXPECT_EQ(ending(events).finalText, "All done.");
}

TEST(CheckpointResume, AStepEndCheckpointClosesNothingAndItsStepCountStillCounts) {
    auto echo = echoTool("echo");
    ScriptedModel first(std::vector<Turn>{calling({call("c1", "echo")}), answer("ok")});
    const auto saved =
        checkpoints(drain(runnerFor(first, {echo}).start(profileWith({"echo"}), "g").events));
    // One checkpoint at the end of step 1, after the tool result, and one when the run completes.
    ASSERT_EQ(saved.size(), 2u);
    const auto stepEnd = stored(saved[0]);
    // With no call in flight there is nothing to close on resuming, so no toolFinished event
    // follows runStarted.
    EXPECT_EQ(stepEnd.inFlightCallID, std::nullopt);
    EXPECT_EQ(stepEnd.step, 1);

    // A profile whose step limit the checkpoint already reached ends before any turn.
    ScriptedModel none(std::vector<std::vector<Step>>{});
    const auto events =
        drain(runnerFor(none, {echo})
                  .start(profileWith({"echo"}, AgentBudgets(1)), "g", {}, std::nullopt, stepEnd)
                  .events);
    EXPECT_EQ(kinds(events), (std::vector<std::string>{"runStarted", "runFinished"}));
    EXPECT_EQ(ending(events).status, AgentRunStatus::budgetExceeded(BudgetKind::steps));
    EXPECT_EQ(ending(events).finalText, "");
}

TEST(CheckpointResume, GrantsComeBackOnlyForTheSameProfileAndOnlyForAllowedTools) {
    auto checkpoint = goalOnly();
    checkpoint.grants.grant("echo", std::nullopt);
    // The profile below does not list this tool, so its grant must be dropped on resuming although
    // the profile ID matches.
    checkpoint.grants.grant("gone", std::nullopt);
    checkpoint.plan = AgentPlan{{AgentPlan::Step{1, "Look", AgentPlan::Status::done}}};

    auto profile = profileWith({"echo", "web_fetch"});
    // Hosts are trimmed and lower-cased: the first becomes docs.example.org, and the blank one
    // adds no grant.
    profile.preApprovedWebHosts = {" Docs.Example.org\t", "  "};
    const ScriptedModel model(std::vector<std::vector<Step>>{});
    const auto runner = runnerFor(model);

    const auto same = AgentSession::resumed(runner, profile, checkpoint, std::nullopt,
                                            std::make_shared<RunControl>(), nullptr);
    EXPECT_EQ(same.grants.forRun, (std::set<std::string>{"echo", "web_fetch|docs.example.org"}));
    EXPECT_EQ(same.plan, checkpoint.plan);
    EXPECT_TRUE(same.warned.empty());

    // Under another profile ID the checkpoint's grant for echo is lost. The web host stays,
    // because it comes from the profile itself.
    checkpoint.profileID = "another-agent";
    const auto other = AgentSession::resumed(runner, profile, checkpoint, std::nullopt,
                                             std::make_shared<RunControl>(), nullptr);
    EXPECT_EQ(other.grants.forRun, (std::set<std::string>{"web_fetch|docs.example.org"}));
}

TEST(CheckpointResume, BudgetWarningsMayComeAgainAfterResuming) {
    auto echo = echoTool("echo");
    const auto profile = profileWith({"echo"}, AgentBudgets(3));
    // Two tool steps and a closing answer use exactly the three steps allowed.
    ScriptedModel first(std::vector<Turn>{
        calling({call("a", "echo", JSONValue::object({{"n", 1}}))}),
        calling({call("b", "echo", JSONValue::object({{"n", 2}}))}), answer("done")});
    const auto firstEvents = drain(runnerFor(first, {echo}).start(profile, "g").events);
    EXPECT_EQ(eventsOf<AgentEvent::BudgetWarned>(firstEvents).size(), 1u); // at step 3 of 3
    const auto saved = checkpoints(firstEvents);
    ASSERT_GE(saved.size(), 2u);

    ScriptedModel second(std::vector<Turn>{answer("done")});
    // The second checkpoint was taken after step 2, so the resumed run takes step 3 and warns
    // again: which warnings were given is not remembered.
    const auto events = drain(
        runnerFor(second, {echo}).start(profile, "g", {}, std::nullopt, stored(saved[1])).events);
    const auto warned = eventsOf<AgentEvent::BudgetWarned>(events);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].warning.message, "3 of 3 steps used.");
}

TEST(CheckpointResume, TheWallClockLimitCoversTheTimeOfEarlierStarts) {
    auto checkpoint = goalOnly();
    // Uses up the whole wall-clock allowance of the test profile before the resumed run begins.
    checkpoint.elapsed = 600;
    // This turn would wait until it is stopped, so the run can only end through its time limit.
    ScriptedModel model(std::vector<std::vector<Step>>{{core::testing::WaitForStop{}}});
    const auto events =
        drain(runnerFor(model).start(profileWith(), "g", {}, std::nullopt, checkpoint).events);
    EXPECT_EQ(ending(events).status, AgentRunStatus::budgetExceeded(BudgetKind::wallClock));
}

// The deadline of a run whose time is used up must not race its first step: repeated, a run
// that sometimes reached the model shows.
TEST(CheckpointResume, ARunResumedPastItsTimeLimitNeverStartsAStep) {
    auto checkpoint = goalOnly();
    checkpoint.elapsed = 600;
    for (int i = 0; i < 100; ++i) {
        // A new model for each pass, so the requests checked below belong to that pass alone.
        ScriptedModel model(std::vector<Turn>{answer("done")});
        const auto events =
            drain(runnerFor(model).start(profileWith(), "g", {}, std::nullopt, checkpoint).events);
        ASSERT_TRUE(eventsOf<AgentEvent::StepStarted>(events).empty()) << "run " << i;
        ASSERT_EQ(ending(events).status, AgentRunStatus::budgetExceeded(BudgetKind::wallClock))
            << "run " << i;
        ASSERT_TRUE(model.requests().empty()) << "run " << i;
    }
}

TEST(CheckpointResume, ASubAgentSessionSavesNothing) {
    // Declared before the session, which is handed a pointer to it and must not outlive it.
    std::vector<AgentEvent> events;
    auto session = sessionFor(profileWith(), &events);
    // Any checkpoint would add an event; at depth 1 the list has to stay empty, while the same
    // session at depth 0 saves.
    session.depth = 1;
    session.saveCheckpoint(false, std::nullopt);
    EXPECT_TRUE(events.empty());
    session.depth = 0;
    session.saveCheckpoint(true, "c1");
    ASSERT_EQ(events.size(), 1u);
    const auto &checkpoint = events[0].as<AgentEvent::CheckpointSaved>()->checkpoint;
    EXPECT_EQ(checkpoint.inFlightCallID, "c1");
    EXPECT_EQ(checkpoint.goal, "the goal");
    EXPECT_EQ(checkpoint.profileID, "profile-1");
}

} // namespace checkpointResumeTests
} // namespace
} // namespace zorva::agents
