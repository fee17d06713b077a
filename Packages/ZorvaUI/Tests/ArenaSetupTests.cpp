/*
 * Checks the rules behind the arena setup form by calling static functions on hand-built values,
 * with no widget, store or provider created. Small helpers build model references and cost rows,
 * and the same rows and budget are then passed through the status, the question, its title and its
 * message to pin how these agree. The draft tests change their records step by step, so later
 * expectations in a test depend on the assignments above them. An absent optional carries meaning
 * throughout: a rejected text, an unknown price, no budget in force or nothing that blocks the
 * run.
 */
#include "ZorvaUI/Arena/ArenaDraft.hpp"
#include "ZorvaUI/Arena/ArenaSetupView.hpp"
#include "ZorvaUI/Arena/ArenaTemplateSheet.hpp"
#include "ZorvaUI/Arena/ArenaWorkspace.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"

#include <QString>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zorva::ui::testing {
namespace {
namespace arenaSetupTests {

using Basis = core::CostEstimate::Basis;

// Every reference shares one provider, so two of them differ by model name alone.
core::ModelRef cloud(const std::string &model) {
    return core::ModelRef(core::ProviderKind::openAI, model);
}

// Basis and amount are set independently, which lets a test pair an estimate with a missing
// amount. An absent amount means an unknown price, while 0.0 is a known price of nothing.
ArenaPreflight::Row row(const std::string &model, Basis basis, std::optional<double> amount) {
    ArenaPreflight::Row made{.ref = cloud(model)};
    made.estimate.basis = basis;
    made.estimate.amountUSD = amount;
    return made;
}

// Fills in the rows only, so the totals and counts the tests expect have to come from those rows.
ArenaPreflight preflightOf(std::vector<ArenaPreflight::Row> rows) {
    ArenaPreflight made;
    made.rows = std::move(rows);
    return made;
}

// ---- The budget as typed ----

struct BudgetCase {
    const char *text;
    // Absent when the text must be refused. Zero and negative numbers are still parsed values
    // here; enteredBudget is what turns them away.
    std::optional<double> parsed;
};

class ArenaBudgetGrammar : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(ArenaBudgetGrammar, ReadsExactlyTheWholeText) {
    const auto &c = GetParam();
    const auto parsed = ArenaSetupView::parseBudget(c.text);
    // Has to be an assertion that stops the case: past it, both sides hold a value or neither
    // does, so reading the expected value below is valid.
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << '"' << c.text << '"';
    if (parsed) {
        EXPECT_DOUBLE_EQ(*parsed, *c.parsed) << '"' << c.text << '"';
    }
}

// A comma counts as a decimal mark, not as grouping, so 0,05 is 0.05 while 1,000.5 is refused. One
// leading sign and an exponent are fine; surrounding whitespace, a currency sign, a second sign,
// hexadecimal, inf, nan and an overflowing 1e999 are not.
INSTANTIATE_TEST_SUITE_P(
    Texts, ArenaBudgetGrammar,
    ::testing::Values(BudgetCase{"0.10", 0.10}, BudgetCase{"0,05", 0.05}, BudgetCase{"2", 2.0},
                      BudgetCase{"1e-3", 0.001}, BudgetCase{"1E2", 100.0}, BudgetCase{"+0.5", 0.5},
                      BudgetCase{"-1", -1.0}, BudgetCase{"0", 0.0}, BudgetCase{".5", 0.5},
                      BudgetCase{"", std::nullopt}, BudgetCase{" 0.10", std::nullopt},
                      BudgetCase{"0.10 ", std::nullopt}, BudgetCase{"$0.10", std::nullopt},
                      BudgetCase{"0.1.2", std::nullopt}, BudgetCase{"1,000.5", std::nullopt},
                      BudgetCase{"abc", std::nullopt}, BudgetCase{"+-1", std::nullopt},
                      BudgetCase{"++1", std::nullopt}, BudgetCase{"inf", std::nullopt},
                      BudgetCase{"nan", std::nullopt}, BudgetCase{"1e999", std::nullopt},
                      BudgetCase{"0x10", std::nullopt}, BudgetCase{"\n1", std::nullopt}));

// Adds two conditions to the parsing: the switch must be on and the number above zero. So 0 and
// -3, which parse, give no budget, just like an empty field or a valid 0.25 with the switch off.
TEST(ArenaBudget, CountsOnlyWhenOnAndAboveZero) {
    EXPECT_EQ(ArenaSetupView::enteredBudget(true, QStringLiteral("0,25")), 0.25);
    EXPECT_EQ(ArenaSetupView::enteredBudget(false, QStringLiteral("0.25")), std::nullopt);
    EXPECT_EQ(ArenaSetupView::enteredBudget(true, QStringLiteral("0")), std::nullopt);
    EXPECT_EQ(ArenaSetupView::enteredBudget(true, QStringLiteral("-3")), std::nullopt);
    EXPECT_EQ(ArenaSetupView::enteredBudget(true, QStringLiteral("")), std::nullopt);
    // Six significant digits, no trailing zeros.
    EXPECT_EQ(ArenaSetupView::budgetText(0.25), QStringLiteral("0.25"));
    EXPECT_EQ(ArenaSetupView::budgetText(0.1), QStringLiteral("0.1"));
    // The text is rounded, so a budget with more than six significant digits does not survive
    // being written out and parsed again.
    EXPECT_EQ(ArenaSetupView::budgetText(0.1234567), QStringLiteral("0.123457"));
    EXPECT_EQ(ArenaSetupView::budgetText(2), QStringLiteral("2"));
}

// ---- Blocker ----

TEST(ArenaSetupBlocker, FirstRuleThatApplies) {
    // This draft is complete, yet the first argument alone blocks it: that rule comes ahead of
    // anything the draft contains.
    ArenaDraft draft;
    draft.competitors = {cloud("a"), cloud("b")};
    draft.prompt = "Hello";
    EXPECT_EQ(ArenaSetupView::blocker(true, draft),
              QStringLiteral("Add a model in the Models tab first."));
    EXPECT_EQ(ArenaSetupView::blocker(false, draft), std::nullopt);
    // A prompt of nothing but whitespace counts as unwritten.
    draft.prompt = " \n\t ";
    EXPECT_EQ(ArenaSetupView::blocker(false, draft), QStringLiteral("Write the prompt to send."));
    // Now two rules are broken at once, one model left and no prompt. The answer names the models,
    // which fixes the order of the two checks.
    draft.competitors.pop_back();
    draft.prompt.clear();
    EXPECT_EQ(ArenaSetupView::blocker(false, draft), QStringLiteral("Choose at least two models."));
}

// ---- Cost lines, total, confirmation ----

TEST(ArenaSetupCost, LinesAndTotals) {
    // The basis decides before the amount does: a known 0.0 on device reads as words, not as a
    // price of zero.
    EXPECT_EQ(ArenaSetupView::costLine(row("a", Basis::onDevice, 0.0)),
              QStringLiteral("On device"));
    EXPECT_EQ(ArenaSetupView::costLine(row("a", Basis::unavailable, std::nullopt)),
              QStringLiteral("Price unknown"));
    // An estimate without an amount reads the same as an unavailable one, so the basis alone does
    // not promise a figure.
    EXPECT_EQ(ArenaSetupView::costLine(row("a", Basis::estimatedFromText, std::nullopt)),
              QStringLiteral("Price unknown"));
    // A single row is worded as an upper bound with ≤, whereas the total below uses ≈.
    EXPECT_EQ(ArenaSetupView::costLine(row("a", Basis::estimatedFromText, 0.25)),
              QStringLiteral("≤ $0.250"));

    struct TotalCase {
        std::vector<ArenaPreflight::Row> rows;
        QString total;
    };
    // Rows without a price add nothing to the sum but leave a trailing plus, as in 0.012 and an
    // unknown giving ≈ $0.012 +. If no row has a price the total is Unknown, not zero. Sums under
    // 0.0001 are shown as a limit, and 1.5 plus 0.25 shows two decimals where 0.012 shows three.
    const std::vector<TotalCase> totals = {
        {{row("a", Basis::onDevice, 0.0), row("b", Basis::onDevice, 0.0)}, QStringLiteral("$0")},
        {{row("a", Basis::unavailable, std::nullopt)}, QStringLiteral("Unknown")},
        {{row("a", Basis::estimatedFromText, 0.012), row("b", Basis::unavailable, std::nullopt)},
         QStringLiteral("≈ $0.012 +")},
        {{row("a", Basis::estimatedFromText, 0.00005)}, QStringLiteral("≈ < $0.0001")},
        {{row("a", Basis::estimatedFromText, 1.5), row("b", Basis::estimatedFromText, 0.25)},
         QStringLiteral("≈ $1.75")},
    };
    for (const auto &c : totals) {
        EXPECT_EQ(ArenaSetupView::totalLine(preflightOf(c.rows)), c.total);
    }
}

TEST(ArenaSetupCost, ConfirmationFollowsTheBudget) {
    // Neither row exceeds 0.10 alone; their sum, 0.1042, does, so the comparison must use the
    // total. The message rounds it to $0.104.
    const auto above = preflightOf(
        {row("a", Basis::estimatedFromText, 0.0642), row("b", Basis::estimatedFromText, 0.04)});
    EXPECT_TRUE(ArenaSetupView::asksToConfirm(above, 0.10));
    EXPECT_EQ(ArenaSetupView::confirmTitle(above, 0.10),
              QStringLiteral("This run could exceed your budget"));
    EXPECT_EQ(ArenaSetupView::confirmMessage(above, 0.10),
              QStringLiteral("Estimated upper bound: $0.104. Your budget per run: $0.100."));
    EXPECT_EQ(ArenaSetupView::budgetStatus(above, 0.10), ArenaSetupView::BudgetStatus::above);

    // Reaching the budget exactly is still within it. The value 0.25 has an exact binary form, so
    // rounding cannot tip the comparison.
    const auto equal = preflightOf({row("a", Basis::estimatedFromText, 0.25)});
    EXPECT_FALSE(ArenaSetupView::asksToConfirm(equal, 0.25));
    EXPECT_EQ(ArenaSetupView::budgetStatus(equal, 0.25), ArenaSetupView::BudgetStatus::within);

    // The status weighs only the known 0.01 against 1.0 and says within, while the question also
    // counts the unpriced row. A run can therefore be within budget and still need confirming.
    const auto unknown = preflightOf(
        {row("a", Basis::estimatedFromText, 0.01), row("b", Basis::unavailable, std::nullopt)});
    EXPECT_TRUE(ArenaSetupView::asksToConfirm(unknown, 1.0));
    EXPECT_EQ(ArenaSetupView::budgetStatus(unknown, 1.0), ArenaSetupView::BudgetStatus::within);
    EXPECT_EQ(ArenaSetupView::confirmTitle(unknown, 1.0),
              QStringLiteral("Part of the cost is unknown"));
    EXPECT_EQ(ArenaSetupView::confirmMessage(unknown, 1.0),
              QStringLiteral("Estimated upper bound: $0.010. Your budget per run: $1.00. 1 model "
                             "has no known price and cannot be checked against the budget."));
    const auto two = preflightOf(
        {row("a", Basis::unavailable, std::nullopt), row("b", Basis::unavailable, std::nullopt)});
    // Compares only the end of the message, the part where the plural changes both noun and verb.
    EXPECT_TRUE(ArenaSetupView::confirmMessage(two, 1.0).endsWith(
        QStringLiteral("2 models have no known price and cannot be "
                       "checked against the budget.")));

    // Without a budget in force: never asks, whatever the prices.
    EXPECT_FALSE(ArenaSetupView::asksToConfirm(unknown, std::nullopt));
    // With no budget the title falls back to a neutral question and the message is empty, even
    // though a price is unknown.
    EXPECT_EQ(ArenaSetupView::confirmTitle(unknown, std::nullopt),
              QStringLiteral("Run this comparison?"));
    EXPECT_EQ(ArenaSetupView::confirmMessage(unknown, std::nullopt), QString());
    // Rows without a budget value give invalid; the status none is for a preflight without rows,
    // even when a budget is set.
    EXPECT_EQ(ArenaSetupView::budgetStatus(unknown, std::nullopt),
              ArenaSetupView::BudgetStatus::invalid);
    // On device only: nothing to ask; no rows: no status.
    const auto local = preflightOf({row("a", Basis::onDevice, 0.0)});
    // An on-device row has a known amount of 0.0, so it neither exceeds a budget as small as 0.01
    // nor counts as unpriced.
    EXPECT_FALSE(ArenaSetupView::asksToConfirm(local, 0.01));
    EXPECT_EQ(ArenaSetupView::budgetStatus(preflightOf({}), 0.5),
              ArenaSetupView::BudgetStatus::none);
    EXPECT_EQ(ArenaSetupView::unknownPriceLine(1),
              QStringLiteral("1 model has no known price, so the real total can be higher than "
                             "this figure."));
    // The token count goes through the shared formatter, so this check pins the sentence around it
    // and not the number format.
    EXPECT_EQ(ArenaSetupView::fitWarning(123456),
              QStringLiteral("The prompt is estimated at ") + formattedTokens(123456) +
                  QStringLiteral(" and may not fit this model's window."));
}

// ---- Template handler, reuse, restore ----

TEST(ArenaSetupDraft, TemplateReuseAndRestore) {
    ArenaDraft draft;
    EXPECT_EQ(draft.parameters.maxOutputTokens, 1024);
    EXPECT_TRUE(draft.competitors.empty());
    draft.competitors = {cloud("a"), cloud("b")};
    draft.blind = true;
    draft.parameters.maxOutputTokens = 2048;
    // Comparing drafts takes the order of the competitors into account: the same two models
    // swapped make a different draft.
    ArenaDraft swapped = draft;
    std::swap(swapped.competitors[0], swapped.competitors[1]);
    EXPECT_NE(swapped, draft);

    persistence::PromptTemplateRecord record;
    record.id = "T1";
    record.name = "Review";
    record.parameters.temperature = 0.3;
    // Applying a template replaces the prompt, system text, template identity and temperature, but
    // keeps the competitors and the blind flag. The record sets no output limit, so the draft's
    // 2048 stays.
    const auto templated = ArenaSetupView::templated(
        draft, record, ArenaTemplateSheet::Rendered{.system = "Sys", .user = "User"});
    EXPECT_EQ(templated.prompt, "User");
    EXPECT_EQ(templated.system, "Sys");
    EXPECT_EQ(templated.templateID, "T1");
    EXPECT_EQ(templated.templateName, "Review");
    EXPECT_EQ(templated.parameters.temperature, 0.3);
    EXPECT_EQ(templated.parameters.maxOutputTokens, 2048);
    EXPECT_EQ(templated.competitors, draft.competitors);
    EXPECT_TRUE(templated.blind);
    // A limit set by the template wins over the draft's 2048.
    record.parameters.maxOutputTokens = 300;
    EXPECT_EQ(ArenaSetupView::templated(draft, record, {}).parameters.maxOutputTokens, 300);
    // With neither side setting a limit, the result falls back to 1024 instead of staying unset.
    // The full order is template, draft, then 1024.
    draft.parameters.maxOutputTokens.reset();
    record.parameters.maxOutputTokens.reset();
    EXPECT_EQ(ArenaSetupView::templated(draft, record, {}).parameters.maxOutputTokens, 1024);

    persistence::ArenaSessionRecord session;
    session.prompt = "P";
    // The surrounding spaces check that reuse copies the system text as it is, without trimming.
    session.system = "  S  ";
    session.blind = true;
    session.templateID = "T9";
    ArenaDraft before;
    // The session supplies a template ID but no name, so this old name must be dropped; keeping it
    // would label T9 with the name of another template.
    before.templateName = "Old";
    const auto gone = cloud("gone");
    // The predicate decides which models are still usable. Those it refuses are left out and the
    // rest keep their order, so x, gone, y becomes x, y.
    const auto reused =
        ArenaWorkspace::reused(before, session, {cloud("x"), gone, cloud("y")},
                               [&](const core::ModelRef &ref) { return !(ref == gone); });
    EXPECT_EQ(reused.prompt, "P");
    EXPECT_EQ(reused.system, "  S  ");
    EXPECT_TRUE(reused.blind);
    EXPECT_EQ(reused.parameters.maxOutputTokens, 1024);
    EXPECT_EQ(reused.templateID, "T9");
    EXPECT_EQ(reused.templateName, std::nullopt);
    EXPECT_EQ(reused.competitors, (std::vector<core::ModelRef>{cloud("x"), cloud("y")}));
    // A limit stored with the session is taken over, in place of the 1024 seen above.
    session.parameters.maxOutputTokens = 300;
    EXPECT_EQ(
        ArenaWorkspace::reused(before, session, {}, [](const core::ModelRef &) { return true; })
            .parameters.maxOutputTokens,
        300);

    // Stored IDs that do not parse are skipped without failing the rest, and so are models the
    // predicate refuses. Of five entries, two malformed and one gone, keep and b remain in their
    // stored order.
    const auto restored = ArenaWorkspace::restoredCompetitors(
        {cloud("keep").id(), "not a reference", cloud("gone").id(), "openAI||", cloud("b").id()},
        [&](const core::ModelRef &ref) { return !(ref == gone); });
    EXPECT_EQ(restored, (std::vector<core::ModelRef>{cloud("keep"), cloud("b")}));
}

// ---- The template sheet's form ----

TEST(ArenaTemplateForm, VariablesRenderingAndNotice) {
    // Names are case-sensitive, so tone and Tone are two variables, and spaces just inside the
    // braces do not count. Dots and hyphens are allowed within a name, but an inner space or a
    // leading dot means the braces hold plain text. Each name is listed once by first appearance,
    // system text before user text.
    persistence::PromptTemplateRecord record;
    record.system = "You speak {{ tone }} and {{Tone}}.";
    record.userTemplate = "Explain {{topic}} to {{ audience }} in a {{tone}} way. {{ bad name}} "
                          "{{.dot}} {{a.b-c}}";
    EXPECT_EQ(record.variables(),
              (std::vector<std::string>{"tone", "Tone", "topic", "audience", "a.b-c"}));
    // The line rebuilds each placeholder from its name, so spaces typed inside the braces do not
    // show.
    EXPECT_EQ(ArenaTemplateSheet::variableLine(record),
              QStringLiteral("{{tone}}  {{Tone}}  {{topic}}  {{audience}}  {{a.b-c}}"));

    // With no values both texts come back exactly as written, including the spacing inside the
    // braces.
    const auto empty = ArenaTemplateSheet::form(record, {});
    EXPECT_EQ(empty.user.text, record.userTemplate);
    EXPECT_EQ(empty.system.text, record.system);
    // Unfilled names come in byte order, capitals first, and not in the order variables() gives.
    EXPECT_EQ(empty.unfilled,
              (std::vector<std::string>{"Tone", "a.b-c", "audience", "tone", "topic"}));
    EXPECT_EQ(ArenaTemplateSheet::unfilledMessage(empty.unfilled),
              QStringLiteral("Left as written in the prompt: {{Tone}}, {{a.b-c}}, {{audience}}, "
                             "{{tone}}, {{topic}}"));

    // Two spaces are a real value for tone: they are inserted as they are, giving four spaces
    // between speak and and, and the name is not reported as unfilled.
    const auto filled = ArenaTemplateSheet::form(record, {{"tone", "  "},
                                                          {"topic", "tides"},
                                                          {"audience", "kids"},
                                                          {"Tone", "calm"},
                                                          {"a.b-c", "x"}});
    EXPECT_EQ(filled.system.text, "You speak    and calm.");
    EXPECT_EQ(filled.user.text, "Explain tides to kids in a    way. {{ bad name}} {{.dot}} x");
    // The malformed placeholders remain in the text but are not variables, so they do not count as
    // unfilled.
    EXPECT_TRUE(filled.unfilled.empty());

    persistence::PromptTemplateRecord plain;
    plain.userTemplate = "No braces here";
    // A template without variables gives no line at all, which differs from an empty one.
    EXPECT_EQ(ArenaTemplateSheet::variableLine(plain), std::nullopt);
}

} // namespace arenaSetupTests
} // namespace
} // namespace zorva::ui::testing
