// The audit trail's pieces: each stored step's label and layout, the tool card a tool-call step
// becomes, the usage line in two locales, the approval badges, and the Markdown document of a
// run with the fences that keep stored outputs inside their blocks.
#include "LibraryTestSupport.hpp"
#include "TestRunner.hpp"
#include "ZorvaCore/Credentials/InMemoryCredentialStore.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Records/AgentRunRecord.hpp"
#include "ZorvaPersistence/Records/AgentStepRecord.hpp"
#include "ZorvaUI/Agents/AgentAuditRow.hpp"
#include "ZorvaUI/Agents/AgentAuditScreen.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorva::ui {
namespace {
namespace agentAuditRowTests {

using persistence::AgentStepKind;
using persistence::AgentStepRecord;
using Layout = AgentAuditRow::Layout;

// 2026-12-14 15:04:05 UTC.
const core::Date auditAt = core::Date(std::chrono::seconds(1'797'260'645));

// The id "s1" matters to callers, since the activity test expects it back as the card's call id.
// Ordinal, tool name, approval and both JSON texts keep their defaults, so a test sets just the
// ones it checks.
AgentStepRecord auditStep(AgentStepKind kind, std::string text = {}) {
    AgentStepRecord step;
    step.id = "s1";
    step.runID = "r1";
    step.kind = kind;
    step.text = std::move(text);
    step.createdAt = auditAt;
    return step;
}

TEST(AgentAuditRowParts, KindsHaveTheirLabelsAndLayouts) {
    struct Case {
        // A note is the one kind whose layout depends on its text: "Step 3" gives a divider, while
        // "Step3" without the space and "A note" stay standard rows.
        AgentStepKind kind;
        const char *text;
        const char *label;
        Layout layout;
    };
    const std::vector<Case> cases{
        {AgentStepKind::plan, "", "Plan", Layout::standard},
        {AgentStepKind::modelMessage, "", "Model", Layout::model},
        {AgentStepKind::toolCall, "", "Tool call", Layout::toolCard},
        {AgentStepKind::toolResult, "", "Tool result", Layout::standard},
        {AgentStepKind::approvalRequest, "", "Approval asked", Layout::approvalCard},
        {AgentStepKind::approvalDecision, "", "Your answer", Layout::standard},
        {AgentStepKind::memoryRead, "", "Memory read", Layout::standard},
        {AgentStepKind::memoryWrite, "", "Memory write", Layout::standard},
        {AgentStepKind::note, "Step 3", "Note", Layout::divider},
        {AgentStepKind::note, "Step3", "Note", Layout::standard},
        {AgentStepKind::note, "A note", "Note", Layout::standard},
        {AgentStepKind::error, "", "Stopped", Layout::warning},
        {AgentStepKind::final, "", "Finished", Layout::success},
    };
    for (const Case &c : cases) {
        const AgentStepRecord step = auditStep(c.kind, c.text);
        EXPECT_EQ(AgentAuditRow::label(c.kind).toStdString(), c.label) << c.label;
        // The text is added to the message because three rows share the label "Note".
        EXPECT_EQ(AgentAuditRow::layout(step), c.layout) << c.label << " " << c.text;
    }
    using Decision = persistence::ApprovalDecision;
    using Tone = design::ZorvaBadge::Tone;
    EXPECT_EQ(AgentAuditRow::approvalBadge(Decision::autoApproved).text, QStringLiteral("Allowed"));
    EXPECT_EQ(AgentAuditRow::approvalBadge(Decision::approved).tone, Tone::success);
    EXPECT_EQ(AgentAuditRow::approvalBadge(Decision::denied).text, QStringLiteral("Denied"));
    // An expired request and a step without a decision must look the same. Both elements are
    // written as optionals so that the braced list has one element type.
    for (const auto none : {std::optional(Decision::expired), std::optional<Decision>()}) {
        const auto badge = AgentAuditRow::approvalBadge(none);
        EXPECT_EQ(badge.text, QStringLiteral("No answer"));
        EXPECT_FALSE(badge.symbol.has_value());
        EXPECT_EQ(badge.tone, Tone::neutral);
    }
    // Locale and zone are passed in, so the result does not depend on the machine: 15:04:05 UTC
    // becomes 3:04:05 in en_US.
    const QString caption =
        AgentAuditRow::caption(QStringLiteral("Model"), auditAt, "en_US", "UTC");
    // The comparison ends before "PM", so the kind of space ICU puts in front of it does not
    // matter.
    EXPECT_TRUE(caption.startsWith(QStringLiteral("Model \u00B7 3:04:05")))
        << caption.toStdString();
}

TEST(AgentAuditRowParts, ToolCallStepsBecomeTheToolCardsValue) {
    using State = AgentToolActivity::State;
    using Category = agents::InjectionFinding::Category;
    // The three optionals after the name are what the step stores, and the rest is what the card
    // must hold. A missing tool name becomes "tool", and input that is absent or does not parse
    // becomes an empty object, so a damaged step still gives a card.
    struct Case {
        const char *name;
        std::optional<std::string> toolName;
        std::optional<std::string> input;
        std::optional<std::string> output;
        std::string tool;
        std::string arguments;
        // The state follows from whether an output is stored at all. Without one the call was
        // interrupted; a call that failed is still finished, and its failure shows in isError.
        State state;
        // This is the "text" member of the output if there is one. Otherwise the whole stored
        // output is shown, so {"value":3} and "plain words" both come through unchanged.
        std::optional<std::string> text;
        // True needs a JSON boolean: the string "yes" counts as no error.
        bool isError;
        // A finding needs a category that is known. Of the four entries in the "findings" case,
        // the one with category "unknown" and the one with no category are dropped, and the one
        // without an excerpt is kept with an empty excerpt. A "flagged" member that is not an
        // array gives no findings and does not spoil the text.
        std::vector<agents::InjectionFinding> flagged;
    };
    const std::vector<Case> cases{
        {"interrupted",
         "read_file",
         R"({"path":"a.txt"})",
         std::nullopt,
         "read_file",
         R"({"path":"a.txt"})",
         State::interrupted,
         std::nullopt,
         false,
         {}},
        {"finished",
         "read_file",
         R"({"path":"a.txt"})",
         R"({"text":"Hello","isError":false})",
         "read_file",
         R"({"path":"a.txt"})",
         State::finished,
         "Hello",
         false,
         {}},
        {"failed",
         std::nullopt,
         "not json",
         R"({"text":"No such file","isError":true})",
         "tool",
         "{}",
         State::finished,
         "No such file",
         true,
         {}},
        {"no text member",
         "calc",
         std::nullopt,
         R"({"value":3})",
         "calc",
         "{}",
         State::finished,
         R"({"value":3})",
         false,
         {}},
        {"not json",
         "calc",
         std::nullopt,
         "plain words",
         "calc",
         "{}",
         State::finished,
         "plain words",
         false,
         {}},
        {"isError not a bool",
         "calc",
         std::nullopt,
         R"({"text":"x","isError":"yes"})",
         "calc",
         "{}",
         State::finished,
         "x",
         false,
         {}},
        {"findings",
         "web_fetch",
         std::nullopt,
         R"({"text":"page","flagged":[{"category":"requestsSecrets","excerpt":"send keys"},)"
         R"({"category":"unknown","excerpt":"x"},{"excerpt":"no category"},)"
         R"({"category":"exfiltration"}]})",
         "web_fetch",
         "{}",
         State::finished,
         "page",
         false,
         {{Category::requestsSecrets, "send keys"}, {Category::exfiltration, ""}}},
        {"flagged not an array",
         "web_fetch",
         std::nullopt,
         R"({"text":"p","flagged":{}})",
         "web_fetch",
         "{}",
         State::finished,
         "p",
         false,
         {}},
    };
    for (const Case &c : cases) {
        // A new step for each case, so that no stored text is carried over from the case before.
        AgentStepRecord step = auditStep(AgentStepKind::toolCall);
        step.toolName = c.toolName;
        step.inputJSON = c.input;
        step.outputJSON = c.output;
        const AgentToolActivity tool = AgentAuditRow::activity(step);
        EXPECT_EQ(tool.callID, "s1") << c.name;
        EXPECT_EQ(tool.name, c.tool) << c.name;
        // The arguments are a parsed value, so they are compared in their written form.
        EXPECT_EQ(tool.arguments.serialized(false), c.arguments) << c.name;
        EXPECT_EQ(tool.state, c.state) << c.name;
        // No case stores a decision on its step, so the card must not show one.
        EXPECT_FALSE(tool.approval.has_value()) << c.name;
        EXPECT_EQ(tool.output, c.text) << c.name;
        EXPECT_EQ(tool.isError, c.isError) << c.name;
        EXPECT_EQ(tool.flagged, c.flagged) << c.name;
    }
}

TEST(AgentAuditRowParts, UsageLineNamesThePresentCountsInTheLocale) {
    struct Case {
        const char *locale;
        core::TokenUsage usage;
        std::optional<std::string> line;
    };
    // Cached input alone is not enough for a line: with neither input nor output counted, the
    // result is no value, not an empty text.
    core::TokenUsage others;
    others.cachedInputTokens = 40;
    // The locale changes the grouping of digits, 1,200 against 1.200, but not the English words. A
    // missing count is left out together with its words and the dot between them.
    const std::vector<Case> cases{
        {"en_US", core::TokenUsage(1200, 30), "1,200 tokens in \u00B7 30 out"},
        {"de_DE", core::TokenUsage(1200, 30), "1.200 tokens in \u00B7 30 out"},
        {"en_US", core::TokenUsage(std::nullopt, 30), "30 out"},
        {"en_US", core::TokenUsage(5, std::nullopt), "5 tokens in"},
        {"en_US", others, std::nullopt},
    };
    for (const Case &c : cases) {
        const auto line = AgentAuditRow::usageLine(c.usage, c.locale);
        // The line is turned into an optional std::string so that a missing line and a text can be
        // compared in one check.
        EXPECT_EQ(line ? std::optional(line->toStdString()) : std::nullopt, c.line) << c.locale;
    }
}

TEST(AgentAuditRowParts, MarkdownWritesTheRunAndItsStepsAndFencesStoredOutputs) {
    persistence::AgentRunRecord run;
    run.id = "r1";
    run.profileName = "Writing helper";
    run.model = core::ModelRef(core::ProviderKind::openAI, "gpt-test");
    run.goal = "Write `code` and *more*.";
    run.status = persistence::AgentRunStatus::completed;
    run.startedAt = auditAt;
    // 65 seconds carry the end into the next minute, 15:05:10, so Started and Ended differ even in
    // a format without seconds.
    run.finishedAt = auditAt + std::chrono::seconds(65);
    run.toolCallCount = 1;
    // The document writes the sum of both counts, 1200 + 34 = 1,234.
    run.usage = core::TokenUsage(1200, 34);
    run.costUSD = 0.0123;
    run.result = "All done.";

    AgentStepRecord divider = auditStep(AgentStepKind::note, "Step 1");
    AgentStepRecord call = auditStep(AgentStepKind::toolCall);
    // Ordinal 1 is printed as item 2, since the document counts from one.
    call.ordinal = 1;
    call.toolName = "calculator";
    call.approval = persistence::ApprovalDecision::approved;
    call.inputJSON = R"({"expression":"1+1"})";
    // A fetched page's line of grave accents would close a three-accent fence early.
    call.outputJSON = R"({"text":"two\n```\n# Injected heading","isError":false})";
    AgentStepRecord failed = auditStep(AgentStepKind::toolResult, "It failed.");
    failed.ordinal = 2;
    // There is no "text" member here, so the object itself is written. It comes out as
    // {"code":7,"isError":true}, with its keys in another order than stored, because it is written
    // anew from the parsed value. Its isError also turns the heading into "Error output:".
    failed.outputJSON = R"({"isError":true,"code":7})";
    AgentStepRecord broken = auditStep(AgentStepKind::final);
    broken.ordinal = 3;
    // Output that does not parse adds no block to this step: item 4 is followed directly by the
    // result.
    broken.outputJSON = "{not json";

    const std::string locale = "en_US";
    const std::string zone = "UTC";
    // Times, dates and the cost are taken from the formatters, so the expected document does not
    // depend on ICU's spacing. What the time formatter gives is checked separately after the
    // comparison.
    const std::string time = formatDate(auditAt, locale, zone, DateForm::time);
    // The goal and the result are written as they stand, with their Markdown live, while input and
    // output go into fences. The fence grows with its content: the page's line of three accents
    // makes the output's fence four long, so the injected heading stays inside the block.
    const std::string expected = "# Agent run: Writing helper\n"
                                 "\n"
                                 "- Status: Completed\n"
                                 "- Started: " +
                                 formatDate(run.startedAt, locale, zone) +
                                 "\n"
                                 "- Ended: " +
                                 formatDate(*run.finishedAt, locale, zone) +
                                 "\n"
                                 "- Model: gpt-test (OpenAI)\n"
                                 "- Tool calls: 1\n"
                                 "- Tokens: 1,234\n"
                                 "- Cost: " +
                                 core::CostEstimate::format(0.0123) +
                                 "\n"
                                 "\n## Goal\n\nWrite `code` and *more*.\n\n## Events\n\n"
                                 "1. **Note** \u00B7 " +
                                 time +
                                 "\n\nStep 1\n\n"
                                 "2. **Tool call** `calculator` (approved) \u00B7 " +
                                 time +
                                 "\n\n"
                                 "Input:\n```json\n{\"expression\":\"1+1\"}\n```\n\n"
                                 "Output:\n````\ntwo\n```\n# Injected heading\n````\n\n"
                                 "3. **Tool result** \u00B7 " +
                                 time +
                                 "\n\nIt failed.\n\n"
                                 "Error output:\n```\n{\"code\":7,\"isError\":true}\n```\n\n"
                                 "4. **Finished** \u00B7 " +
                                 time +
                                 "\n\n"
                                 "## Result\n\nAll done.\n";
    // The library is needed to write the model's line. It has no credentials here, and the model
    // comes out as its id followed by the provider's name.
    const ModelLibrary library(testing::memoryStore(),
                               std::make_shared<core::InMemoryCredentialStore>(
                                   std::unordered_map<std::string, std::string>{}),
                               {}, *testRunner());
    EXPECT_EQ(
        AgentAuditScreen::markdown(run, library, {divider, call, failed, broken}, locale, zone),
        expected);
    // The document's times leave out the seconds, while timeWithSeconds must show them for the
    // same moment.
    EXPECT_TRUE(
        formatDate(auditAt, locale, zone, DateForm::timeWithSeconds).starts_with("3:04:05"));
    EXPECT_TRUE(time.starts_with("3:04")) << time;
    // The prefix "3:04" would also match "3:04:05", so the seconds are ruled out on their own.
    EXPECT_EQ(time.find("3:04:05"), std::string::npos) << time;

    // A stopped run without steps, counts, cost or result.
    persistence::AgentRunRecord bare;
    // Model and end time are left unset and their lines disappear. Tokens and cost keep their
    // lines and say that the value is missing.
    bare.profileName = "Analyst";
    bare.goal = "Look.";
    bare.status = persistence::AgentRunStatus::cancelled;
    bare.startedAt = auditAt;
    // An empty result is treated like a missing one: no "Result" heading is written. The "Events"
    // heading stays even with no steps under it.
    bare.result = "";
    EXPECT_EQ(AgentAuditScreen::markdown(bare, library, {}, locale, zone),
              "# Agent run: Analyst\n\n- Status: Stopped\n- Started: " +
                  formatDate(auditAt, locale, zone) +
                  "\n- Tool calls: 0\n- Tokens: not reported\n- Cost: unknown\n\n## Goal\n\n"
                  "Look.\n\n## Events\n");
}

} // namespace agentAuditRowTests
} // namespace
} // namespace zorva::ui
