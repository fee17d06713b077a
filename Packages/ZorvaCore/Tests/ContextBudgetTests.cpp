/*
 * The tests check how a ContextBudget trims a conversation to the tokens left after the output
 * reserve. A plan counts the messages, groups them into units that must not be split, and drops
 * units according to the strategy until the rest fits, while the stretch from the last user
 * message onward is kept. Most cases use a counter that returns the text length, so budgets and
 * messages can be added up by hand. Other tests cover construction, the stored JSON form and the
 * estimator used as the counter.
 */
#include "ZorvaCore/Budget/ContextBudget.hpp"
#include "ZorvaCore/Budget/TokenEstimator.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorva::core {
namespace {
namespace contextBudgetTests {

using Role = PromptMessage::Role;
using Strategy = TruncationStrategy;

// Messages whose token count is their text's length, so that each case reads as numbers.
std::int64_t lengthCount(const PromptMessage &message) {
    return static_cast<std::int64_t>(message.text.size());
}

// The fill letter lets a test tell messages of equal size apart.
PromptMessage user(std::size_t tokens, char fill = 'u') {
    return PromptMessage::user(std::string(tokens, fill));
}
PromptMessage assistant(std::size_t tokens, char fill = 'a') {
    return PromptMessage::assistant(std::string(tokens, fill));
}
// The call itself adds nothing to the count, because lengthCount looks at the text alone. Its id
// matches the one in toolResult, which makes the two a pair.
PromptMessage callingTools(std::size_t tokens) {
    return PromptMessage::assistant(
        std::string(tokens, 'c'),
        {ToolCall{"call_1", "search", JSONValue::Object{}, std::nullopt}});
}
PromptMessage toolResult(std::size_t tokens) {
    return PromptMessage::tool(std::string(tokens, 't'), "call_1", "search");
}

// A budget of exactly `input` tokens for the messages.
ContextBudget budgetOf(std::int64_t input, Strategy strategy = Strategy::dropOldest) {
    // The reserve takes up the rest of a fixed 1000-token window: an input of 100 reserves 900.
    return ContextBudget(1000, 1000 - input, strategy);
}

// Indices refer to the original conversation, so an expected plan reads as the list of surviving
// positions.
std::vector<PromptMessage> pick(const std::vector<PromptMessage> &messages,
                                std::initializer_list<std::size_t> indices) {
    std::vector<PromptMessage> out;
    for (const auto i : indices) {
        out.push_back(messages[i]);
    }
    return out;
}

// A window of 100 is raised to 256 and a negative reserve to 0. A reserve larger than the window
// still leaves 64 tokens of input, where 256 - 300 would give -44.
TEST(ContextBudget, ConstructionClampsAndInputBudget) {
    const ContextBudget low(100, -5, Strategy::strict);
    EXPECT_EQ(low.window, 256);
    EXPECT_EQ(low.reservedForOutput, 0);
    EXPECT_EQ(low.inputBudget(), 256);
    EXPECT_EQ(ContextBudget(256, 300, Strategy::dropOldest).inputBudget(), 64);
    EXPECT_EQ(ContextBudget(8192, 1024, Strategy::dropOldest).inputBudget(), 7168);
}

TEST(ContextBudget, CodedFormTakesStoredValues) {
    const ContextBudget budget(8192, 1024, Strategy::keepFirstAndRecent);
    EXPECT_EQ(encode(budget).serialized(),
              R"({"reservedForOutput":1024,"strategy":"keepFirstAndRecent","window":8192})");
    EXPECT_EQ(decode<ContextBudget>(encode(budget)), budget);

    // Values below the constructor's floors read as stored.
    const auto stored = decode<ContextBudget>(
        *JSONValue::parse(R"({"window":100,"reservedForOutput":-5,"strategy":"strict"})"));
    EXPECT_EQ(stored.window, 100);
    EXPECT_EQ(stored.reservedForOutput, -5);
    // Decoding skips the clamping, so the budget is 100 - (-5) = 105. The same arguments given to
    // the constructor yield 256.
    EXPECT_EQ(stored.inputBudget(), 105);

    // Each field is required, numbers must be whole and not quoted, and strategy names are
    // case-sensitive.
    for (const char *bad : {
             R"({"reservedForOutput":1,"strategy":"strict"})",
             R"({"window":300,"strategy":"strict"})",
             R"({"window":300,"reservedForOutput":1})",
             R"({"window":"300","reservedForOutput":1,"strategy":"strict"})",
             R"({"window":300,"reservedForOutput":1.5,"strategy":"strict"})",
             R"({"window":300,"reservedForOutput":1,"strategy":"Strict"})",
         }) {
        EXPECT_THROW((void)decode<ContextBudget>(*JSONValue::parse(bad)), DecodingError) << bad;
    }
}

TEST(ContextBudget, EqualBudgetsHashAlike) {
    const ContextBudget a(4096, 512, Strategy::dropOldest);
    EXPECT_EQ(std::hash<ContextBudget>{}(a),
              std::hash<ContextBudget>{}(ContextBudget(4096, 512, Strategy::dropOldest)));
    EXPECT_NE(a, ContextBudget(4096, 512, Strategy::strict));
}

TEST(TruncationStrategy, StoredNamesAndTitles) {
    const auto all = allCases<Strategy>();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], Strategy::dropOldest);
    EXPECT_EQ(all[1], Strategy::keepFirstAndRecent);
    EXPECT_EQ(all[2], Strategy::strict);
    // The raw value is the stored name and must stay stable for saved data to decode. The title is
    // separate display text.
    EXPECT_EQ(rawValue(Strategy::keepFirstAndRecent), "keepFirstAndRecent");
    EXPECT_EQ(id(Strategy::dropOldest), "dropOldest");
    EXPECT_EQ(fromRawValue<Strategy>("strict"), Strategy::strict);
    EXPECT_EQ(fromRawValue<Strategy>("Strict"), std::nullopt);
    EXPECT_EQ(fromRawValue<Strategy>(""), std::nullopt);
    EXPECT_EQ(title(Strategy::dropOldest), "Drop oldest turns");
    EXPECT_EQ(title(Strategy::keepFirstAndRecent), "Keep first exchange and recent turns");
    EXPECT_EQ(title(Strategy::strict), "Never truncate");
}

TEST(ContextBudget, UnitsKeepToolCallsWithTheirResults) {
    using Units = std::vector<ContextBudget::Unit>;
    struct Case {
        const char *name;
        std::vector<PromptMessage> messages;
        Units units;
    };
    // A unit is a half-open range of message indices with the role of its first message. In the
    // second case {1, 4} spans the call at 1 and its results at 2 and 3. A result joins only an
    // assistant message that called tools; otherwise it stands alone.
    const Case cases[] = {
        {"empty", {}, {}},
        {"call and results",
         {user(1), callingTools(1), toolResult(1), toolResult(1), assistant(1)},
         {{0, 1, Role::user}, {1, 4, Role::assistant}, {4, 5, Role::assistant}}},
        {"result after a plain assistant message",
         {assistant(1), toolResult(1)},
         {{0, 1, Role::assistant}, {1, 2, Role::tool}}},
        {"result after a user message",
         {user(1), toolResult(1)},
         {{0, 1, Role::user}, {1, 2, Role::tool}}},
        {"leading result",
         {toolResult(1), toolResult(1)},
         {{0, 1, Role::tool}, {1, 2, Role::tool}}},
        {"users are units of their own",
         {user(1), user(1)},
         {{0, 1, Role::user}, {1, 2, Role::user}}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ContextBudget::units(c.messages), c.units) << c.name;
    }
}

TEST(ContextBudget, FirstExchangeEnd) {
    struct Case {
        const char *name;
        std::vector<PromptMessage> messages;
        std::size_t end;
    };
    // The end is an index into the units, not the messages. The tool case has five messages but
    // four units, and its second user message is unit 3. With no later user message the end falls
    // on the last unit: 0 for a single unit, 2 for three.
    const Case cases[] = {
        {"no units", {}, 0},
        {"one user message", {user(1)}, 0},
        {"user, assistant, user", {user(1), assistant(1), user(1)}, 2},
        {"starts with assistant", {assistant(1), user(1), assistant(1)}, 1},
        {"no second user message", {user(1), assistant(1), assistant(1)}, 2},
        {"tool unit inside the exchange",
         {user(1), callingTools(1), toolResult(1), assistant(1), user(1)},
         3},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ContextBudget::firstExchangeEnd(ContextBudget::units(c.messages)), c.end)
            << c.name;
    }
}

TEST(ContextBudget, ExactFitKeepsEverythingAndCountsSystemTokens) {
    const std::vector<PromptMessage> messages{user(30), assistant(30), user(20)};
    // "Hello" is 2 tokens, tools 18: system tokens 20, messages 80, total 100.
    const auto plan = budgetOf(100).plan(std::string("Hello"), messages, 18, lengthCount);
    EXPECT_EQ(plan.messages, messages);
    EXPECT_EQ(plan.droppedCount, 0);
    EXPECT_EQ(plan.droppedThrough, std::nullopt);
    EXPECT_EQ(plan.systemTokens, 20);
    EXPECT_EQ(plan.estimatedInputTokens, 100);
    EXPECT_EQ(plan.inputBudget, 100);
    // A total equal to the budget still fits; the limit is inclusive.
    EXPECT_TRUE(plan.fits);
    EXPECT_DOUBLE_EQ(plan.fraction(), 1.0);
    EXPECT_EQ(std::hash<ContextBudget::Plan>{}(plan),
              std::hash<ContextBudget::Plan>{}(
                  budgetOf(100).plan(std::string("Hello"), messages, 18, lengthCount)));

    const auto roomy = budgetOf(200).plan(std::nullopt, messages, 0, lengthCount);
    EXPECT_EQ(roomy.systemTokens, 0);
    // Without system text or tools only the messages count: 80 / 200 = 0.4.
    EXPECT_DOUBLE_EQ(roomy.fraction(), 0.4);
}

TEST(ContextBudget, NothingIsDroppedFromOneTurnOrUnderStrict) {
    struct Case {
        const char *name;
        std::vector<PromptMessage> messages;
        Strategy strategy;
    };
    const std::vector<PromptMessage> single{user(150)};
    const std::vector<PromptMessage> several{user(60), assistant(60), user(60)};
    const Case cases[] = {
        {"single, dropOldest", single, Strategy::dropOldest},
        {"single, keepFirstAndRecent", single, Strategy::keepFirstAndRecent},
        {"single, strict", single, Strategy::strict},
        {"several, strict", several, Strategy::strict},
    };
    // The totals are 150 and 180 against a budget of 100. Nothing is removed, so the plan reports
    // the overrun through fits and the estimate, while the fraction stops at 1.0 rather than
    // reaching 1.5 or 1.8.
    for (const auto &c : cases) {
        const auto plan = budgetOf(100, c.strategy).plan(std::nullopt, c.messages, 0, lengthCount);
        EXPECT_EQ(plan.messages, c.messages) << c.name;
        EXPECT_EQ(plan.droppedCount, 0) << c.name;
        EXPECT_EQ(plan.droppedThrough, std::nullopt) << c.name;
        EXPECT_FALSE(plan.fits) << c.name;
        EXPECT_GT(plan.estimatedInputTokens, plan.inputBudget) << c.name;
        EXPECT_DOUBLE_EQ(plan.fraction(), 1.0) << c.name;
    }
}

TEST(ContextBudget, DropOldestStartsTheHistoryWithAUserTurn) {
    // Dropping the first user message is enough, but its reply goes with it.
    const std::vector<PromptMessage> messages{user(50), assistant(10), user(50)};
    const auto plan = budgetOf(100).plan(std::nullopt, messages, 0, lengthCount);
    // The total is 110. Without the first message 60 tokens would fit, but an assistant reply
    // would then open the history, so it is dropped as well and 50 remain.
    EXPECT_EQ(plan.messages, pick(messages, {2}));
    EXPECT_EQ(plan.droppedCount, 2);
    // This is the index of the last dropped message, so it is one less than the count when the
    // dropped messages form a prefix.
    EXPECT_EQ(plan.droppedThrough, 1);
    EXPECT_EQ(plan.estimatedInputTokens, 50);
    EXPECT_TRUE(plan.fits);
}

TEST(ContextBudget, DropOldestDropsOnlyWhatIsNeeded) {
    const std::vector<PromptMessage> messages{user(40),      assistant(40), user(40),
                                              assistant(40), user(40),      assistant(40)};
    // 240 tokens for 150: the first two turns go; the assistant reply at the end is protected
    // with the last user message.
    const auto plan = budgetOf(150).plan(std::nullopt, messages, 0, lengthCount);
    // The total falls from 240 to 200, 160 and then 120, which fits after three messages. The
    // reply at index 3 would now come first, so it goes too and 80 tokens remain.
    EXPECT_EQ(plan.messages, pick(messages, {4, 5}));
    EXPECT_EQ(plan.droppedCount, 4);
    EXPECT_EQ(plan.droppedThrough, 3);
    EXPECT_EQ(plan.estimatedInputTokens, 80);
    EXPECT_TRUE(plan.fits);
}

TEST(ContextBudget, ToolCallsAndResultsGoTogether) {
    const std::vector<PromptMessage> messages{user(60),       callingTools(10), toolResult(10),
                                              toolResult(10), assistant(10),    user(20)};
    // 120 tokens for 80: dropping the user message alone would do, but the history must start
    // with a user turn, so the whole tool exchange goes too.
    const auto plan = budgetOf(80).plan(std::nullopt, messages, 0, lengthCount);
    // Removing the first message leaves 60 tokens, already within 80. The call with its two
    // results then goes as one unit, followed by the plain reply, until the user message at index
    // 5 leads.
    EXPECT_EQ(plan.messages, pick(messages, {5}));
    EXPECT_EQ(plan.droppedCount, 5);
    EXPECT_EQ(plan.droppedThrough, 4);
    EXPECT_EQ(plan.estimatedInputTokens, 20);

    // In the protected tail the call and its results stay together as well.
    const std::vector<PromptMessage> tail{user(100), user(10), callingTools(10), toolResult(10)};
    // The protected stretch starts at the last user message, index 1. Dropping the 100-token
    // message before it leaves 30 tokens.
    const auto kept = budgetOf(50).plan(std::nullopt, tail, 0, lengthCount);
    EXPECT_EQ(kept.messages, pick(tail, {1, 2, 3}));
    EXPECT_EQ(kept.droppedThrough, 0);
}

TEST(ContextBudget, KeepFirstAndRecentGivesUpTheFirstExchangeLast) {
    const std::vector<PromptMessage> messages{user(30), assistant(30), user(30), assistant(30),
                                              user(30), assistant(30), user(30)};
    const auto planFor = [&](std::int64_t budget, Strategy strategy) {
        return budgetOf(budget, strategy).plan(std::nullopt, messages, 0, lengthCount);
    };
    // 210 tokens. For 150 the middle turns go and the first exchange stays.
    const auto middle = planFor(150, Strategy::keepFirstAndRecent);
    // Dropping index 2 leaves 180 tokens and dropping index 3 leaves exactly 150, so the later
    // turns survive.
    EXPECT_EQ(middle.messages, pick(messages, {0, 1, 4, 5, 6}));
    EXPECT_EQ(middle.droppedCount, 2);
    // Messages 0 and 1 are kept although they lie before this index, so it must not be read as the
    // length of a dropped prefix.
    EXPECT_EQ(middle.droppedThrough, 3);
    EXPECT_TRUE(middle.fits);

    // For 90 every middle turn goes, and the first exchange still stays.
    const auto middleOnly = planFor(90, Strategy::keepFirstAndRecent);
    // The four middle messages take 120 of the 210 tokens, and the remaining 90 just fit.
    EXPECT_EQ(middleOnly.messages, pick(messages, {0, 1, 6}));
    EXPECT_EQ(middleOnly.droppedThrough, 5);

    // For 75 the first user message goes too, and then its reply, which no longer follows a
    // user message.
    const auto tight = planFor(75, Strategy::keepFirstAndRecent);
    // With the middle gone 90 tokens are still too many. Dropping message 0 gives 60, which fits,
    // but its orphaned reply follows and leaves 30.
    EXPECT_EQ(tight.messages, pick(messages, {6}));
    EXPECT_EQ(tight.droppedCount, 6);
    EXPECT_EQ(tight.droppedThrough, 5);
    EXPECT_EQ(tight.estimatedInputTokens, 30);

    // dropOldest on the same conversation gives up the oldest turn first.
    EXPECT_EQ(planFor(150, Strategy::dropOldest).messages, pick(messages, {2, 3, 4, 5, 6}));
}

TEST(ContextBudget, WithoutUserMessagesOnlyTheLastUnitIsProtected) {
    const std::vector<PromptMessage> messages{assistant(30), assistant(30), assistant(30)};
    for (const auto strategy : {Strategy::dropOldest, Strategy::keepFirstAndRecent}) {
        const auto plan = budgetOf(70, strategy).plan(std::nullopt, messages, 0, lengthCount);
        // Of 90 tokens, dropping one message leaves 60, which fits in 70. The second goes as well
        // because it is not a user turn, and removal stops only at the protected last unit.
        EXPECT_EQ(plan.messages, pick(messages, {2}));
        EXPECT_EQ(plan.droppedCount, 2);
        EXPECT_EQ(plan.droppedThrough, 1);
        EXPECT_TRUE(plan.fits);
    }
}

TEST(ContextBudget, ProtectedTailTooLargeDoesNotFit) {
    const std::vector<PromptMessage> messages{user(10), assistant(10), user(200)};
    const auto plan = budgetOf(100).plan(std::string(36, 's'), messages, 0, lengthCount);
    // The older turns are dropped even though that cannot be enough: the last message takes 200
    // tokens and the system text 10, against a budget of 100. The plan keeps that message and
    // reports that it does not fit.
    EXPECT_EQ(plan.messages, pick(messages, {2}));
    EXPECT_EQ(plan.droppedThrough, 1);
    EXPECT_EQ(plan.systemTokens, 10);
    EXPECT_EQ(plan.estimatedInputTokens, 210);
    EXPECT_FALSE(plan.fits);
    EXPECT_DOUBLE_EQ(plan.fraction(), 1.0);
}

TEST(ContextBudget, CountsEachMessageOnceInOrder) {
    const std::vector<PromptMessage> messages{user(30, 'a'),    assistant(30, 'b'), user(30, 'c'),
                                              callingTools(30), toolResult(30),     user(30, 'd')};
    std::string seen;
    // The counter records the first letter of each message it is given. The total of 180 exceeds
    // the budget, so units are dropped, yet "abcctd" shows that no message is counted again. The
    // double c is the third user message followed by the tool call.
    const auto count = [&](const PromptMessage &message) {
        seen += message.text.front();
        return lengthCount(message);
    };
    (void)budgetOf(100, Strategy::keepFirstAndRecent).plan(std::nullopt, messages, 0, count);
    EXPECT_EQ(seen, "abcctd");
}

TEST(ContextBudget, FractionWithoutAPositiveBudget) {
    // The fields are set by hand to reach a zero budget, which cannot be divided by and reads as
    // completely full. With a budget of 40 the result is 10 / 40.
    ContextBudget::Plan plan;
    plan.estimatedInputTokens = 10;
    plan.inputBudget = 0;
    EXPECT_DOUBLE_EQ(plan.fraction(), 1.0);
    plan.inputBudget = 40;
    EXPECT_DOUBLE_EQ(plan.fraction(), 0.25);
}

TEST(ContextBudget, PlansWithTheEstimator) {
    // 24 tokens each (72 letters and 4 overhead); the system text adds 10 and the tools 2.
    const std::vector<PromptMessage> messages{user(72), assistant(72), user(72)};
    // The budget is 64 tokens and the full total 3 * 24 + 12 = 84. Dropping the first message
    // gives 60, which fits, but the reply must follow it, leaving 24 + 12 = 36.
    const auto plan = ContextBudget(256, 256 - 64, Strategy::dropOldest)
                          .plan(std::string(36, 's'), messages, 2,
                                [](const PromptMessage &m) { return TokenEstimator::estimate(m); });
    EXPECT_EQ(plan.systemTokens, 12);
    EXPECT_EQ(plan.messages, pick(messages, {2}));
    EXPECT_EQ(plan.estimatedInputTokens, 36);
}

} // namespace contextBudgetTests
} // namespace
} // namespace zorva::core
