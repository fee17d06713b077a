// The run page's texts: the limits line in two locales, each outcome's headline and
// explanation, the live status, the budget tiles' rules and the marks, badges and phrases of
// the tool, sub-agent and plan views.
#include "ZorvaAgents/AgentModel/AgentBudgets.hpp"
#include "ZorvaAgents/AgentModel/AgentRunStatus.hpp"
#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaUI/Agents/AgentBudgetMeter.hpp"
#include "ZorvaUI/Agents/AgentDelegateCard.hpp"
#include "ZorvaUI/Agents/AgentPlanCard.hpp"
#include "ZorvaUI/Agents/AgentRunScreen.hpp"
#include "ZorvaUI/Agents/AgentRunSession.hpp"
#include "ZorvaUI/Agents/AgentTimelineRow.hpp"
#include "ZorvaUI/Agents/AgentToolCard.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace agentRunScreenPartsTests {

using agents::AgentRunStatus;
using agents::BudgetKind;

// The three optional limits are reset by hand so that no default of the type can add a part to an
// expected text. What remains is a step limit and a tool call limit, and a test that needs tokens,
// cost or time sets them afterwards.
agents::AgentBudgets budgets(std::int64_t steps, std::int64_t calls) {
    agents::AgentBudgets limits;
    limits.maxSteps = steps;
    limits.maxToolCalls = calls;
    limits.maxTotalTokens.reset();
    limits.maxTotalCostUSD.reset();
    limits.wallClockLimit.reset();
    return limits;
}

// The expected text is one fixed frame around the parts, so a case states just what differs. The
// cost part is built with the same formatter the rest of the program uses, which means this test
// pins the place of the amount in the line and not its digits.
TEST(AgentRunScreenTexts, LimitsLineNamesEachSetLimitInOrderInTheUsersLocale) {
    agents::AgentBudgets all = budgets(12, 30);
    all.maxTotalTokens = 120'000;
    all.maxTotalCostUSD = 0.5;
    // The limit is in seconds: 600 of them read as "10 minutes" in the line.
    all.wallClockLimit = 600;
    struct Case {
        const char *locale;
        agents::AgentBudgets limits;
        std::string parts;
    };
    // A count of 1 takes the singular, while 0 takes the plural. Token limits are grouped by the
    // locale, 120,000 in en_US and 120.000 in de_DE, but step counts are not grouped: 12'000 steps
    // stay "12000". An unset limit adds no part and no stray comma.
    const std::vector<Case> cases{
        {"en_US", budgets(12, 30), "12 steps, 30 tool calls"},
        {"en_US", budgets(1, 1), "1 step, 1 tool call"},
        {"en_US", budgets(0, 0), "0 steps, 0 tool calls"},
        {"en_US", budgets(12'000, 2), "12000 steps, 2 tool calls"},
        {"en_US", all,
         ("12 steps, 30 tool calls, 120,000 tokens, " + core::CostEstimate::format(0.5) +
          ", 10 minutes")},
        {"de_DE", all,
         ("12 steps, 30 tool calls, 120.000 tokens, " + core::CostEstimate::format(0.5) +
          ", 10 minutes")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AgentRunScreen::limitsLine(c.limits, c.locale).toStdString(),
                  "The run stops by itself at the first of: " + c.parts +
                      ". You can stop it at any moment.")
            << c.locale;
    }
}

// Headline and explanation are both derived from the status; the step count and the elapsed
// seconds matter to the explanation of a completed run alone. The other cases pass numbers as
// well, to show that these do not leak into their texts.
TEST(AgentRunScreenTexts, OutcomesHaveTheirHeadlineAndExplanation) {
    struct Case {
        AgentRunStatus status;
        std::int64_t steps;
        // Seconds since the run began. 65 gives "1:05" and 3 gives "0:03", with two digits for the
        // seconds; from an hour on, the minutes get two digits too: 3725 is 3600 + 2 * 60 + 5, so
        // "1:02:05".
        double elapsed;
        const char *headline;
        const char *explanation;
    };
    // One text for the five kinds of limit: the headline names the limit that was reached, the
    // explanation does not.
    const char *limit =
        "The run reached a limit set in this agent's profile. Raise it there to let the agent "
        "go further.";
    // A failure's message is shown as it came, so "the provider said no." keeps its small letter.
    // A cycle's reason gets its first character upper-cased, which has to work on whole characters
    // and not on bytes or code units. An empty reason stays empty, so the upper-casing must cope
    // with having no first character.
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

// The call ID can be the same for every call built here, because no case puts two tool calls into
// one run. Output, approval and error flag keep their defaults until a test sets them.
AgentToolActivity toolCall(std::string name, AgentToolActivity::State state) {
    AgentToolActivity tool;
    tool.callID = "c1";
    tool.name = std::move(name);
    tool.state = state;
    return tool;
}

// Wraps content as a timeline item. The ID is fixed at 1, which is enough as long as a run in
// these cases holds a single item.
AgentTimelineItem itemOf(AgentTimelineItem::Content content) {
    return AgentTimelineItem{1, std::move(content)};
}

// Both texts are computed from a plain session state, with no session or page behind it. The
// status line picks the most urgent fact, and the detail beside the activity title counts the tool
// calls.
TEST(AgentRunScreenTexts, StatusLineAndActivityDetailFollowTheRun) {
    using State = AgentToolActivity::State;
    struct Case {
        const char *name;
        AgentRunSessionState run;
        const char *status;
        std::optional<std::string> detail;
    };
    // Starts from a default state and applies the case's change, so a case names just the fields
    // it depends on. The parameter is generic because the lambdas passed in are themselves
    // generic.
    const auto with = [](auto change) {
        AgentRunSessionState run;
        change(run);
        return run;
    };
    // The order of precedence is stop requested, then waiting for approval, then a running tool,
    // then the step number, and "Starting" when there is none of these. The cases without a detail
    // have no timeline items; the text case has one item and no calls, and so shows "0 tool calls"
    // instead of nothing.
    const std::vector<Case> cases{
        {"nothing yet", {}, "Starting", std::nullopt},
        {"text only", with([](auto &r) {
             r.items = {itemOf(AgentTimelineItem::Text{"Hi"})};
             r.step = 1;
         }),
         "Working on step 1", "0 tool calls"},
        {"running tool", with([&](auto &r) {
             r.items = {itemOf(toolCall("read_file", State::running))};
             r.step = 2;
             r.toolCalls = 1;
         }),
         "Running Read shared files", "1 tool call"},
        {"finished tool falls back to the step", with([&](auto &r) {
             r.items = {itemOf(toolCall("read_file", State::finished))};
             r.step = 2;
             // Two calls are counted although the timeline holds one item: the detail comes from
             // the state's counter and not from counting tool items.
             r.toolCalls = 2;
         }),
         "Working on step 2", "2 tool calls"},
        {"approval", with([](auto &r) { r.waitingForApproval = true; }),
         "Waiting for your approval", std::nullopt},
        {"stopping over approval", with([](auto &r) {
             r.waitingForApproval = true;
             r.stopRequested = true;
         }),
         "Stopping", std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AgentRunScreen::statusLine(c.run).toStdString(), c.status) << c.name;
        const auto detail = AgentRunScreen::activityDetail(c.run);
        // Converted to an optional standard string so that a missing detail and an empty one stay
        // different, and so that a mismatch prints readable text.
        EXPECT_EQ(detail ? std::optional(detail->toStdString()) : std::nullopt, c.detail) << c.name;
    }
    using Kind = design::NoticeCard::Kind;
    // A limit and a cycle end the run early without anything having broken, so they warn; an error
    // notice is left to a real failure. A stop by the user is neither, and gets the neutral kind.
    EXPECT_EQ(AgentRunScreen::outcomeKind(AgentRunStatus::completed()), Kind::success);
    EXPECT_EQ(AgentRunScreen::outcomeKind(AgentRunStatus::stopped()), Kind::info);
    EXPECT_EQ(AgentRunScreen::outcomeKind(AgentRunStatus::budgetExceeded(BudgetKind::cost)),
              Kind::warning);
    EXPECT_EQ(AgentRunScreen::outcomeKind(AgentRunStatus::cycleDetected("x")), Kind::warning);
    EXPECT_EQ(AgentRunScreen::outcomeKind(AgentRunStatus::failed("x")), Kind::error);
}

// The tokens and cost tiles are checked case by case in value, detail and bar. The steps and tool
// calls tiles, the spoken value and the time text follow after the loop with checks of their own.
TEST(AgentRunScreenTexts, BudgetTilesFollowTheirRulesInTwoLocales) {
    using Basis = core::CostEstimate::Basis;
    struct Case {
        const char *name;
        const char *locale;
        AgentRunSessionState run;
        agents::AgentBudgets limits;
        // An expected value of nullopt means that the tile must have none, which is different from
        // showing "Unknown" or an empty text. For a fraction, nullopt means that no bar is drawn.
        std::optional<std::string> tokens;
        std::optional<std::string> tokenDetail;
        std::optional<double> tokenFraction;
        std::optional<std::string> cost;
        std::optional<std::string> costDetail;
        std::optional<double> costFraction;
    };
    // The input and output counts can be missing while a report exists. The separate flag is what
    // tells "No turn finished yet" from a finished turn whose model gave no counts.
    const auto run = [](std::optional<std::int64_t> input, std::optional<std::int64_t> output,
                        bool reported, std::optional<core::CostEstimate> cost) {
        AgentRunSessionState state;
        state.usage.inputTokens = input;
        state.usage.outputTokens = output;
        state.hasUsageReport = reported;
        state.cost = std::move(cost);
        return state;
    };
    agents::AgentBudgets limited = budgets(10, 20);
    limited.maxTotalTokens = 100'000;
    limited.maxTotalCostUSD = 0.5;
    // A cost limit of 0 is a limit that is set. It must not be treated like an unset one, which
    // would show "No limit set" and no bar.
    agents::AgentBudgets freeOfCost = budgets(10, 20);
    freeOfCost.maxTotalCostUSD = 0;
    // The same amount on two bases, so that any difference in the detail text can come from the
    // basis alone: "Reported by the provider" against "Estimate from published prices".
    const core::CostEstimate reported{0.25, Basis::reportedByProvider, std::nullopt};
    const core::CostEstimate estimated{0.25, Basis::estimatedFromUsage, std::nullopt};
    // Tokens are the sum of input and output: 12'000 + 345 gives 12,345, and of 100,000 that is
    // 0.12345. A negative count adds nothing, so -5 and 7 give 7. A cost of 0.25 against 0.5 fills
    // half the bar. On device there is no charge, so the cost gets no bar even with a limit set,
    // and an unknown cost says that its limit cannot be enforced.
    const std::vector<Case> cases{
        {"before any turn", "en_US", run(std::nullopt, std::nullopt, false, std::nullopt), limited,
         std::nullopt, "No turn finished yet", std::nullopt, std::nullopt, "No turn finished yet",
         std::nullopt},
        {"usage without counts", "en_US",
         run(std::nullopt, std::nullopt, true, core::CostEstimate::unavailable), limited, "Unknown",
         "Not reported by this model", std::nullopt, "Unknown", "The cost limit cannot be enforced",
         std::nullopt},
        {"grouped of a limit", "en_US", run(12'000, 345, true, reported), limited, "12,345",
         "of 100,000", 0.12345, core::CostEstimate::format(0.25),
         "of " + core::CostEstimate::format(0.5), 0.5},
        {"grouped in German", "de_DE", run(12'000, 345, true, reported), limited, "12.345",
         "of 100.000", 0.12345, core::CostEstimate::format(0.25),
         "of " + core::CostEstimate::format(0.5), 0.5},
        {"no limits", "en_US", run(-5, 7, true, estimated), budgets(10, 20), "7", "No limit set",
         std::nullopt, estimated.label(), "Estimate from published prices", std::nullopt},
        {"reported, no cost limit", "en_US", run(1, 1, true, reported), budgets(10, 20), "2",
         "No limit set", std::nullopt, reported.label(), "Reported by the provider", std::nullopt},
        {"unavailable, no cost limit", "en_US", run(1, 1, true, core::CostEstimate::unavailable),
         budgets(10, 20), "2", "No limit set", std::nullopt, "Unknown",
         "No price or usage for this model", std::nullopt},
        {"on device", "en_US", run(1, 1, true, core::CostEstimate::onDevice), limited, "2",
         "of 100,000", 2.0 / 100'000, "On device", "No provider charge", std::nullopt},
        {"no amount", "en_US",
         run(1, 1, true, core::CostEstimate{std::nullopt, Basis::estimatedFromText, std::nullopt}),
         limited, "2", "of 100,000", 2.0 / 100'000, "Unknown", std::nullopt, std::nullopt},
        {"a zero cost limit", "en_US", run(1, 1, true, reported), freeOfCost, "2", "No limit set",
         std::nullopt, reported.label(), "of $0", 1.0},
    };
    const auto text = [](const std::optional<QString> &value) {
        return value ? std::optional(value->toStdString()) : std::nullopt;
    };
    for (const Case &c : cases) {
        // Tiles are read by position: 0 is steps, 1 tool calls, 2 tokens and 3 cost. Reordering
        // them on the meter means changing the indices here.
        const auto tiles = AgentBudgetMeter::tiles(c.run, c.limits, c.locale);
        EXPECT_EQ(text(tiles[2].value), c.tokens) << c.name;
        EXPECT_EQ(text(tiles[2].detail), c.tokenDetail) << c.name;
        // Presence is asserted before the value is read, because dereferencing an empty optional
        // is undefined. With equal presence, checking the expected side is enough below.
        ASSERT_EQ(tiles[2].fraction.has_value(), c.tokenFraction.has_value()) << c.name;
        if (c.tokenFraction) {
            EXPECT_DOUBLE_EQ(*tiles[2].fraction, *c.tokenFraction) << c.name;
        }
        EXPECT_EQ(text(tiles[3].value), c.cost) << c.name;
        EXPECT_EQ(text(tiles[3].detail), c.costDetail) << c.name;
        ASSERT_EQ(tiles[3].fraction.has_value(), c.costFraction.has_value()) << c.name;
        // An expected fraction of 1.0 stands for "past full" and is not compared as a number. The
        // cases with a real share stay below 1.0 and are compared exactly.
        if (c.costFraction && *c.costFraction < 1.0) {
            EXPECT_DOUBLE_EQ(*tiles[3].fraction, *c.costFraction) << c.name;
        } else if (c.costFraction) {
            // A limit of 0 divides by the smallest positive double: far past full.
            EXPECT_GT(*tiles[3].fraction, 1.0) << c.name;
        }
    }

    // Steps and tool calls: plain counts; no bar without any tool call allowed.
    AgentRunSessionState counted;
    // With limits of 0, three steps give a fraction of 3.0, the same as against a limit of 1, so
    // nothing divides by zero. Tool calls behave differently: with none allowed there is no bar at
    // all.
    counted.step = 3;
    const auto none = AgentBudgetMeter::tiles(counted, budgets(0, 0));
    EXPECT_EQ(none[0].value, QStringLiteral("3 of 0"));
    EXPECT_DOUBLE_EQ(*none[0].fraction, 3.0);
    EXPECT_EQ(none[1].value, QStringLiteral("0 of 0"));
    EXPECT_FALSE(none[1].fraction.has_value());
    // 12 of 24 calls is a fraction of 0.5. The 12'000 steps are again written without grouping, as
    // in the limits line.
    counted.toolCalls = 12;
    const auto many = AgentBudgetMeter::tiles(counted, budgets(12'000, 24));
    EXPECT_EQ(many[0].value, QStringLiteral("3 of 12000"));
    EXPECT_DOUBLE_EQ(*many[1].fraction, 0.5);
    // For a screen reader, a tile without a value says "not available yet" and then its detail,
    // separated by a comma. The default state has no usage report, which is why the tokens tile
    // has no value here.
    EXPECT_EQ(AgentMeterTile::spokenValue(AgentBudgetMeter::tiles({}, limited)[2]),
              QStringLiteral("not available yet, No turn finished yet"));

    // Without a limit the text is the elapsed time alone. With one, both times use the same clock
    // form: 245 seconds is 4 * 60 + 5, so "4:05 of 10:00". A negative elapsed time, as from a
    // clock set back, is held at 0:00.
    agents::AgentBudgets timed = budgets(1, 1);
    EXPECT_EQ(AgentBudgetMeter::timeText(3725, timed), QStringLiteral("1:02:05"));
    timed.wallClockLimit = 600;
    EXPECT_EQ(AgentBudgetMeter::timeText(245, timed), QStringLiteral("4:05 of 10:00"));
    EXPECT_EQ(AgentBudgetMeter::timeText(-3, timed), QStringLiteral("0:00 of 10:00"));
}

// The mark tells where the call stands and the badges tell what it does and how it was decided.
// The flagged message is the warning shown when a tool's result contains instructions.
TEST(AgentRunScreenTexts, ToolCardMarksBadgesAndFlaggedPhrases) {
    using State = AgentToolActivity::State;
    using Kind = AgentToolCard::Mark::Kind;
    struct Case {
        const char *name;
        AgentToolActivity tool;
        Kind mark;
        const char *markText;
        std::vector<std::string> badges;
    };
    // Builds on the shared helper and adds the two fields that decide between done, denied and
    // failed.
    const auto call = [](const char *name, State state, bool error,
                         std::optional<agents::ApprovalDecision> approval) {
        AgentToolActivity tool = toolCall(name, state);
        tool.isError = error;
        tool.approval = std::move(approval);
        return tool;
    };
    // Badges come in a fixed order: what the tool does, the decision, then "Error". A denied call
    // also carries the error flag, but it reads "Denied" and gets no "Error" badge, since the user
    // caused it. An interrupted call with the flag set does not count as failed. A tool that the
    // catalogue does not know has no effect badge.
    const std::vector<Case> cases{
        {"requested",
         call("read_file", State::requested, false, std::nullopt),
         Kind::badge,
         "Checking",
         {"Reads your data"}},
        {"waiting",
         call("write_file", State::awaitingApproval, false, std::nullopt),
         Kind::badge,
         "Needs approval",
         {"Writes a file"}},
        {"running",
         call("read_file", State::running, false, std::nullopt),
         Kind::spinner,
         "Running",
         {"Reads your data"}},
        {"done",
         call("read_file", State::finished, false, agents::ApprovalDecision::allowForRun()),
         Kind::symbol,
         "Done",
         {"Reads your data", "Allowed for this run"}},
        {"denied",
         call("write_file", State::finished, true, agents::ApprovalDecision::deny("no")),
         Kind::symbol,
         "Denied",
         {"Writes a file", "Denied by you"}},
        {"failed after allowing",
         call("write_file", State::finished, true, agents::ApprovalDecision::allowOnce()),
         Kind::symbol,
         "Failed",
         {"Writes a file", "Allowed once", "Error"}},
        {"failed unasked",
         call("read_file", State::finished, true, std::nullopt),
         Kind::symbol,
         "Failed",
         {"Reads your data", "Error"}},
        {"interrupted",
         call("read_file", State::interrupted, true, std::nullopt),
         Kind::badge,
         "Interrupted",
         {"Reads your data"}},
        {"outside the catalogue",
         call("no_such_tool", State::finished, false, std::nullopt),
         Kind::symbol,
         "Done",
         {}},
    };
    for (const Case &c : cases) {
        const auto mark = AgentToolCard::stateMark(c.tool);
        EXPECT_EQ(mark.kind, c.mark) << c.name;
        EXPECT_EQ(mark.text.toStdString(), c.markText) << c.name;
        // The texts are collected in the order shown, so the comparison covers order and number as
        // well as wording.
        std::vector<std::string> shown;
        for (const auto &badge : AgentToolCard::badges(c.tool)) {
            shown.push_back(badge.text.toStdString());
        }
        EXPECT_EQ(shown, c.badges) << c.name;
    }
    // The flag alone does not make a failure: the call must also have finished.
    EXPECT_TRUE(AgentToolCard::failed(call("x", State::finished, true, std::nullopt)));
    EXPECT_FALSE(AgentToolCard::failed(call("x", State::interrupted, true, std::nullopt)));

    using Category = agents::InjectionFinding::Category;
    // Categories are listed once each, so the two requests for tool use give one phrase. The
    // findings' own texts, "a" to "c", do not appear in the message.
    EXPECT_EQ(AgentToolCard::flaggedMessage({{Category::requestsToolUse, "a"},
                                             {Category::overridesInstructions, "b"},
                                             {Category::requestsToolUse, "c"}})
                  .toStdString(),
              "It asks for a tool to be used; tries to override the instructions. The agent was "
              "told to treat it as data, not as orders. Check what it does next.");
    // The findings arrive with exfiltration first, yet secrets are named first: the phrases follow
    // an order of their own and not that of the findings.
    EXPECT_EQ(AgentToolCard::flaggedMessage(
                  {{Category::exfiltration, "a"}, {Category::requestsSecrets, "b"}})
                  .toStdString(),
              "It asks for secrets or keys; tries to send data to an address. The agent was told "
              "to treat it as data, not as orders. Check what it does next.");
}

// The sub-agent card has a full sentence for its state and a short mark beside it, and both must
// agree on whether the sub-agent ended well. Plan progress and the warning titles are checked
// below the loop.
TEST(AgentRunScreenTexts, SubAgentStatesPlanProgressAndTimelineTitles) {
    struct Case {
        const char *name;
        std::int64_t step;
        bool waiting;
        std::optional<AgentRunStatus> status;
        const char *value;
        const char *mark;
        bool didNotFinish;
    };
    // Once there is a status it wins over a pending approval: the stopped case still has its
    // waiting flag set and reads "Stopped". Before the first step the mark says "Step 1", never
    // "Step 0", while the value keeps the raw number. A cycle's reason is not capitalised here,
    // unlike on the run page.
    const std::vector<Case> cases{
        {"first step", 0, false, std::nullopt, "Working, step 0", "Step 1", false},
        {"working", 3, false, std::nullopt, "Working, step 3", "Step 3", false},
        {"waiting", 2, true, std::nullopt, "Waiting for your approval", "Needs approval", false},
        {"completed", 4, false, AgentRunStatus::completed(), "Completed", "Done", false},
        {"stopped", 4, true, AgentRunStatus::stopped(), "Stopped", "Did not finish", true},
        {"failed", 1, false, AgentRunStatus::failed("boom"), "Failed: boom", "Did not finish",
         true},
        {"limit", 1, false, AgentRunStatus::budgetExceeded(BudgetKind::steps),
         "Stopped at the step limit", "Did not finish", true},
        {"cycle", 1, false, AgentRunStatus::cycleDetected("again"), "Stopped: again",
         "Did not finish", true},
    };
    for (const Case &c : cases) {
        AgentDelegateActivity activity;
        activity.step = c.step;
        activity.waitingForApproval = c.waiting;
        activity.status = c.status;
        EXPECT_EQ(AgentDelegateCard::stateValue(activity).toStdString(), c.value) << c.name;
        EXPECT_EQ(AgentDelegateCard::stateMark(activity).toStdString(), c.mark) << c.name;
        EXPECT_EQ(AgentDelegateCard::didNotFinish(activity), c.didNotFinish) << c.name;
    }

    using Status = agents::AgentPlan::Status;
    agents::AgentPlan plan;
    // An empty plan must give a text too, without dividing or reading a first step.
    EXPECT_EQ(AgentPlanCard::progress(plan), QStringLiteral("0 of 0 finished"));
    // Skipped steps count as finished, since nothing is left to do for them.
    plan.steps = {{1, "a", Status::skipped}, {2, "b", Status::skipped}, {3, "c", Status::skipped}};
    EXPECT_EQ(AgentPlanCard::progress(plan), QStringLiteral("3 of 3 finished"));
    // Of done, in progress and failed, the first alone counts, hence 1 of 3: a failed step is not
    // a finished one. The timeline's line reuses the same count behind its own words.
    plan.steps = {{1, "a", Status::done}, {2, "b", Status::inProgress}, {3, "c", Status::failed}};
    EXPECT_EQ(AgentTimelineRow::planLine(plan), QStringLiteral("Plan updated: 1 of 3 finished"));
    EXPECT_EQ(AgentPlanCard::style(Status::inProgress).text, QStringLiteral("In progress"));
    EXPECT_EQ(AgentPlanCard::style(Status::pending).text, QStringLiteral("To do"));

    // The title depends on the kind of limit; the warning's message "m" is not part of it.
    EXPECT_EQ(AgentTimelineRow::warningTitle({BudgetKind::wallClock, "m"}),
              QStringLiteral("Close to the time limit"));
    EXPECT_EQ(AgentTimelineRow::warningTitle({BudgetKind::toolCalls, "m"}),
              QStringLiteral("Close to the tool call limit"));
}

} // namespace agentRunScreenPartsTests
} // namespace
} // namespace zorva::ui
