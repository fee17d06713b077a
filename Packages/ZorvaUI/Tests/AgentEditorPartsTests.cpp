// What the agent editor derives from its state alone: the limit texts, the resolved profile,
// dirtiness and Save, the output stepper, tool switches in catalogue order, rule changes that
// fall back to a preset, the tool sections' footers, host entries against the real web policy,
// and the routes a deleted agent closes, with the page stack removing pages below its top.
#include "ZorvaAgents/Tools/WebHostPolicy.hpp"
#include "ZorvaUI/Agents/AgentEditorFormState.hpp"
#include "ZorvaUI/Agents/AgentRoute.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"

#include <QApplication>
#include <QPointer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <limits>

namespace zorva::ui {
namespace {
namespace agentEditorPartsTests {

using agents::ApprovalRule;
using agents::AutonomyProfile;
using agents::PermissionLevel;
using agents::ToolRisk;
using State = AgentEditorFormState;

// The baseline for these tests: it has a name and sets no token or cost limit, so an existing
// agent opened from it starts clean and can be saved. Tests that need something else change their
// own copy.
agents::AgentProfile profile() {
    agents::AgentProfile p("id-1", "Writer", "Be brief.",
                           core::ModelRef(core::ProviderKind::openAI, "gpt"),
                           {"calculator", "datetime"});
    return p;
}

// The results fit joining the ASCII digits into one number: "200.000" gives 200000, "-5000" gives
// 5000, and "1e6" gives 16, which is below 1000. Twenty nines overflow a 64-bit integer and give
// no limit. Skipping the fraction sign would leave 1200, a valid limit, so the empty result there
// shows that such a character spoils the whole text.
TEST(AgentEditorLimits, TokenTextsParseToAWholeNumberOfAtLeastAThousand) {
    const struct {
        const char *text;
        std::optional<std::int64_t> limit;
    } cases[] = {
        {"200,000", 200000},
        {"200 000", 200000},
        {"200.000", 200000},
        {"999", std::nullopt},
        {"1000", 1000},
        {"1e6", std::nullopt}, // the digits 1 and 6
        {"", std::nullopt},
        {"-5000", 5000},
        {"99999999999999999999", std::nullopt},
        {"\u0663\u0660\u0660\u0660", std::nullopt}, // Arabic-Indic digits
        {"12\u00BD00", std::nullopt},               // a vulgar fraction is numeric too
        {"abc", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(State::tokenLimit(QString::fromUtf8(c.text)), c.limit) << c.text;
    }
}

// Here a comma is a decimal separator, unlike in token texts, where it is dropped: "0,75" is 0.75.
// A space before and a tab after are tolerated, but a trailing newline is not. Number parsers
// commonly accept "inf" and "nan", so these rows make sure that neither becomes a limit.
TEST(AgentEditorLimits, CostTextsParseToAnAmountAboveZero) {
    const struct {
        const char *text;
        std::optional<double> cost;
    } cases[] = {
        {"0,75", 0.75},        {" 2.5\t", 2.5},       {"0", std::nullopt},     {"-1", std::nullopt},
        {"abc", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt},   {"", std::nullopt},
        {"1e-3", 0.001},       {"+3", 3.0},           {"2.5\n", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(State::costLimit(QString::fromUtf8(c.text)), c.cost) << c.text;
    }
}

// A stored limit with more decimals, or below half a cent, reopens as itself.
TEST(AgentEditorLimits, AStoredCostReopensAsTheSameValue) {
    const struct {
        double stored;
        const char *text;
    } cases[] = {{1.5, "1.50"},    {0.5, "0.50"}, {2, "2.00"},    {1.255, "1.255"},
                 {0.004, "0.004"}, {0.1, "0.10"}, {1e-9, "1e-09"}};
    for (const auto &c : cases) {
        // Two decimals are used where they hold the value, and more where they don't. Rounding
        // 0.004 to "0.00" would give a text that parses to no limit, and rounding 1.255 would
        // change the amount.
        EXPECT_EQ(State::costTextFor(c.stored), QString::fromLatin1(c.text)) << c.stored;
        agents::AgentProfile p = profile();
        p.budgets.maxTotalCostUSD = c.stored;
        const State state(p, false);
        EXPECT_TRUE(state.limitCost);
        // The state compares what its texts resolve to with the stored profile, so a text that did
        // not parse back to the same double would mark an untouched agent as changed. Even "1e-09"
        // has to survive this.
        EXPECT_FALSE(state.isDirty()) << c.stored;
        EXPECT_TRUE(state.canSave()) << c.stored;
    }
}

// The texts are filled in while the switches are off, so switching a limit on starts from a usable
// value. A stored limit is shown as plain digits without grouping, as with 5000.
TEST(AgentEditorLimits, UnsetLimitsOpenOffWithTheirDefaultTexts) {
    const State state(profile(), false);
    EXPECT_FALSE(state.limitTokens);
    EXPECT_EQ(state.tokenText, QStringLiteral("200000"));
    EXPECT_FALSE(state.limitCost);
    EXPECT_EQ(state.costText, QStringLiteral("0.50"));
    agents::AgentProfile limited = profile();
    limited.budgets.maxTotalTokens = 5000;
    EXPECT_EQ(State(limited, false).tokenText, QStringLiteral("5000"));
}

TEST(AgentEditorState, ResolvedFoldsTheSwitchedOnLimitsIn) {
    State state(profile(), false);
    state.tokenText = QStringLiteral("garbage");
    state.costText = QStringLiteral("0");
    // Switched off, their texts are ignored.
    ASSERT_TRUE(state.resolved());
    // The unusable text must leave no trace: the budget stays unset and the state clean.
    EXPECT_EQ(state.resolved()->budgets.maxTotalTokens, std::nullopt);
    EXPECT_FALSE(state.isDirty());
    // Now "garbage" counts, and there is no resolved profile left to compare. That state is
    // treated as dirty, so the edit is not taken for an unchanged agent, but it cannot be saved.
    state.limitTokens = true;
    EXPECT_FALSE(state.resolved());
    EXPECT_TRUE(state.isDirty());
    EXPECT_FALSE(state.canSave());
    state.tokenText = QStringLiteral("50,000");
    // The token text is valid by now, yet the cost text "0" is not above zero. One bad limit is
    // enough to leave the whole profile unresolved.
    state.limitCost = true;
    EXPECT_FALSE(state.resolved());
    state.costText = QStringLiteral("1,25");
    ASSERT_TRUE(state.resolved());
    // "50,000" became 50000 because the comma was dropped, while "1,25" became 1.25 because it was
    // read as a decimal separator.
    EXPECT_EQ(state.resolved()->budgets.maxTotalTokens, 50000);
    EXPECT_EQ(state.resolved()->budgets.maxTotalCostUSD, 1.25);
    EXPECT_EQ(state.resolved()->name, "Writer");
    EXPECT_TRUE(state.isDirty());
    EXPECT_TRUE(state.canSave());
    // A save in progress blocks another one, even though the edits are valid and still dirty.
    state.isSaving = true;
    EXPECT_FALSE(state.canSave());
}

TEST(AgentEditorState, DirtinessAndSave) {
    // A new agent is dirty by its name and instructions only.
    State fresh(profile(), true);
    // The baseline brings a name and instructions, so both are emptied first to get the state of
    // an untouched new agent.
    fresh.draft.name.clear();
    fresh.draft.instructions.clear();
    fresh.setToolBinding("web_fetch", true);
    fresh.draft.budgets.maxSteps = 3;
    EXPECT_FALSE(fresh.isDirty());
    EXPECT_FALSE(fresh.canSave());
    // Dirtiness looks at the raw text, while saving needs a name that is more than whitespace.
    // Three spaces are therefore dirty but cannot be saved.
    fresh.draft.name = "   ";
    EXPECT_TRUE(fresh.isDirty());
    EXPECT_FALSE(fresh.canSave());
    // The instructions are still empty here, so a name alone is enough for saving, and whitespace
    // around it does no harm.
    fresh.draft.name = " Helper\n";
    EXPECT_TRUE(fresh.canSave());

    // An unchanged existing agent is clean and can be saved again.
    State existing(profile(), false);
    EXPECT_FALSE(existing.isDirty());
    EXPECT_TRUE(existing.canSave());
    // For an existing agent a change in a nested setting counts too, unlike the step limit of the
    // new agent above.
    existing.draft.delegation.maxParallel = 2;
    EXPECT_TRUE(existing.isDirty());
}

// Reading limits the stored value to the range 256 to 16384 and shows 2048 when none is set. So
// 100 reads as 256 and 50000 as 16384, while 4096 passes unchanged.
TEST(AgentEditorState, OutputTokensReadClampedAndWriteAsGiven) {
    const struct {
        std::optional<std::int64_t> stored;
        std::int64_t shown;
    } cases[] = {{std::nullopt, 2048}, {100, 256}, {50000, 16384}, {4096, 4096}};
    for (const auto &c : cases) {
        State state(profile(), false);
        state.draft.budgets.maxOutputTokensPerTurn = c.stored;
        EXPECT_EQ(state.outputTokens(), c.shown);
    }
    State state(profile(), false);
    state.draft.budgets.maxOutputTokensPerTurn.reset();
    // A step starts from the value shown, not from the missing stored one: 2048 + 256 = 2304.
    state.setOutputTokens(state.outputTokens() + 256);
    EXPECT_EQ(state.draft.budgets.maxOutputTokensPerTurn, 2304);
}

TEST(AgentEditorTools, SwitchesKeepCatalogueOrderAndUnknownNamesLast) {
    State state(profile(), true);
    // The list starts out of order on purpose, with a name the catalogue does not know between two
    // that it does.
    state.draft.allowedTools = {"calculator", "legacy_tool", "datetime"};
    EXPECT_TRUE(state.toolBinding("calculator"));
    EXPECT_FALSE(state.toolBinding("web_fetch"));
    state.setToolBinding("web_fetch", true);
    // This tool is switched on after web_fetch but must end up before it, because the catalogue
    // decides the position, not the order of clicks. The unknown name is kept and moves to the
    // end.
    state.setToolBinding("document_search", true);
    EXPECT_EQ(state.draft.allowedTools,
              (std::vector<std::string>{"calculator", "datetime", "document_search", "web_fetch",
                                        "legacy_tool"}));
    state.setToolBinding("calculator", false);
    // Switching off and on again brings calculator back to the front instead of appending it. The
    // second switch-on must not add a duplicate.
    state.setToolBinding("calculator", true);
    state.setToolBinding("calculator", true);
    EXPECT_EQ(state.draft.allowedTools,
              (std::vector<std::string>{"calculator", "datetime", "document_search", "web_fetch",
                                        "legacy_tool"}));
    state.setToolBinding("web_fetch", false);
    EXPECT_FALSE(state.toolBinding("web_fetch"));
}

TEST(AgentEditorAutonomy, ARuleChangeBecomesCustomUntilItEqualsAPreset) {
    State state(profile(), false);
    state.draft.autonomy = AutonomyProfile::balanced();
    // One changed rule leaves the balanced preset. The custom profile then holds rules for all
    // five levels, not just the changed one, so the other levels keep their answers.
    state.setRule(PermissionLevel::sensitiveData, ApprovalRule::allow);
    EXPECT_EQ(state.draft.autonomy.kind(), AutonomyProfile::Kind::custom);
    EXPECT_EQ(state.draft.autonomy.customRules().size(), 5U);
    EXPECT_EQ(State::ruleText(state.draft.autonomy.rule(PermissionLevel::sensitiveData),
                              ToolRisk::readsUserData),
              QStringLiteral("Runs without asking, under this agent's autonomy."));
    // With this second change the rules match the advanced preset, so the profile becomes that
    // preset again instead of a custom copy with equal rules.
    state.setRule(PermissionLevel::externalNetwork, ApprovalRule::askOncePerRun);
    EXPECT_EQ(state.draft.autonomy, AutonomyProfile::advanced());
    // Leaving a preset works the same way when the preset was reached through edits.
    state.setRule(PermissionLevel::externalSideEffects, ApprovalRule::never);
    EXPECT_EQ(state.draft.autonomy.kind(), AutonomyProfile::Kind::custom);
}

// The text depends on the rule and the risk together. Under allow, safe tools get their own
// sentence, and under the two asking rules askOncePerRun and askEveryTime, tools that send data
// out are described per website. askEveryTime mentions a way to allow the rest of a run, while
// alwaysAsk says there is none.
TEST(AgentEditorAutonomy, ToolSectionFootersFollowTheRule) {
    const struct {
        ApprovalRule rule;
        ToolRisk risk;
        const char *text;
    } cases[] = {
        {ApprovalRule::allow, ToolRisk::safe,
         "Never asks: these tools cannot reach your data or the network."},
        {ApprovalRule::allow, ToolRisk::writesUserData,
         "Runs without asking, under this agent's autonomy."},
        {ApprovalRule::askOncePerRun, ToolRisk::sendsDataExternally,
         "Asks you once per website in each run."},
        {ApprovalRule::askOncePerRun, ToolRisk::readsUserData,
         "Asks you the first time in each run."},
        {ApprovalRule::askEveryTime, ToolRisk::sendsDataExternally,
         "Asks you every time, per website. You can allow a website for the rest of a run."},
        {ApprovalRule::askEveryTime, ToolRisk::destructive,
         "Asks you every time. You can allow it for the rest of a run."},
        {ApprovalRule::alwaysAsk, ToolRisk::safe, "Asks you every time, with no shortcut."},
        {ApprovalRule::never, ToolRisk::readsUserData,
         "Not allowed for this agent: calls are refused without asking."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(State::ruleText(c.rule, c.risk), QString::fromUtf8(c.text)) << c.text;
    }
}

TEST(AgentEditorHosts, EntriesReduceToTheirHostOrSayWhyNot) {
    const QString notAWebsite =
        QStringLiteral("That is not a website name. Enter something like example.com.");
    const struct {
        const char *typed;
        std::optional<std::string> added;
        // Three cases: no value means that no error is expected, a text is the expected message,
        // and a null pointer inside the optional stands for the general notAWebsite message. A row
        // without an added host must set this field, because the loop dereferences it.
        std::optional<const char *> error;
    } cases[] = {
        {"HTTPS://Docs.Example.ORG/path?q=1", "docs.example.org", std::nullopt},
        {"example.org", "example.org", std::nullopt},
        {"  example.org:8443  ", "example.org", std::nullopt},
        {"user:pw@example.org", "example.org", std::nullopt},
        {"example.org.", "example.org", std::nullopt},
        {"http://example.org", std::nullopt, "Only https websites can be fetched."},
        {"ftp://example.org", std::nullopt, "Only https websites can be fetched."},
        {"localhost", std::nullopt, "Local hosts cannot be fetched."},
        {"http://localhost", std::nullopt, "Local hosts cannot be fetched."},
        {"printer.local", std::nullopt, "Local hosts cannot be fetched."},
        {"intranet", std::nullopt,
         "Single-label hosts cannot be fetched; use a full public domain name."},
        {"192.168.1.10", std::nullopt,
         "Private, loopback and link-local addresses cannot be fetched."},
        {"[::1]", std::nullopt, "Private, loopback and link-local addresses cannot be fetched."},
        {"010.1.2.3", std::nullopt, "Ambiguous numeric hosts cannot be fetched."},
        {"https://", std::nullopt, nullptr},
    };
    // Built with 8443, the port typed in one of the rows. The host is stored without it.
    const agents::WebHostPolicy policy{{8443}};
    for (const auto &c : cases) {
        State state(profile(), false);
        state.newHost = QString::fromUtf8(c.typed);
        state.addHost(policy);
        if (c.added) {
            EXPECT_EQ(state.draft.preApprovedWebHosts, std::vector<std::string>{*c.added})
                << c.typed;
            EXPECT_EQ(state.hostError, std::nullopt) << c.typed;
            // The field is emptied after a success, ready for the next host. After a refusal it
            // keeps the typed text, so the user can correct it.
            EXPECT_TRUE(state.newHost.isEmpty());
        } else {
            EXPECT_TRUE(state.draft.preApprovedWebHosts.empty()) << c.typed;
            EXPECT_EQ(state.hostError,
                      *c.error == nullptr ? notAWebsite : QString::fromUtf8(*c.error))
                << c.typed;
            EXPECT_EQ(state.newHost, QString::fromUtf8(c.typed));
        }
    }
}

TEST(AgentEditorHosts, RepeatsAddNothingAndRemovalTakesEveryCopy) {
    State state(profile(), false);
    const agents::WebHostPolicy policy;
    state.newHost = QStringLiteral("   ");
    state.addHost(policy);
    EXPECT_EQ(state.hostError, std::nullopt);
    // This refusal leaves an error behind, so that the next entry can show that it gets cleared.
    state.newHost = QStringLiteral("http://example.org");
    state.addHost(policy);
    ASSERT_TRUE(state.hostError);
    // The list already holds a duplicate, as a stored profile might. Adding "Example.org" reduces
    // to a host that is present, so the size stays 3, yet the entry counts as handled: the field
    // is emptied and the old error goes.
    state.draft.preApprovedWebHosts = {"example.org", "a.example", "example.org"};
    state.newHost = QStringLiteral("Example.org");
    state.addHost(policy);
    EXPECT_EQ(state.hostError, std::nullopt);
    EXPECT_TRUE(state.newHost.isEmpty());
    EXPECT_EQ(state.draft.preApprovedWebHosts.size(), 3U);
    // Both copies must go, or the host would stay approved after the user removed it.
    state.removeHost("example.org");
    EXPECT_EQ(state.draft.preApprovedWebHosts, std::vector<std::string>{"a.example"});
}

// Run and edit routes for the given agent are dropped wherever they are in the path, and the rest
// keep their order. History and audit pages of the same agent stay, and so do create and
// knowledge, which carry no agent ID. An unknown ID leaves the path as it was.
TEST(AgentRoutePruning, ADeletedAgentClosesItsRunAndEditorPagesOnly) {
    const std::vector<AgentRoute> path{
        {AgentRoute::run{"a"}},    {AgentRoute::history{"a"}}, {AgentRoute::edit{"b"}},
        {AgentRoute::audit{"a"}},  {AgentRoute::run{"b"}},     {AgentRoute::create{}},
        {AgentRoute::knowledge{}}, {AgentRoute::edit{"a"}},
    };
    EXPECT_EQ(AgentRoute::pruned(path, "a"), (std::vector<AgentRoute>{{AgentRoute::history{"a"}},
                                                                      {AgentRoute::edit{"b"}},
                                                                      {AgentRoute::audit{"a"}},
                                                                      {AgentRoute::run{"b"}},
                                                                      {AgentRoute::create{}},
                                                                      {AgentRoute::knowledge{}}}));
    EXPECT_EQ(AgentRoute::pruned(path, "zzz"), path);
}

TEST(PageStackRemoval, AMiddlePageGoesAndTheTopStays) {
    auto *root = new QWidget;
    PageStack stack(root, QStringLiteral("Root"));
    // A QPointer turns null when its object is destroyed, so the test can check for deletion
    // without touching freed memory.
    QPointer<QWidget> first = new QWidget;
    QPointer<QWidget> second = new QWidget;
    QWidget *third = new QWidget;
    stack.push(first, QStringLiteral("One"));
    stack.push(second, QStringLiteral("Two"));
    stack.push(third, QStringLiteral("Three"));
    auto *item = new QToolButton;
    // The button belongs to the second page, so it must be deleted along with that page although
    // it was handed over separately.
    stack.setPageItems(second, nullptr, item);
    QPointer<QToolButton> watched = item;
    // Index 0 is the root, so 2 is the page titled "Two", which lies below the top.
    stack.remove(2);
    stack.remove(0); // the root stays
    stack.remove(9); // nothing there
    // Widgets released through deleteLater are destroyed when their deferred-delete event is
    // delivered. No event loop runs here, so the events are sent by hand before the pointers are
    // checked.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());
    EXPECT_TRUE(watched.isNull());
    // The depth leaves out the root: "One" and "Three" remain.
    EXPECT_EQ(stack.depth(), 2);
    EXPECT_EQ(stack.top(), third);
    EXPECT_EQ(stack.title(), QStringLiteral("Three"));
    // The hidden Back button is a setting of the page, not of the stack. It must show again once
    // "Three" is popped and "One" is on top.
    stack.setBackHidden(third, true);
    EXPECT_TRUE(stack.backButton()->isHidden());
    stack.pop();
    EXPECT_EQ(stack.top(), first.data());
    EXPECT_EQ(stack.title(), QStringLiteral("One"));
    EXPECT_FALSE(stack.backButton()->isHidden());
}

} // namespace agentEditorPartsTests
} // namespace
} // namespace zorva::ui
