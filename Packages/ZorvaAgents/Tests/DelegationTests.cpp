/*
 * Exercises delegation, where one tool call from a parent agent starts several sub-agents and
 * their reports come back as that call's result. Most tests script the model's replies per
 * session, start a run, drain its event stream and then check events, checkpoints and recorded
 * requests. Sub-agent ids join the call id and the one-based task position, such as "d1#2", and
 * the same text ends the session key that selects a script. The parsing and refusal tests skip the
 * model and call the tool or a prepared session directly.
 */
#include "AgentTestSupport.hpp"
#include "ZorvaAgents/Delegation/DelegateTool.hpp"
#include "ZorvaAgents/Injection/UntrustedEnvelope.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace zorva::agents {
namespace {
namespace delegationTests {

using namespace testing;

JSONValue tasks(std::initializer_list<JSONValue> list) {
    return JSONValue::object({{"tasks", JSONValue::array(list)}});
}
JSONValue task(const char *role, const char *text) {
    return JSONValue::object({{"role", role}, {"task", text}});
}

// The third policy argument is how many sub-agents may run at once, two here. The test that needs
// three in parallel builds its own policy.
AgentProfile delegating(std::vector<std::string> tools, AgentBudgets budgets = AgentBudgets()) {
    auto profile = profileWith(std::move(tools), std::move(budgets));
    profile.delegation = DelegationPolicy(true, 1, 2, 6);
    return profile;
}

TEST(DelegateTool, ParsesTasksInOrderWithTheirPositions) {
    const auto parsed = DelegateTool::assignments(
        tasks({task("research", "find a"),
               JSONValue::object({{"role", "coding"},
                                  {"task", "write b"},
                                  {"tools", JSONValue::array({"calc"})}})}),
        "call_7");
    ASSERT_EQ(parsed.size(), 2u);
    // A task without a "tools" entry yields nullopt rather than an empty list, so "not specified"
    // stays distinct from a restriction to named tools.
    EXPECT_EQ(parsed[0], (DelegateTool::Assignment{"call_7#1", DelegateRole::research, "find a",
                                                   std::nullopt}));
    EXPECT_EQ(parsed[1].id, "call_7#2");
    EXPECT_EQ(parsed[1].tools, std::vector<std::string>{"calc"});

    // Five tasks in one call are rejected as a whole; the parallelism test below shows that four
    // are accepted.
    EXPECT_THROW((void)DelegateTool::assignments(
                     tasks({task("research", "1"), task("research", "2"), task("research", "3"),
                            task("research", "4"), task("research", "5")}),
                     "c"),
                 ToolError);
    EXPECT_THROW((void)DelegateTool::assignments(tasks({task("poet", "x")}), "c"), ToolError);
}

TEST(Delegation, SubAgentsRunTheirTasksAndReportInTaskOrder) {
    auto writer = echoTool("writer", ToolRisk::writesUserData, "written");
    auto profile = delegating({"writer", "calc"});
    profile.autonomy =
        AutonomyProfile::custom({{PermissionLevel::localModification, ApprovalRule::askEveryTime}});
    std::vector<ApprovalRequest> asked;
    // Sub-agents can run in parallel and share this handler, so appending to the list needs a
    // lock. The later reads need none because the stream has been drained by then.
    std::mutex askedMutex;
    auto handler = approving([&](const ApprovalRequest &request) {
        std::lock_guard lock(askedMutex);
        asked.push_back(request);
        return ApprovalDecision::allowForRun();
    });
    // The empty key scripts the parent, and the others match the ends of sub-agent session keys.
    // The first sub-agent calls a tool and then answers with padded text, which shows that reports
    // are trimmed. The second answers with nothing, which still counts as completing.
    ScriptedModel model(ScriptedModel::Scripts{
        {"", ScriptedModel::scripts({calling({call("d1", "delegate",
                                                   tasks({task("research", "find the facts"),
                                                          task("analysis", "weigh them")}))}),
                                     answer("Summary.")})},
        {"/d1#1", ScriptedModel::scripts(
                      {calling({call("w", "writer")}), Turn{"  Found A.\n", {}, tokens(10, 5)}})},
        {"/d1#2", ScriptedModel::scripts({answer("")})},
    });
    auto run = runnerFor(model, {writer, echoTool("calc")}, handler).start(profile, "goal");
    const auto events = drain(run.events);
    EXPECT_EQ(ending(events).status, AgentRunStatus::completed());

    const auto started = eventsOf<AgentEvent::DelegateStarted>(events);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].id, "d1#1");
    EXPECT_EQ(started[1].role, DelegateRole::analysis);
    const auto finished = eventsOf<AgentEvent::DelegateFinished>(events);
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(finished[0].report, "Found A.");
    EXPECT_EQ(finished[1].status, AgentRunStatus::completed());
    EXPECT_EQ(finished[1].report, "");
    // Each sub-agent's whole run reaches the stream inside its own wrapper.
    std::size_t nestedRuns = 0;
    for (const auto &nested : eventsOf<AgentEvent::DelegateEvent>(events)) {
        nestedRuns += nested.event.as<AgentEvent::RunFinished>() ? 1 : 0;
    }
    EXPECT_EQ(nestedRuns, 2u);

    // The writer tool falls under the ask-every-time rule, so its single call produces one
    // request, labelled with the sub-agent's role rather than the parent.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].requestedBy, "Research");

    const auto completed = AgentRunStatus::completed().label();
    // Steps count model turns: the research script has two, the tool call and the answer, while
    // analysis has one. An empty report is replaced by a placeholder in this text, although its
    // event keeps the empty string.
    const std::string report = "## Research sub-agent \u2014 " + completed +
                               " (2 steps)\nFound A.\n\n## Analysis sub-agent \u2014 " + completed +
                               " (1 step)\n(no report)";
    const auto checkpoint = eventsOf<AgentEvent::CheckpointSaved>(events).back().checkpoint;
    ASSERT_EQ(checkpoint.messages.size(), 4u);
    // Index 2 is the delegate call's result, after the goal and the call itself. The envelope is
    // built from the run's id, so the expected text has to use the same one.
    EXPECT_EQ(checkpoint.messages[2].text,
              UntrustedEnvelope(run.id).wrap(report, "delegate", false, {}));
    // The sub-agents' usage, tool calls and run grant now count for the parent.
    EXPECT_EQ(checkpoint.usage, tokens(10, 5));
    EXPECT_EQ(checkpoint.toolCalls, 2); // the delegate call and the sub-agent's
    EXPECT_TRUE(checkpoint.grants.forRun.contains("writer"));
    // The delegate call was in flight when the sub-agents started.
    EXPECT_EQ(eventsOf<AgentEvent::CheckpointSaved>(events)[0].checkpoint.inFlightCallID, "d1");

    for (const auto &request : model.requests()) {
        const auto key = request.sessionKey.value_or("");
        if (key.ends_with("/d1#1")) {
            EXPECT_TRUE(
                request.system->starts_with(std::string(instructions(DelegateRole::research))));
            // The sub-agent's conversation opens with its own task, not with the parent's "goal".
            EXPECT_EQ(request.messages[0], core::PromptMessage::user("find the facts"));
            EXPECT_EQ(request.tools.size(), 2u); // the parent's tools; no plan, no delegate
        }
    }
}

// The delegate result is an error only for the parent to read: the parent still takes its second
// step and completes, so steps spent by sub-agents do not use up its own.
TEST(Delegation, SubAgentsThatAllFailMakeAnErrorResult) {
    auto echo = echoTool("echo");
    auto profile = delegating({"echo"}, AgentBudgets(2));
    ScriptedModel model(ScriptedModel::Scripts{
        {"", ScriptedModel::scripts(
                 {calling({call("d", "delegate",
                                tasks({task("research", "a"), task("verification", "b")}))}),
                  answer("Nothing came back.")})},
        {"/d#1", ScriptedModel::scripts({calling({call("e1", "echo")})})},
        {"/d#2", ScriptedModel::scripts({calling({call("e2", "echo")})})},
    });
    const auto events = drain(runnerFor(model, {echo}).start(profile, "goal").events);
    // One step left for two sub-agents: each gets one, which their tool calls use up.
    const auto finished = eventsOf<AgentEvent::DelegateFinished>(events);
    ASSERT_EQ(finished.size(), 2u);
    for (const auto &f : finished) {
        EXPECT_EQ(f.status, AgentRunStatus::budgetExceeded(BudgetKind::steps));
    }
    const auto results = eventsOf<AgentEvent::ToolFinished>(events);
    // Only the delegate call appears at the top level, since the sub-agents' echo events arrive
    // wrapped in delegate events.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].isError);
    EXPECT_EQ(ending(events).status, AgentRunStatus::completed());
}

// Counts the sub-agents inside the tool at once; each waits there until three are in or the
// test gives up on that.
class Crowd {
public:
    void enter() {
        std::unique_lock lock(m_mutex);
        ++m_inside;
        // The peak is recorded on entry, before waiting, so it also covers callers that arrive
        // after the release.
        m_most = std::max(m_most, m_inside);
        m_changed.notify_all();
        // Waiting gives up the mutex, which lets others enter. The release flag stays set, so a
        // fourth caller passes straight through, and the timeout keeps a failed run from hanging
        // forever.
        m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_released; });
        --m_inside;
    }
    bool awaitInside(int count) {
        std::unique_lock lock(m_mutex);
        // Nobody leaves before the release unless their wait times out, so the count holds at
        // three until this thread sees it.
        const bool reached =
            m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_inside == count; });
        // Release happens even when the count was not reached; otherwise the waiting tools would
        // hold up the rest of the run.
        m_released = true;
        m_changed.notify_all();
        return reached;
    }
    int most() {
        std::lock_guard lock(m_mutex);
        return m_most;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_inside = 0;
    int m_most = 0;
    bool m_released = false;
};

TEST(Delegation, RunsAtMostMaxParallelSubAgentsAtOnce) {
    auto crowd = std::make_shared<Crowd>();
    auto tool = std::make_shared<TestTool>(
        "wait", ToolRisk::safe,
        [crowd](const JSONValue &, const ToolContext &, std::stop_token) -> ToolOutput {
            crowd->enter();
            return {"in", false, false};
        });
    auto profile = profileWith({"wait"});
    profile.delegation = DelegationPolicy(true, 1, 3, 6);
    ScriptedModel::Scripts scripts{
        {"", ScriptedModel::scripts(
                 {calling({call("d", "delegate",
                                tasks({task("research", "1"), task("analysis", "2"),
                                       task("document", "3"), task("planning", "4")}))}),
                  answer("ok")})}};
    for (int i = 1; i <= 4; ++i) {
        scripts["/d#" + std::to_string(i)] = ScriptedModel::scripts(
            {calling({call("w" + std::to_string(i), "wait")}), answer("r" + std::to_string(i))});
    }
    ScriptedModel model(scripts);
    auto run = runnerFor(model, {tool}).start(profile, "goal");
    // This has to come before draining, because the run cannot finish while its tools are waiting
    // for the release.
    EXPECT_TRUE(crowd->awaitInside(3));
    const auto events = drain(run.events);
    EXPECT_EQ(crowd->most(), 3);
    EXPECT_EQ(tool->runs, 4);
    std::vector<std::string> order;
    for (const auto &finished : eventsOf<AgentEvent::DelegateFinished>(events)) {
        order.push_back(finished.id);
    }
    // Finish events follow task order, even though three sub-agents are released together and
    // could end in any order.
    EXPECT_EQ(order, (std::vector<std::string>{"d#1", "d#2", "d#3", "d#4"}));
    EXPECT_EQ(ending(events).status, AgentRunStatus::completed());
}

// Each case puts a session at a chosen point of a run. The first has used step 12 of 12. The
// second has spent 9000 + 500 = 9500 of 10000 tokens and is refused although 500 remain for its
// two tasks. The third passes an empty task list.
TEST(Delegation, IsRefusedWithoutBudgetOrValidTasksBeforeAnySubAgentStarts) {
    const struct {
        AgentBudgets budgets;
        std::int64_t step;
        core::TokenUsage usage;
        JSONValue arguments;
        std::string start;
    } cases[] = {
        {AgentBudgets(12),
         12,
         {},
         tasks({task("research", "a")}),
         "There is no step budget left for sub-agents. Finish with what you have."},
        {AgentBudgets(12, 30, 2048, 10000), 1, tokens(9000, 500),
         tasks({task("research", "a"), task("research", "b")}),
         "There is no token budget left for sub-agents. Finish with what you have."},
        {AgentBudgets(12), 1, {}, tasks({}), "Invalid arguments for "},
    };
    for (const auto &c : cases) {
        std::vector<AgentEvent> events;
        auto session = sessionFor(delegating({}, c.budgets), &events);
        session.step = c.step;
        session.usage = c.usage;
        const auto result = session.execute(call("d", "delegate", c.arguments), false);
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->isError);
        // Only the beginning is compared, because the invalid-arguments message continues with
        // details.
        EXPECT_TRUE(result->output.starts_with(c.start)) << result->output;
        // An empty event list proves that the refusal came before any sub-agent was announced.
        EXPECT_TRUE(events.empty());
    }
}

} // namespace delegationTests
} // namespace
} // namespace zorva::agents
