#include "AgentTestSupport.hpp"
#include "ZorvaCore/Budget/CostEstimate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorva::agents {
namespace {
namespace runLimitsTests {

using namespace testing;
using core::CostEstimate;

std::vector<std::string> warnings(const std::vector<AgentEvent> &events) {
    std::vector<std::string> out;
    for (const auto &w : eventsOf<AgentEvent::BudgetWarned>(events)) {
        out.push_back(w.warning.message);
    }
    return out;
}

TEST(RunLimits, StepWarningsComeOnceAtTheFirstCountReachingTheFraction) {
    std::vector<AgentEvent> events;
    auto session = sessionFor(profileWith(), &events);
    for (int used = 1; used <= 12; ++used) {
        session.warn(BudgetKind::steps, used, 12, "steps");
    }
    EXPECT_EQ(warnings(events), std::vector<std::string>{"10 of 12 steps used."});

    events.clear();
    auto single = sessionFor(profileWith(), &events);
    single.warn(BudgetKind::toolCalls, 1, 1, "tool calls");
    single.warn(BudgetKind::tokens, 5, 5, "tokens"); // used up: no warning for tokens
    single.warn(BudgetKind::steps, 1, 0, "steps");   // no limit
    EXPECT_EQ(warnings(events), std::vector<std::string>{"1 of 1 tool calls used."});
}

TEST(RunLimits, CostLimitEndsOnKnownSpendingAndWarnsOnce) {
    auto budgets = AgentBudgets(12, 30, 2048, std::nullopt, 0.10);
    std::vector<AgentEvent> events;
    auto session = sessionFor(profileWith({}, budgets), &events);
    session.cost.add(CostEstimate{0.08, CostEstimate::Basis::reportedByProvider, std::nullopt});
    EXPECT_EQ(session.exceededBudget(), std::nullopt);
    EXPECT_EQ(session.exceededBudget(), std::nullopt);
    EXPECT_EQ(warnings(events), std::vector<std::string>{"$0.080 of $0.100 budget used."});
    session.cost.add(CostEstimate{0.02, CostEstimate::Basis::reportedByProvider, std::nullopt});
    EXPECT_EQ(session.exceededBudget(), BudgetKind::cost);
}

TEST(RunLimits, UnknownCostIsWarnedOnceAndNeverEndsTheRunButOnDeviceIsQuiet) {
    auto budgets = AgentBudgets(12, 30, 2048, std::nullopt, 0.01);
    std::vector<AgentEvent> events;
    auto session = sessionFor(profileWith({}, budgets), &events);
    for (int turn = 0; turn < 3; ++turn) {
        session.cost.add(CostEstimate::unavailable);
        EXPECT_EQ(session.exceededBudget(), std::nullopt);
    }
    EXPECT_EQ(warnings(events),
              std::vector<std::string>{"The cost of this run is unknown for this model, so the "
                                       "cost limit cannot be enforced."});

    events.clear();
    auto onDevice = sessionFor(profileWith({}, budgets), &events);
    onDevice.cost.add(CostEstimate::onDevice);
    EXPECT_EQ(onDevice.exceededBudget(), std::nullopt);
    EXPECT_TRUE(events.empty());
}

TEST(RunLimits, TokenLimitCountsInputAndOutputOnly) {
    auto budgets = AgentBudgets(12, 30, 2048, 1000);
    std::vector<AgentEvent> events;
    auto session = sessionFor(profileWith({}, budgets), &events);
    EXPECT_EQ(session.exceededBudget(), std::nullopt); // nothing reported yet
    session.usage = core::TokenUsage(600, 200, 5000);
    EXPECT_EQ(session.exceededBudget(), std::nullopt);
    EXPECT_EQ(session.exceededBudget(), std::nullopt);
    EXPECT_EQ(warnings(events), std::vector<std::string>{"800 of 1000 tokens used."});
    session.usage = tokens(700, 300);
    EXPECT_EQ(session.exceededBudget(), BudgetKind::tokens);
}

// A provider that reports no token counts: the limit counts estimates of what was sent and
// received, and the run says so once.
TEST(RunLimits, TokenLimitHoldsOnEstimatesWhenNoCountsAreReported) {
    const std::string estimated =
        "This model reports no token counts, so the token limit counts estimated tokens.";
    auto echo = echoTool("echo");
    const std::vector<Turn> turns{calling({call("1", "echo")}, "Looking."),
                                  calling({call("2", "echo")}), answer("done")};

    ScriptedModel limited(turns);
    const auto events = drain(runnerFor(limited, {echo})
                                  .start(profileWith({"echo"}, AgentBudgets(12, 30, 2048, 10)), "g")
                                  .events);
    EXPECT_EQ(ending(events).status, AgentRunStatus::budgetExceeded(BudgetKind::tokens));
    EXPECT_EQ(limited.requests().size(), 1u);
    EXPECT_EQ(warnings(events), std::vector<std::string>{estimated});
    const auto usage = eventsOf<AgentEvent::Usage>(events);
    ASSERT_EQ(usage.size(), 1u);
    ASSERT_TRUE(usage[0].total.totalTokens());
    EXPECT_GE(*usage[0].total.totalTokens(), 10);

    // Under a limit large enough, the run goes on and is told once.
    ScriptedModel ample(turns);
    const auto roomy =
        drain(runnerFor(ample, {echo})
                  .start(profileWith({"echo"}, AgentBudgets(12, 30, 2048, 1'000'000)), "g")
                  .events);
    EXPECT_EQ(ending(roomy).status, AgentRunStatus::completed());
    EXPECT_EQ(warnings(roomy), std::vector<std::string>{estimated});

    // Reported counts are taken as they are, with no estimate and no note.
    ScriptedModel reporting(std::vector<Turn>{
        Turn{"Looking.", {call("1", "echo")}, tokens(3, 4), core::StopReason::endOfTurn},
        Turn{"done", {}, tokens(3, 2), core::StopReason::endOfTurn}});
    const auto reported =
        drain(runnerFor(reporting, {echo})
                  .start(profileWith({"echo"}, AgentBudgets(12, 30, 2048, 1'000'000)), "g")
                  .events);
    EXPECT_TRUE(warnings(reported).empty());
    EXPECT_EQ(eventsOf<AgentEvent::Usage>(reported).back().total.totalTokens(), 12);
}

TEST(RunLimits, SignaturesIgnoreCaseSpacingAndKeyOrderButNotNumbers) {
    const auto a =
        call("1", "web_search", JSONValue::object({{"q", "  Swift   Concurrency\n"}, {"n", 3}}));
    const auto b =
        call("2", "web_search", JSONValue::object({{"n", 3}, {"q", "swift concurrency"}}));
    const auto c =
        call("3", "web_search", JSONValue::object({{"n", 4}, {"q", "swift concurrency"}}));
    EXPECT_EQ(AgentSession::signature(a), AgentSession::signature(b));
    EXPECT_NE(AgentSession::signature(a), AgentSession::signature(c));
    EXPECT_EQ(AgentSession::signature(b), "web_search\x1f{\"n\":3,\"q\":\"swift concurrency\"}");
}

TEST(RunLimits, RepeatedCallsAreACycleAtTheRepeatLimit) {
    auto session = sessionFor(profileWith());
    const char *queries[] = {"Swift news", "swift   NEWS", " swift news "};
    std::optional<std::string> reason;
    for (const auto *query : queries) {
        EXPECT_EQ(reason, std::nullopt);
        reason = session.cycle(call("c", "web_search", JSONValue::object({{"query", query}})));
    }
    EXPECT_EQ(reason, "the agent called web_search with the same arguments 3 times in a row.");
}

TEST(RunLimits, AlternatingCallsAreACycleButPairsInARowAreNot) {
    const auto a = call("a", "read_file", JSONValue::object({{"path", "a"}}));
    const auto b = call("b", "web_fetch", JSONValue::object({{"url", "b"}}));
    auto session = sessionFor(profileWith());
    EXPECT_EQ(session.cycle(a), std::nullopt);
    EXPECT_EQ(session.cycle(b), std::nullopt);
    EXPECT_EQ(session.cycle(a), std::nullopt);
    EXPECT_EQ(session.cycle(b),
              "the agent kept alternating between the same two calls (read_file and web_fetch).");

    auto pairs = sessionFor(profileWith());
    for (const auto *next : {&a, &a, &b, &b}) {
        EXPECT_EQ(pairs.cycle(*next), std::nullopt);
    }
}

TEST(RunLimits, OnlyTheLatestSignaturesAreKept) {
    auto session = sessionFor(
        profileWith({}, AgentBudgets(12, 30, 2048, std::nullopt, std::nullopt, 600.0, 12000, 100)));
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(session.cycle(call("c", "same")), std::nullopt);
    }
    EXPECT_EQ(session.recentCalls.size(), AgentSession::recentCallsWindow);
}

TEST(RunLimits, InterruptionNamesTheWatchdogThatFiredBeforeTheStop) {
    auto session = sessionFor(profileWith());
    EXPECT_EQ(session.interruption(), std::nullopt);
    std::stop_source run;
    session.stop = run.get_token();
    session.control->startWallClockWatchdog(0, run);
    // The watchdog notes the deadline, then stops the run.
    while (!run.stop_requested()) {
        std::this_thread::yield();
    }
    EXPECT_EQ(session.interruption(), AgentRunStatus::budgetExceeded(BudgetKind::wallClock));

    auto stopped = sessionFor(profileWith());
    std::stop_source user;
    stopped.stop = user.get_token();
    user.request_stop();
    EXPECT_EQ(stopped.interruption(), AgentRunStatus::stopped());
}

} // namespace runLimitsTests
} // namespace
} // namespace zorva::agents
