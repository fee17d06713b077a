/*
 * Feeds an AgentRunSession hand-made run events and checks that its timeline, the audit trail and
 * the stored run tell the same story. The fixture keeps both ends of an event stream: begin()
 * gives the receiving end to the session and send() yields into the other. Events take effect in
 * the order sent but not at once, so a test ends a batch with an event whose effect shows in the
 * state, waits for it with waitFor(), and only then reads rows and store. The store is a new one
 * in memory for each test, and the run's record is in it before the session exists.
 */
#include "LibraryTestSupport.hpp"
#include "ZorvaAgents/AgentModel/AgentEvent.hpp"
#include "ZorvaAgents/AgentRunner/AgentRun.hpp"
#include "ZorvaAgents/Tests/AgentTestSupport.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Agents/AgentProfileExtras.hpp"
#include "ZorvaUI/Agents/AgentRunSession.hpp"
#include "ZorvaUI/Tests/TestRunner.hpp"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace agentRunSessionTests {

using agents::AgentEvent;
using agents::AgentRunStatus;
using agents::ApprovalDecision;
using persistence::AgentStepKind;
using persistence::AgentStepRecord;
using StoredStatus = persistence::AgentRunStatus;
using State = AgentToolActivity::State;

// The id must be that of the tool call it asks about, as with "c1" in the tests, for the answer to
// reach the right card. The warnings end up in the text of the approval's step.
agents::ApprovalRequest request(std::string id, std::vector<std::string> warnings = {}) {
    return agents::ApprovalRequest(std::move(id), core::UUID(), "web_fetch",
                                   agents::ToolRisk::sendsDataExternally, "Fetch example.org",
                                   core::JSONValue::object({{"url", "https://example.org"}}),
                                   std::string("example.org"), std::move(warnings));
}

// 0 stands for a new run, any other number for one taken up after that step. The run id is random
// and unrelated to `record.id`, under which the tests look up what was stored.
AgentEvent started(std::int64_t resumedAfterStep = 0) {
    return AgentEvent::runStarted(agents::AgentRunInfo{core::UUID::random(), "profile-1",
                                                       "Tester", "Goal", agents::testing::testModel,
                                                       {"calculator", "web_fetch"},
                                                       resumedAfterStep, core::now()});
}

AgentEvent toolCall(std::string id, std::string name) {
    return AgentEvent::toolRequested(agents::testing::call(std::move(id), std::move(name)));
}

// A session over an in-memory store and a run whose events the test sends.
class AgentRunSessionTest : public ::testing::Test {
protected:
    // In the initialiser the name in brackets is the parameter, not the member. The profile has to
    // come in here, because the stored record is made from it while the fixture is being built.
    explicit AgentRunSessionTest(agents::AgentProfile profile = agents::testing::profileWith())
        : profile(std::move(profile)) {}

    void make(std::optional<agents::AgentCheckpoint> checkpoint = std::nullopt) {
        session = std::make_unique<AgentRunSession>(profile, "Goal", record.id, store,
                                                    *testRunner(), std::move(checkpoint));
        // Gathers the row changes of all signals in one list, in order. The connection ends with
        // the session, which is a member, so the captured fixture outlives it.
        QObject::connect(session.get(), &AgentRunSession::changed,
                         [this](AgentRunSession::Changes, const std::vector<AgentItemChange> &m) {
                             moves.insert(moves.end(), m.begin(), m.end());
                         });
    }
    void begin(std::optional<agents::AgentCheckpoint> checkpoint = std::nullopt) {
        make(std::move(checkpoint));
        // The stream is moved into the run, so begin() can be called once per test. The two
        // counters stand in for the outside world: one counts requests to cancel the run, the
        // other calls of the finish action.
        session->begin(agents::AgentRun{core::UUID::random(), std::move(pair.stream),
                                        [this] { ++cancels; }},
                       [this](AgentRunSession &ended) {
                           // The finish action must be handed the very session that ended.
                           EXPECT_EQ(&ended, session.get());
                           ++finishes;
                       });
    }
    // Only puts the events in the stream and does not wait for the session to handle them; reading
    // the state right afterwards would be a race.
    void send(const std::vector<AgentEvent> &events) {
        for (const auto &event : events) {
            pair.continuation.yield(event);
        }
    }
    // Serves events until the session's state passes `test`.
    void waitFor(const std::function<bool(const AgentRunSessionState &)> &test) {
        // Asked first, because the state may already pass, and then no further signal need come to
        // end the loop.
        if (test(session->state())) {
            return;
        }
        QEventLoop loop;
        // Each change asks the test again. The lambda refers to locals of this function, so the
        // connection is cut below before they go away.
        const auto connection = QObject::connect(session.get(), &AgentRunSession::changed, &loop,
                                                 [&] {
                                                     if (test(session->state())) {
                                                         loop.quit();
                                                     }
                                                 });
        // Keeps a test from hanging when the awaited state never comes. With the loop as its
        // context, the timer does nothing once the loop is gone.
        QTimer::singleShot(std::chrono::seconds(30), &loop, &QEventLoop::quit);
        loop.exec();
        QObject::disconnect(connection);
        // The loop ends in the same way on success and on timeout; this tells the two apart. A
        // failure returns from waitFor() only, so the calling test goes on.
        ASSERT_TRUE(test(session->state()));
    }
    // Later events in the same stream are dropped.
    void finishWith(AgentRunStatus status, std::string text,
                    const std::vector<AgentEvent> &after = {}) {
        // `after` follows the finish in the same stream, which lets a test show that the session
        // takes no notice of it.
        send({AgentEvent::runFinished(std::move(status), std::move(text))});
        send(after);
        waitFor([](const auto &state) { return state.outcome.has_value(); });
    }
    std::vector<AgentStepRecord> steps() const { return persistence::agentSteps(*store, record.id); }
    // Reads the record afresh at each call. The fixture has stored it before any test body runs,
    // so the value is there to be dereferenced.
    persistence::AgentRunRecord stored() const { return *persistence::agentRun(*store, record.id); }
    const std::vector<AgentTimelineItem> &items() const { return session->state().items; }
    template <class Content>
    const Content &item(std::size_t index) const {
        // Both at() and std::get throw when the row is missing or of another kind, so a wrong
        // timeline ends the test with an error instead of undefined behaviour.
        return std::get<Content>(items().at(index).content);
    }

    // Members are built in the order declared, and `record` is made from `profile` and `store`;
    // these three must keep their order.
    agents::AgentProfile profile;
    std::shared_ptr<persistence::ZorvaStore> store = testing::memoryStore();
    persistence::AgentRunRecord record = persistence::startAgentRun(
        *store, storedProfileRecord(profile, core::now()), "Goal", core::now());
    core::AsyncStream<AgentEvent>::Pair pair = core::AsyncStream<AgentEvent>::makeStream();
    std::unique_ptr<AgentRunSession> session;
    std::vector<AgentItemChange> moves;
    // Atomic, so that the count holds whichever thread the cancel action is called on.
    std::atomic<int> cancels = 0;
    int finishes = 0;
};

// Cuts the steps down to kind and text, so one comparison checks number, order and wording of the
// whole trail.
std::vector<std::pair<AgentStepKind, std::string>> kindsAndTexts(
    const std::vector<AgentStepRecord> &steps) {
    std::vector<std::pair<AgentStepKind, std::string>> out;
    for (const auto &step : steps) {
        out.emplace_back(step.kind, step.text);
    }
    return out;
}

// One run's usual course: the timeline, the audit trail and the stored run agree, each turn's
// text is one step with that turn's usage, a call's step with its result follows its approval,
// and the finish removes the checkpoint.
TEST_F(AgentRunSessionTest, ARunsCourseBecomesTimelineTrailAndStoredStatus) {
    begin();
    agents::AgentCheckpoint checkpoint;
    checkpoint.runID = core::UUID::random();
    checkpoint.step = 1;
    // The text comes in two pieces that must end up as one row and one step. The approval request
    // is last, so once it shows, all before it has been handled.
    send({started(), AgentEvent::stepStarted(1), AgentEvent::modelTextDelta("Let me "),
          AgentEvent::modelTextDelta("look."),
          AgentEvent::usage(core::TokenUsage(10, 100), core::CostEstimate{}),
          toolCall("c1", "web_fetch"), AgentEvent::approvalRequested(request("c1", {"a", "b"}))});
    waitFor([](const auto &state) { return state.waitingForApproval; });
    EXPECT_EQ(stored().status, StoredStatus::awaitingApproval);
    // The rows so far are the step heading at 0, the text at 1 and the call at 2.
    EXPECT_EQ(item<AgentToolActivity>(2).state, State::awaitingApproval);

    send({AgentEvent::approvalResolved("c1", ApprovalDecision::allowOnce()),
          AgentEvent::toolStarted("c1", "web_fetch"),
          AgentEvent::toolFinished("c1", "web_fetch", "page", false,
                                   {{agents::InjectionFinding::Category::exfiltration, "x"},
                                    {agents::InjectionFinding::Category::requestsSecrets, "y"}}),
          AgentEvent::checkpointSaved(checkpoint), AgentEvent::modelTextDelta("Done."),
          AgentEvent::usage(core::TokenUsage(30, 250),
                            core::CostEstimate{0.5, core::CostEstimate::Basis::estimatedFromUsage, std::nullopt})});
    // The usage report is the last event of the batch, so 250 output tokens mean that the
    // approval, the result and the checkpoint have been handled too.
    waitFor([](const auto &state) { return state.usage.outputTokens == 250; });
    EXPECT_EQ(stored().status, StoredStatus::running);
    // The checkpoint is kept as bytes in the settings, under a key made from the stored run's id.
    // It is checked here, before the finish takes it away.
    const auto bytes = persistence::setting<std::vector<std::uint8_t>>(
        *store, AgentRunSession::checkpointKey(record.id));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(agents::AgentCheckpoint::decode(std::string(bytes->begin(), bytes->end())),
              checkpoint);

    // A further step and even a second finish are sent behind the first. The outcome, the counts
    // and the trail checked below must all come from the first one.
    finishWith(AgentRunStatus::completed(), "Done.",
               {AgentEvent::stepStarted(9), AgentEvent::runFinished(AgentRunStatus::stopped(), "")});
    // Closing the stream after a proper finish must not count as another ending.
    pair.continuation.finish();
    EXPECT_EQ(finishes, 1);
    // The last text is the final answer, so its row goes; the first turn's stays.
    ASSERT_EQ(items().size(), 3U);
    EXPECT_EQ(items()[0].id, 1);
    EXPECT_EQ(item<AgentTimelineItem::Text>(1).text, "Let me look.");
    const auto &card = item<AgentToolActivity>(2);
    EXPECT_EQ(card.state, State::finished);
    EXPECT_EQ(card.approval, ApprovalDecision::allowOnce());
    EXPECT_EQ(card.flagged.size(), 2U);
    // The 3 is a position and not an id: heading, text and card stand at 0 to 2, and "Done." stood
    // at 3 until the finish took it out.
    EXPECT_EQ(moves.back(), (AgentItemChange{AgentItemChange::Kind::removed, 3}));
    EXPECT_EQ(session->state().finalText, "Done.");
    EXPECT_EQ(session->state().toolCalls, 1);

    const auto trail = steps();
    EXPECT_EQ(kindsAndTexts(trail),
              (std::vector<std::pair<AgentStepKind, std::string>>{
                  {AgentStepKind::note, "Step 1"},
                  {AgentStepKind::modelMessage, "Let me look."},
                  {AgentStepKind::approvalRequest, "Fetch example.org\nWarnings: a b"},
                  {AgentStepKind::approvalDecision, "Allowed once"},
                  {AgentStepKind::toolCall, ""},
                  {AgentStepKind::modelMessage, "Done."},
                  {AgentStepKind::final, "Completed"}}));
    // Usage reports are running totals, while a step holds its own turn only: 100 for the first
    // turn, then 250 - 100 = 150 for the second.
    EXPECT_EQ(trail[1].usage->outputTokens, 100);
    EXPECT_EQ(trail[5].usage->outputTokens, 150);
    // The answer is written back into the request's own step, with its end time, besides the
    // separate decision step that follows.
    EXPECT_EQ(trail[2].approval, persistence::ApprovalDecision::approved);
    EXPECT_TRUE(trail[2].finishedAt);
    EXPECT_EQ(trail[4].toolName, "web_fetch");
    // The step of a call has an empty text; its result is a JSON object with the text, the error
    // flag and the list of findings.
    const auto result = *trail[4].output();
    EXPECT_EQ(*result["text"], core::JSONValue("page"));
    EXPECT_EQ(*result["isError"], core::JSONValue(false));
    EXPECT_EQ(result["flagged"]->arrayValue()->size(), 2U);
    // The last step carries the cost of the whole run, as last reported.
    EXPECT_EQ(trail[6].costUSD, 0.5);
    EXPECT_EQ(stored().status, StoredStatus::completed);
    EXPECT_EQ(stored().result, "Done.");
    EXPECT_EQ(persistence::setting<std::vector<std::uint8_t>>(
                  *store, AgentRunSession::checkpointKey(record.id)),
              std::nullopt);

    // Dropping the session joins its pump: the events after the finish changed nothing.
    session.reset();
    // The same number as before the reset, so neither the late events nor the end of the session
    // added a step.
    EXPECT_EQ(steps().size(), trail.size());
    EXPECT_EQ(finishes, 1);
}

// A resumed session shows the checkpoint's counters at once, its first row is the resume
// notice, and the plan the run repeats first is not shown again.
TEST_F(AgentRunSessionTest, AResumedSessionStartsFromItsCheckpoint) {
    agents::AgentCheckpoint checkpoint;
    checkpoint.step = 3;
    checkpoint.toolCalls = 2;
    checkpoint.usage = core::TokenUsage(40, 20);
    checkpoint.elapsed = 12;
    checkpoint.plan = agents::AgentPlan{{{1, "Search", agents::AgentPlan::Status::done}}};
    // Passed as a copy, since the plan and the numbers are compared with the original further
    // down.
    begin(checkpoint);
    EXPECT_TRUE(session->isResumed());
    EXPECT_EQ(session->state().step, 3);
    EXPECT_EQ(session->state().toolCalls, 2);
    EXPECT_TRUE(session->state().hasUsageReport);
    EXPECT_TRUE(session->state().cost);
    EXPECT_EQ(session->state().plan, checkpoint.plan);
    // The clock goes on from the checkpoint's 12 seconds instead of starting again at 0.
    EXPECT_GE(session->elapsed(), 12);

    agents::AgentPlan changed = *checkpoint.plan;
    changed.steps.push_back({2, "Write", agents::AgentPlan::Status::pending});
    // The first plan equals the checkpoint's and must leave no row and no step; the second has a
    // new step and gets both. That makes two rows, the notice and the plan, and three steps with
    // the usage.
    send({started(3), AgentEvent::planUpdated(*checkpoint.plan), AgentEvent::planUpdated(changed),
          AgentEvent::usage(core::TokenUsage(50, 25), core::CostEstimate{})});
    waitFor([](const auto &state) { return state.usage.outputTokens == 25; });
    ASSERT_EQ(items().size(), 2U);
    EXPECT_EQ(item<AgentTimelineItem::Notice>(0).text,
              "Resumed after step 3. The earlier activity is in this run's audit trail. Files "
              "shared before the app closed must be shared again.");
    EXPECT_EQ(item<agents::AgentPlan>(1), changed);
    const auto trail = steps();
    ASSERT_EQ(trail.size(), 3U);
    // The trail keeps only the first sentence; the advice about shared files is for the timeline.
    EXPECT_EQ(trail[0].text, "Resumed after step 3.");
    EXPECT_EQ(trail[1].text, "1. [Done] Search\n2. [To do] Write");
    // The usage since the checkpoint's.
    EXPECT_EQ(trail[2].usage->inputTokens, 10);
    EXPECT_EQ(trail[2].usage->outputTokens, 5);
}

class AgentRunSessionPlanningTest : public AgentRunSessionTest {
protected:
    // Static, because it is called to make the argument of the base constructor, when no object
    // exists yet.
    static agents::AgentProfile planning() {
        auto p = agents::testing::profileWith();
        p.planningEnabled = true;
        p.delegation.enabled = true;
        return p;
    }
    AgentRunSessionPlanningTest()
        : AgentRunSessionTest(planning()) {}
};

// Plan and delegation calls get no card; a failure of either shows as a problem line and an
// error step of its tool; sub-agents' events update their own card under their own label.
TEST_F(AgentRunSessionPlanningTest, PlanAndDelegateCallsAndSubAgents) {
    begin();
    // Wraps an event as one coming from the sub-agent with this id; wrapped twice, it comes from a
    // sub-agent of a sub-agent.
    const auto inner = [](std::string id, AgentEvent event) {
        return AgentEvent::delegateEvent(std::move(id), std::move(event));
    };
    send({toolCall("p1", "update_plan"), toolCall("d1", "delegate"),
          AgentEvent::toolFinished("p1", "update_plan", "bad plan", true, {}),
          AgentEvent::toolFinished("d1", "delegate", "no sub-agents today", true, {}),
          AgentEvent::delegateStarted("s1", agents::DelegateRole::research, "Find it"),
          inner("s1", AgentEvent::stepStarted(2)), inner("s1", toolCall("t1", "calculator")),
          inner("s1", toolCall("t2", "calculator")),
          inner("s1", AgentEvent::toolFinished("t2", "calculator", "4", true, {})),
          inner("s1", AgentEvent::approvalRequested(request("r1"))),
          inner("s1", AgentEvent::approvalResolved("r1", ApprovalDecision::deny())),
          // A nested sub-agent is handled under its own id, which has no card.
          inner("s1", inner("s2", toolCall("t3", "calculator"))),
          AgentEvent::usage(core::TokenUsage(1, 1), core::CostEstimate{})});
    waitFor([](const auto &state) { return state.hasUsageReport; });

    // The delegation call and the three sub-agent calls count while the run goes on; the plan
    // call does not. Only the sub-agent call that was answered is stored.
    EXPECT_EQ(session->state().toolCalls, 4);
    // The delegation call and t2, which are the two toolCall steps in the trail below. t1 and t3
    // never got an answer.
    EXPECT_EQ(stored().toolCallCount, 2);
    ASSERT_EQ(items().size(), 3U);
    EXPECT_EQ(item<AgentTimelineItem::Problem>(0).text, "The plan could not be recorded: bad plan");
    EXPECT_EQ(item<AgentTimelineItem::Problem>(1).text, "no sub-agents today");
    const auto &card = item<AgentDelegateActivity>(2);
    EXPECT_EQ(card.step, 2);
    // Both calls have the same name and only t2 was answered, so the result must be matched by
    // call id. t3 is absent because it came under "s2".
    EXPECT_EQ(card.tools, (std::vector<AgentDelegateActivity::Tool>{{"calculator", std::nullopt},
                                                                     {"calculator", true}}));
    // The denial ends the wait just as a permission would.
    EXPECT_FALSE(card.waitingForApproval);

    const auto trail = steps();
    // The first entry is the delegation call, written when it was requested and so ahead of both
    // failures. The last is the turn itself: it had no text, but its usage still needs a step to
    // stand in.
    std::vector<std::pair<AgentStepKind, std::string>> expected{
        {AgentStepKind::toolCall, ""},
        {AgentStepKind::error, "bad plan"},
        {AgentStepKind::error, "no sub-agents today"},
        {AgentStepKind::note, "Research sub-agent started: Find it"},
        {AgentStepKind::toolCall, "Research sub-agent"},
        {AgentStepKind::approvalRequest, "Research sub-agent: Fetch example.org"},
        {AgentStepKind::approvalDecision, "Research sub-agent: Denied"},
        {AgentStepKind::modelMessage, ""}};
    EXPECT_EQ(kindsAndTexts(trail), expected);
    EXPECT_EQ(trail[1].toolName, "update_plan");
    EXPECT_EQ(trail[2].toolName, "delegate");
    EXPECT_TRUE(trail[4].finishedAt);
    EXPECT_EQ(*(*trail[4].output())["text"], core::JSONValue("4"));
    EXPECT_EQ(trail[5].approval, persistence::ApprovalDecision::denied);
    // Two failed calls and a denied approval are part of a run's course and do not end it.
    EXPECT_EQ(stored().status, StoredStatus::running);
}

// A stream that ends without a finish, and a stop: open cards are interrupted, a running
// sub-agent stopped, and the stored run says how it ended.
TEST_F(AgentRunSessionTest, AStreamEndingWithoutAFinishFailsTheRun) {
    begin();
    send({toolCall("c1", "calculator"), AgentEvent::modelTextDelta("Half an answer")});
    // Closes the stream with no runFinished sent, as when a run breaks off.
    pair.continuation.finish();
    waitFor([](const auto &state) { return state.outcome.has_value(); });
    EXPECT_EQ(session->state().outcome,
              AgentRunStatus::failed("The run ended without a final status."));
    // The text streamed so far is kept as the result, in the state and in the store, though the
    // run failed.
    EXPECT_EQ(session->state().finalText, "Half an answer");
    EXPECT_EQ(item<AgentToolActivity>(0).state, State::interrupted);
    EXPECT_EQ(steps().back().kind, AgentStepKind::error);
    EXPECT_EQ(steps().back().text, "Failed: The run ended without a final status.");
    EXPECT_EQ(stored().status, StoredStatus::failed);
    EXPECT_EQ(stored().error, "Failed: The run ended without a final status.");
    EXPECT_EQ(stored().result, "Half an answer");
}

TEST_F(AgentRunSessionTest, AStoppedRunIsStoredCancelled) {
    begin();
    send({toolCall("c1", "calculator"),
          AgentEvent::delegateStarted("s1", agents::DelegateRole::coding, "Code")});
    // Both cards must be there before the stop, or the checks for interrupted work below would
    // have nothing to look at.
    waitFor([](const auto &state) { return state.items.size() == 2; });
    session->stop();
    session->stop();
    EXPECT_TRUE(session->state().stopRequested);
    // While the run has no outcome each stop() is passed on, so asking twice is allowed and
    // cancels twice.
    EXPECT_EQ(cancels, 2);
    finishWith(AgentRunStatus::stopped(), "");
    EXPECT_EQ(item<AgentToolActivity>(0).state, State::interrupted);
    // A sub-agent still at work takes over a status of its own, where an open tool call becomes
    // interrupted.
    EXPECT_EQ(item<AgentDelegateActivity>(1).status, AgentRunStatus::stopped());
    EXPECT_EQ(steps().back().kind, AgentStepKind::note);
    EXPECT_EQ(steps().back().text, "Stopped");
    EXPECT_EQ(stored().status, StoredStatus::cancelled);
    // Being stopped is not a failure, so the record has no error text.
    EXPECT_EQ(stored().error, std::nullopt);
    session->stop();
    // Still 2: once the outcome is set, stop() no longer reaches the run.
    EXPECT_EQ(cancels, 2);
}

// A call is stored once it is made or answered: one that starts, one refused without starting,
// and one whose approval still waits when the run stops, which the live count holds until the
// end and which leaves only its unanswered approval in the trail.
TEST_F(AgentRunSessionTest, OnlyCallsMadeOrAnsweredAreCountedAndWritten) {
    begin();
    // c1 is started and answered, c2 is answered without ever starting, and c3 is left waiting for
    // its approval.
    send({toolCall("c1", "calculator"), AgentEvent::toolStarted("c1", "calculator"),
          AgentEvent::toolFinished("c1", "calculator", "4", false, {}), toolCall("c2", "web_fetch"),
          AgentEvent::toolFinished("c2", "web_fetch", "Not allowed.", true, {}),
          toolCall("c3", "web_fetch"), AgentEvent::approvalRequested(request("c3"))});
    waitFor([](const auto &state) { return state.waitingForApproval; });
    // The live count takes each call when it is requested, so c3 is in it; the stored count has
    // only c1 and c2. When the run ends, the live count drops to the stored one.
    EXPECT_EQ(session->state().toolCalls, 3);
    EXPECT_EQ(stored().toolCallCount, 2);
    session->stop();
    finishWith(AgentRunStatus::stopped(), "");
    EXPECT_EQ(session->state().toolCalls, 2);
    EXPECT_EQ(stored().toolCallCount, 2);
    const auto trail = steps();
    EXPECT_EQ(kindsAndTexts(trail), (std::vector<std::pair<AgentStepKind, std::string>>{
                                        {AgentStepKind::toolCall, ""},
                                        {AgentStepKind::toolCall, ""},
                                        {AgentStepKind::approvalRequest, "Fetch example.org"},
                                        {AgentStepKind::note, "Stopped"}}));
    EXPECT_EQ(*(*trail[0].output())["text"], core::JSONValue("4"));
    EXPECT_EQ(*(*trail[1].output())["isError"], core::JSONValue(true));
    EXPECT_TRUE(trail[1].finishedAt);
    // No answer is made up for c3: its request stays open in the trail and no toolCall step is
    // written for it.
    EXPECT_EQ(trail[2].approval, std::nullopt);
    EXPECT_EQ(item<AgentToolActivity>(2).state, State::interrupted);
}

// Each kind of write refused in the store file: the message reaches `auditError`, the run goes
// on to its end and its finish action, and a refused checkpoint leaves the one before it.
struct RefusedWrite {
    const char *name;
    // The middle of a CREATE TRIGGER statement: when it fires, on what kind of write, and on which
    // table.
    const char *trigger;
};

// GoogleTest finds this by its name and the argument's namespace, and so prints the case's name
// instead of the bytes of the struct.
void PrintTo(const RefusedWrite &c, std::ostream *os) {
    *os << c.name;
}

class AgentRunSessionRefusedWrite : public AgentRunSessionTest,
                                    public ::testing::WithParamInterface<RefusedWrite> {};

TEST_P(AgentRunSessionRefusedWrite, TheRunGoesOnToItsEnd) {
    begin();
    agents::AgentCheckpoint first;
    // Stored while writes still work, so that the trigger made next is the first thing to stand in
    // the way.
    first.step = 1;
    // The step after it shows once the checkpoint is stored.
    send({AgentEvent::checkpointSaved(first), AgentEvent::stepStarted(1)});
    waitFor([](const auto &state) { return state.step == 1; });
    store->write([](persistence::Database &db) {
        // For the first case this reads "CREATE TRIGGER refused BEFORE INSERT ON agentStep BEGIN
        // SELECT RAISE(ABORT, 'refused here'); END". In SQLite, ABORT undoes the statement that
        // fired the trigger and reports the given text as the error.
        db.execute(std::string("CREATE TRIGGER refused ") + GetParam().trigger +
                   " BEGIN SELECT RAISE(ABORT, 'refused here'); END");
    });
    agents::AgentCheckpoint second = first;
    second.step = 2;
    // One batch that touches each table named in the cases: steps, the run's status through the
    // approval, the checkpoint and the usage. Each case thus meets its refusal without events of
    // its own.
    send({AgentEvent::stepStarted(2), toolCall("c1", "web_fetch"),
          AgentEvent::approvalRequested(request("c1")),
          AgentEvent::approvalResolved("c1", ApprovalDecision::allowOnce()),
          AgentEvent::checkpointSaved(second),
          AgentEvent::usage(core::TokenUsage(5, 5), core::CostEstimate{})});
    waitFor([](const auto &state) { return state.hasUsageReport; });
    finishWith(AgentRunStatus::completed(), "Done.");
    ASSERT_TRUE(session->state().auditError);
    EXPECT_TRUE(session->state().auditError->starts_with(AgentRunSession::auditErrorPrefix));
    // The text given in the trigger must come through, so that the message tells the real cause
    // and not just that something failed.
    EXPECT_NE(session->state().auditError->find("refused here"), std::string::npos);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(session->state().step, 2);
    // The state follows the events even where their write was refused. The card is at 2, behind
    // the headings of steps 1 and 2.
    EXPECT_EQ(item<AgentToolActivity>(2).approval, ApprovalDecision::allowOnce());
}

// The names become part of the test names, so each must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Writes, AgentRunSessionRefusedWrite,
    ::testing::Values(RefusedWrite{"steps", "BEFORE INSERT ON agentStep"},
                      RefusedWrite{"status", "BEFORE UPDATE OF status ON agentRun"},
                      RefusedWrite{"checkpoint", "BEFORE INSERT ON setting"},
                      RefusedWrite{"usage", "BEFORE INSERT ON usage"}),
    [](const ::testing::TestParamInfo<RefusedWrite> &c) { return std::string(c.param.name); });

TEST_F(AgentRunSessionTest, ARefusedCheckpointLeavesTheOneBeforeIt) {
    begin();
    agents::AgentCheckpoint first;
    first.step = 1;
    agents::AgentCheckpoint second = first;
    second.step = 2;
    // Hides the fixture's stored() within this test and reads the checkpoint's bytes instead of
    // the run's record.
    const auto stored = [&] {
        return persistence::setting<std::vector<std::uint8_t>>(
            *store, AgentRunSession::checkpointKey(record.id));
    };
    send({AgentEvent::checkpointSaved(first), AgentEvent::stepStarted(1)});
    waitFor([](const auto &state) { return state.step == 1; });
    // Without a first checkpoint in the store, the last check could not show that it had been
    // kept.
    ASSERT_TRUE(stored());
    store->write([](persistence::Database &db) {
        // The key has a row by now, so saving the second checkpoint updates that row; the trigger
        // is therefore on UPDATE, where the case above has INSERT.
        db.execute("CREATE TRIGGER refused BEFORE UPDATE ON setting "
                   "BEGIN SELECT RAISE(ABORT, 'refused here'); END");
    });
    send({AgentEvent::checkpointSaved(second)});
    // The error is the sign that the second write has been tried and refused; reading earlier
    // would prove nothing.
    waitFor([](const auto &state) { return state.auditError.has_value(); });
    const auto bytes = stored();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(agents::AgentCheckpoint::decode(std::string(bytes->begin(), bytes->end())).step, 1);
}

// A session let go while its run lives stops the run and writes nothing more.
TEST_F(AgentRunSessionTest, ASessionLetGoWritesNothingMore) {
    begin();
    send({AgentEvent::stepStarted(1)});
    waitFor([](const auto &state) { return state.step == 1; });
    session.reset();
    // yield() reports that nobody takes events from the stream any longer, so the session has let
    // go of its end.
    EXPECT_FALSE(pair.continuation.yield(AgentEvent::stepStarted(2)));
    EXPECT_EQ(steps().size(), 1U);
    // Letting a session go is not an ending: the record keeps the status it had, and no final step
    // is added.
    EXPECT_EQ(stored().status, StoredStatus::running);
}

TEST(AgentRunSessionText, PlanTextAndUsageDifference) {
    using Status = agents::AgentPlan::Status;
    // An empty plan gives an empty text, not a line break or a heading.
    EXPECT_EQ(AgentRunSession::planText(agents::AgentPlan{}), "");
    EXPECT_EQ(AgentRunSession::planText(agents::AgentPlan{{{1, "A", Status::pending},
                                                           {2, "B", Status::inProgress},
                                                           {3, "C", Status::done},
                                                           {4, "D", Status::skipped},
                                                           {5, "E", Status::failed}}}),
              "1. [To do] A\n2. [In progress] B\n3. [Done] C\n4. [Skipped] D\n5. [Failed] E");
    // The older report; the arguments are input, output, cached input, cache write and reasoning
    // tokens, then the cost. The pairs cover a value that fell, one missing on either side, and
    // one that rose.
    const core::TokenUsage older(150, std::nullopt, 5, std::nullopt, 2, 0.5);
    const core::TokenUsage newer(100, 120, std::nullopt, 3, 7, 0.25);
    const core::TokenUsage between = AgentRunSession::difference(newer, older);
    // 100 - 150 would be negative, so the result is held at 0; the cost, down from 0.5 to 0.25, is
    // treated alike.
    EXPECT_EQ(between.inputTokens, 0);
    EXPECT_EQ(between.outputTokens, 120);
    // Missing in the newer report, so the difference is unknown and not 0. Where only the older
    // one lacks a value, the newer counts in full, as with 120 and 3.
    EXPECT_EQ(between.cachedInputTokens, std::nullopt);
    EXPECT_EQ(between.cacheWriteTokens, 3);
    EXPECT_EQ(between.reasoningTokens, 5);
    EXPECT_EQ(between.reportedCostUSD, 0.0);
}

} // namespace agentRunSessionTests
} // namespace
} // namespace zorva::ui
