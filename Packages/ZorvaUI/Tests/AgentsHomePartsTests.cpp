// What the agents tab's pages derive from their values alone: routes, the home's texts and
// badges, the run row's status badge and detail line, the info sheet's texts.
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaUI/Agents/AgentApprovalSheet.hpp"
#include "ZorvaUI/Agents/AgentInfoSheet.hpp"
#include "ZorvaUI/Agents/AgentRoute.hpp"
#include "ZorvaUI/Agents/AgentRunRow.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/Agents/AgentsHome.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace zorva::ui {
namespace {
namespace agentsHomePartsTests {

using agents::ToolRisk;
using persistence::AgentRunRecord;
using persistence::AgentRunStatus;
using Tone = design::ZorvaBadge::Tone;

// Each route is compared with each of the others and with itself, so equality may hold only on the
// diagonal. A history without an id, with an empty id and with "a" are three different routes.
TEST(AgentRoute, EqualsByCaseAndPayloadAndHashesAlike) {
    const std::vector<AgentRoute> distinct{
        {AgentRoute::run{"a"}},    {AgentRoute::run{"b"}},   {AgentRoute::edit{"a"}},
        {AgentRoute::create{}},    {AgentRoute::history{}},  {AgentRoute::history{"a"}},
        {AgentRoute::history{""}}, {AgentRoute::audit{"a"}}, {AgentRoute::knowledge{}},
    };
    const std::hash<AgentRoute> hash;
    std::unordered_set<std::size_t> hashes;
    for (std::size_t i = 0; i < distinct.size(); ++i) {
        for (std::size_t j = 0; j < distinct.size(); ++j) {
            EXPECT_EQ(distinct[i] == distinct[j], i == j) << i << " " << j;
        }
        // A separate object, so the hash has to come from the values and not from an address.
        const AgentRoute copy = distinct[i];
        EXPECT_EQ(hash(copy), hash(distinct[i]));
        // Nine routes have to give nine hashes. This is stricter than a hash container needs,
        // since unequal keys may collide there, so a new hash formula can fail here and still be
        // usable.
        hashes.insert(hash(distinct[i]));
    }
    // The case's position takes part: run and edit of one id, create and knowledge differ.
    EXPECT_EQ(hashes.size(), distinct.size());
}

TEST(AgentsHome, SlugKeepsLetterAndDigitRunsOfEveryScript) {
    // Runs of letters and digits are lowercased and joined by one hyphen; everything else only
    // separates, and separators at the ends leave nothing behind. "R2-D2" becomes "r2-d2", and a
    // name of punctuation alone gives an empty slug. The double-struck digits lie outside the
    // basic plane and take two QChars each, so a test of single QChars would lose them.
    const std::vector<std::pair<QString, QString>> cases{
        {QStringLiteral("Web Researcher (beta)"), QStringLiteral("web-researcher-beta")},
        {QStringLiteral("  Writing   helper  "), QStringLiteral("writing-helper")},
        {QStringLiteral("R2-D2"), QStringLiteral("r2-d2")},
        {QStringLiteral("Übersetzer für Ärzte"), QStringLiteral("übersetzer-für-ärzte")},
        {QStringLiteral("مساعد البحث"), QStringLiteral("مساعد-البحث")},
        {QStringLiteral("日本語エージェント"), QStringLiteral("日本語エージェント")},
        {QStringLiteral("Math 𝟙𝟚 helper"), QStringLiteral("math-𝟙𝟚-helper")},
        {QStringLiteral("!!! ..."), QString()},
        {QString(), QString()},
    };
    for (const auto &[name, slug] : cases) {
        EXPECT_EQ(AgentsHome::slug(name), slug) << name.toStdString();
    }
}

TEST(AgentsHome, HighestRiskIsTheRiskiestKnownTool) {
    struct Case {
        std::vector<std::string> tools;
        std::optional<ToolRisk> risk;
    };
    // Unknown names are skipped, and case counts: "Calculator" is not "calculator", so that row
    // has no risk, just like the empty list. The position in the list does not decide: web_fetch
    // stands between two file tools, and its risk still outranks theirs.
    const std::vector<Case> cases{
        {{}, std::nullopt},
        {{"no_such_tool", "Calculator"}, std::nullopt},
        {{"calculator", "datetime"}, ToolRisk::safe},
        {{"calculator", "read_file"}, ToolRisk::readsUserData},
        {{"read_file", "web_fetch", "write_file"}, ToolRisk::sendsDataExternally},
        {{"remember", "no_such_tool"}, ToolRisk::writesUserData},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(AgentsHome::highestRisk(c.tools), c.risk) << c.tools.size();
    }
    // The card's risk badge is the approval sheet's.
    const auto badge = AgentApprovalSheet::riskBadge(ToolRisk::sendsDataExternally);
    EXPECT_EQ(badge.text, QStringLiteral("Sends data to a website"));
    EXPECT_EQ(AgentApprovalSheet::riskBadge(ToolRisk::destructive).tone, Tone::danger);
}

TEST(AgentsHome, CountsStepsAndStatesInPlainWords) {
    // Only 1 takes the singular, and the count has no grouping mark even at 1200.
    EXPECT_EQ(AgentsHome::toolsText(0), QStringLiteral("0 tools"));
    EXPECT_EQ(AgentsHome::toolsText(1), QStringLiteral("1 tool"));
    EXPECT_EQ(AgentsHome::toolsText(1200), QStringLiteral("1200 tools"));
    // A step of 0 is shown as step 1, while 5 stays 5: the number is raised to at least 1, not
    // shifted by one.
    EXPECT_EQ(AgentsHome::statusLine(false, 0, 12), QStringLiteral("Step 1 of at most 12"));
    EXPECT_EQ(AgentsHome::statusLine(false, 5, 12), QStringLiteral("Step 5 of at most 12"));
    EXPECT_EQ(AgentsHome::statusLine(false, 1500, 2000),
              QStringLiteral("Step 1500 of at most 2000"));
    // Waiting for approval replaces the step count altogether.
    EXPECT_EQ(AgentsHome::statusLine(true, 5, 12), QStringLiteral("Waiting for your approval"));

    using State = AgentsHome::PageState;
    // The state is built up step by step, so the order of these checks matters. Before the first
    // load ends the page is loading, even when the second argument is true.
    AgentsState state;
    EXPECT_EQ(AgentsHome::pageState(state, true), State::loading);
    state.isLoaded = true;
    state.loadError = "The store is locked.";
    // A failed first load with nothing at all is the no-model state.
    EXPECT_EQ(AgentsHome::pageState(state, false), State::noModel);
    // With the argument true, the same empty state counts as content despite the error.
    EXPECT_EQ(AgentsHome::pageState(state, true), State::content);
    // One recent run is enough to show the content when the argument is false.
    state.recentRuns.push_back(AgentRunRecord{});
    EXPECT_EQ(AgentsHome::pageState(state, false), State::content);
}

TEST(AgentRunRow, StatusBadgeOfEveryStoredStatus) {
    struct Case {
        AgentRunStatus status;
        const char *text;
        const char *symbol;
        Tone tone;
    };
    // The loop checks only the rows listed here, so a new status needs a row of its own to be
    // covered. The stored status cancelled reads "Stopped" on the badge.
    const std::vector<Case> cases{
        {AgentRunStatus::running, "Running", "play.circle", Tone::accent},
        {AgentRunStatus::awaitingApproval, "Waiting for approval", "hand.raised", Tone::warning},
        {AgentRunStatus::completed, "Completed", "checkmark.circle", Tone::success},
        {AgentRunStatus::failed, "Failed", "xmark.octagon", Tone::danger},
        {AgentRunStatus::cancelled, "Stopped", "stop.circle", Tone::neutral},
        {AgentRunStatus::budgetExceeded, "Budget reached", "gauge.with.dots.needle.67percent",
         Tone::warning},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(AgentRunRow::statusBadge(c.status),
                  (AgentRunRow::StatusBadge{QString::fromUtf8(c.text), QString::fromUtf8(c.symbol),
                                            c.tone}))
            << c.text;
    }
}

TEST(AgentRunRow, DetailJoinsStartToolCallsAndTokensInTheLocale) {
    AgentRunRecord run;
    // A fixed moment, formatted in UTC below, keeps the result independent of the clock and time
    // zone of the machine.
    run.startedAt = core::dates::fromSecondsSinceReferenceDate(787'424'640);
    // Two counts at this maximum add up to 2,000,000,000,000, which does not fit in 32 bits, so
    // the last row also guards the width of the sum.
    constexpr auto most = core::TokenUsage::maxCount;
    struct Case {
        std::int64_t toolCalls;
        core::TokenUsage usage;
        const char *english;
        const char *german;
    };
    // The token part is left out when neither count is given. A missing count adds nothing, and a
    // negative one counts as zero: -5 and 40 give 40, not 35. Tokens are grouped as the locale
    // asks, while tool calls are not.
    const std::vector<Case> cases{
        {1, core::TokenUsage(), "1 tool call", "1 tool call"},
        {0, core::TokenUsage(std::nullopt, 1500), "0 tool calls · 1,500 tokens",
         "0 tool calls · 1.500 tokens"},
        {1200, core::TokenUsage(1000, 234), "1200 tool calls · 1,234 tokens",
         "1200 tool calls · 1.234 tokens"},
        {2, core::TokenUsage(-5, 40), "2 tool calls · 40 tokens", "2 tool calls · 40 tokens"},
        {3, core::TokenUsage(most, most), "3 tool calls · 2,000,000,000,000 tokens",
         "3 tool calls · 2.000.000.000.000 tokens"},
    };
    for (const auto &c : cases) {
        run.toolCallCount = c.toolCalls;
        run.usage = c.usage;
        // The words stay English in both locales; only the date and the grouping of the tokens may
        // differ.
        for (const auto &[locale, tail] : {std::pair{std::string("en_US"), c.english},
                                           std::pair{std::string("de_DE"), c.german}}) {
            // The date is built with the same formatter as the app's, so this checks how the parts
            // are joined and not how a date looks.
            EXPECT_EQ(AgentRunRow::detail(run, locale, "UTC"),
                      QString::fromStdString(formatDate(run.startedAt, locale, "UTC")) +
                          QStringLiteral(" · ") + QString::fromUtf8(tail))
                << locale << " " << c.toolCalls;
        }
    }
}

TEST(AgentInfoSheet, NamesThisComputer) {
    EXPECT_EQ(AgentInfoSheet::title(), QStringLiteral("Agents on this computer"));
    // Asserted, not expected, so that a shorter list ends the test before the entry at index 3 is
    // read.
    ASSERT_EQ(AgentInfoSheet::can().size(), 5U);
    ASSERT_EQ(AgentInfoSheet::cannot().size(), 5U);
    EXPECT_EQ(AgentInfoSheet::cannot()[3].second,
              QStringLiteral("Run code, open a shell or install anything."));
    // Taking these addresses requires both functions to return references; returning the lists by
    // value would not compile here.
    for (const auto *items : {&AgentInfoSheet::can(), &AgentInfoSheet::cannot()}) {
        for (const auto &[symbol, text] : *items) {
            // The search is case-sensitive, so "machine" passes, but a text with "Machine" would
            // fail.
            EXPECT_FALSE(text.contains(QStringLiteral("Mac"))) << text.toStdString();
        }
    }
}

} // namespace agentsHomePartsTests
} // namespace
} // namespace zorva::ui
