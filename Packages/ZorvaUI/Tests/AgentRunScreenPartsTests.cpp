// The run page's texts: the limits line in two locales, and each outcome's headline and
// explanation.
#include "ZorvaAgents/AgentModel/AgentBudgets.hpp"
#include "ZorvaAgents/AgentModel/AgentRunStatus.hpp"
#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaUI/Agents/AgentRunScreen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace agentRunScreenPartsTests {

using agents::AgentRunStatus;
using agents::BudgetKind;

agents::AgentBudgets budgets(std::int64_t steps, std::int64_t calls) {
    agents::AgentBudgets limits;
    limits.maxSteps = steps;
    limits.maxToolCalls = calls;
    limits.maxTotalTokens.reset();
    limits.maxTotalCostUSD.reset();
    limits.wallClockLimit.reset();
    return limits;
}

TEST(AgentRunScreenTexts, LimitsLineNamesEachSetLimitInOrderInTheUsersLocale) {
    agents::AgentBudgets all = budgets(12, 30);
    all.maxTotalTokens = 120'000;
    all.maxTotalCostUSD = 0.5;
    all.wallClockLimit = 600;
    struct Case {
        const char *locale;
        agents::AgentBudgets limits;
        std::string parts;
    };
    const std::vector<Case> cases{
        {"en_US", budgets(12, 30), "12 steps, 30 tool calls"},
        {"en_US", budgets(1, 1), "1 step, 1 tool call"},
        {"en_US", budgets(0, 0), "0 steps, 0 tool calls"},
        {"en_US", budgets(12'000, 2), "12000 steps, 2 tool calls"},
        {"en_US", all,
         ("12 steps, 30 tool calls, 120,000 tokens, " +
          core::CostEstimate::format(0.5) + ", 10 minutes")},
        {"de_DE", all,
         ("12 steps, 30 tool calls, 120.000 tokens, " +
          core::CostEstimate::format(0.5) + ", 10 minutes")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AgentRunScreen::limitsLine(c.limits, c.locale).toStdString(),
                  "The run stops by itself at the first of: " + c.parts +
                      ". You can stop it at any moment.")
            << c.locale;
    }
}

TEST(AgentRunScreenTexts, OutcomesHaveTheirHeadlineAndExplanation) {
    struct Case {
        AgentRunStatus status;
        std::int64_t steps;
        double elapsed;
        const char *headline;
        const char *explanation;
    };
    const char *limit =
        "The run reached a limit set in this agent's profile. Raise it there to let the agent "
        "go further.";
    const std::vector<Case> cases{
        {AgentRunStatus::completed(), 4, 65, "Completed", "Finished in 4 steps, 1:05."},
        {AgentRunStatus::completed(), 1, 3, "Completed", "Finished in 1 step, 0:03."},
        {AgentRunStatus::completed(), 0, 3725, "Completed", "Finished in 0 steps, 1:02:05."},
        {AgentRunStatus::stopped(), 2, 1, "Stopped",
         "You stopped this run. Nothing else was called after that."},
        {AgentRunStatus::budgetExceeded(BudgetKind::steps), 3, 1, "Stopped at the step limit",
         limit},
        {AgentRunStatus::budgetExceeded(BudgetKind::toolCalls), 3, 1,
         "Stopped at the tool call limit", limit},
        {AgentRunStatus::budgetExceeded(BudgetKind::tokens), 3, 1, "Stopped at the token limit",
         limit},
        {AgentRunStatus::budgetExceeded(BudgetKind::cost), 3, 1, "Stopped at the cost limit",
         limit},
        {AgentRunStatus::budgetExceeded(BudgetKind::wallClock), 3, 1, "Stopped at the time limit",
         limit},
        {AgentRunStatus::failed("the provider said no."), 1, 1, "Failed", "the provider said no."},
        {AgentRunStatus::cycleDetected("read_file was called 3 times with the same arguments"), 5,
         1, "Stopped: repeated calls", "Read_file was called 3 times with the same arguments"},
        // The first user-perceived character: a letter with its combining accent, a ligature
        // that upper-cases to two letters, an emoji that has no case.
        {AgentRunStatus::cycleDetected("e\u0301tait bloqu\u00E9"), 1, 1, "Stopped: repeated calls",
         "E\u0301tait bloqu\u00E9"},
        {AgentRunStatus::cycleDetected("\uFB01nds again"), 1, 1, "Stopped: repeated calls",
         "FInds again"},
        {AgentRunStatus::cycleDetected("\U0001F501 loop"), 1, 1, "Stopped: repeated calls",
         "\U0001F501 loop"},
        {AgentRunStatus::cycleDetected(""), 1, 1, "Stopped: repeated calls", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AgentRunScreen::headline(c.status).toStdString(), c.headline);
        EXPECT_EQ(AgentRunScreen::explanation(c.status, c.steps, c.elapsed).toStdString(),
                  c.explanation);
    }
}

} // namespace agentRunScreenPartsTests
} // namespace
} // namespace zorva::ui
