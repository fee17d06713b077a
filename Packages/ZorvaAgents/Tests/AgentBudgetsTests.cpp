/*
 * Checks the limits placed on an agent run: the names of the budget kinds, the constructor's
 * defaults and clamping, and reading and writing as JSON. The constructor and the decoder follow
 * different rules, and the tests hold them apart. An empty document does not equal a
 * default-constructed object, and a value the constructor keeps may be raised by the decoder. The
 * round trip then shows that set and absent limits both survive being stored.
 */
#include "ZorvaAgents/AgentModel/AgentBudgets.hpp"
#include "ZorvaAgents/AgentModel/BudgetKind.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Tests/TestJSON.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zorva::agents {
namespace {
namespace agentBudgetsTests {

using core::JSONValue;
using core::testing::json;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(BudgetKind, RawValuesLabelsAndOrder) {
    const auto all = core::allCases<BudgetKind>();
    ASSERT_EQ(all.size(), 5U);
    const char *labels[] = {"step limit", "tool call limit", "token limit", "cost limit",
                            "time limit"};
    const char *raws[] = {"steps", "toolCalls", "tokens", "cost", "wallClock"};
    // The position in allCases is compared too, so reordering the enumerators fails this test even
    // if the names stay the same.
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(label(all[i]), labels[i]);
        EXPECT_EQ(core::rawValue(all[i]), raws[i]);
        EXPECT_EQ(core::fromRawValue<BudgetKind>(raws[i]), all[i]);
    }
    // Raw values are case-sensitive: "wallclock" is not "wallClock".
    EXPECT_FALSE(core::fromRawValue<BudgetKind>("wallclock"));
    EXPECT_THROW((void)core::decode<BudgetKind>(JSONValue("Steps")), core::DecodingError);
}

TEST(AgentBudgets, StandardValues) {
    const AgentBudgets standard;
    EXPECT_EQ(standard.maxSteps, 12);
    EXPECT_EQ(standard.maxToolCalls, 30);
    EXPECT_EQ(standard.maxOutputTokensPerTurn, 2048);
    EXPECT_FALSE(standard.maxTotalTokens);
    EXPECT_FALSE(standard.maxTotalCostUSD);
    EXPECT_EQ(standard.wallClockLimit, 600.0);
    EXPECT_EQ(standard.maxToolOutputCharacters, 12000);
    EXPECT_EQ(standard.repeatLimit, 3);
    EXPECT_EQ(standard.alternationLimit, 2);
    EXPECT_EQ(standard.warningFraction, 0.8);
    EXPECT_EQ(standard.stallTimeout, 180.0);
}

TEST(AgentBudgets, ConstructorClamps) {
    // Arguments run in the order of the expectations below, each at or under the lowest sensible
    // value, to show which fields are raised and which are kept.
    const AgentBudgets low(0, -5, 0, 0, -1.0, 0.5, 100, 1, 0, 0.0, 0.0);
    EXPECT_EQ(low.maxSteps, 1);
    EXPECT_EQ(low.maxToolCalls, 0);
    // The four optional limits from here to wallClockLimit are stored as given, even zero or a
    // negative cost; the fields after them are raised to a minimum.
    EXPECT_EQ(low.maxOutputTokensPerTurn, 0);
    EXPECT_EQ(low.maxTotalTokens, 0);
    EXPECT_EQ(low.maxTotalCostUSD, -1.0);
    EXPECT_EQ(low.wallClockLimit, 0.5);
    EXPECT_EQ(low.maxToolOutputCharacters, 256);
    EXPECT_EQ(low.repeatLimit, 2);
    EXPECT_EQ(low.alternationLimit, 2);
    EXPECT_EQ(low.warningFraction, 0.1);
    EXPECT_EQ(low.stallTimeout, 0.05);

    struct Fraction {
        double given;
        double stored;
    };
    // The stored range is 0.1 to 1.0. Infinities go to the nearer end, and NaN, which has no
    // order, goes to the lower one.
    for (const auto [given, stored] : {Fraction{1.5, 1.0}, Fraction{nan, 0.1}, Fraction{inf, 1.0},
                                       Fraction{-inf, 0.1}, Fraction{0.5, 0.5}}) {
        EXPECT_EQ(AgentBudgets(12, 30, 2048, {}, {}, 600.0, 12000, 3, 2, given).warningFraction,
                  stored)
            << given;
    }
    // A non-finite stall timeout switches the timeout off, whereas the finite 0.0 above was raised
    // to 0.05.
    for (const double stall : {inf, -inf, nan}) {
        EXPECT_FALSE(
            AgentBudgets(12, 30, 2048, {}, {}, 600.0, 12000, 3, 2, 0.8, stall).stallTimeout)
            << stall;
    }
    EXPECT_FALSE(
        AgentBudgets(12, 30, 2048, {}, {}, 600.0, 12000, 3, 2, 0.8, std::nullopt).stallTimeout);

    AgentBudgets assigned;
    // Clamping happens in the constructor only; assigning a field stores the value untouched.
    assigned.maxSteps = 0;
    EXPECT_EQ(assigned.maxSteps, 0);
}

TEST(AgentBudgets, EmptyObjectDecodesToTheDecoderDefaults) {
    const auto decoded = AgentBudgets::fromJSON(json("{}"));
    // Unlike the default constructor, which sets 2048 tokens per turn and 600 seconds, the decoder
    // leaves both limits off when their keys are missing.
    EXPECT_EQ(decoded, AgentBudgets(12, 30, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                    12000, 3, 2, 0.8, 180.0));
}

TEST(AgentBudgets, DecoderRules) {
    // Null means "off" for stallTimeout, while a missing key gives 180. For maxSteps null acts
    // like a missing key and gives 12.
    EXPECT_FALSE(AgentBudgets::fromJSON(json(R"({"stallTimeout": null})")).stallTimeout);
    EXPECT_EQ(AgentBudgets::fromJSON(json(R"({"maxSteps": null})")).maxSteps, 12);
    EXPECT_EQ(AgentBudgets::fromJSON(json(R"({"maxSteps": 0})")).maxSteps, 1);
    EXPECT_EQ(AgentBudgets::fromJSON(json(R"({"stallTimeout": 0.01})")).stallTimeout, 0.05);
    // Here the decoder is stricter than the constructor: a cost of -1 becomes 0.0 and a wall clock
    // of 0.5 becomes 1.0, both of which the constructor would keep.
    EXPECT_EQ(AgentBudgets::fromJSON(json(R"({"maxTotalCostUSD": -1})")).maxTotalCostUSD, 0.0);
    EXPECT_EQ(AgentBudgets::fromJSON(json(R"({"wallClockLimit": 0.5})")).wallClockLimit, 1.0);
    EXPECT_EQ(AgentBudgets::fromJSON(json(R"({"maxTotalTokens": 0})")).maxTotalTokens, 1);
    EXPECT_EQ(
        AgentBudgets::fromJSON(json(R"({"maxOutputTokensPerTurn": -3})")).maxOutputTokensPerTurn,
        1);

    // Values no JSON text can hold still arrive from documents built in memory.
    const auto withNumber = [](std::string_view key, double value) {
        JSONValue document = json("{}");
        document.set(key, value);
        return AgentBudgets::fromJSON(document);
    };
    // A non-finite fraction falls back to the default 0.8 here, where the constructor would clamp
    // it to 0.1 or 1.0.
    EXPECT_EQ(withNumber("warningFraction", nan).warningFraction, 0.8);
    EXPECT_EQ(withNumber("warningFraction", inf).warningFraction, 0.8);
    // For the optional limits a non-finite number means no limit.
    EXPECT_FALSE(withNumber("stallTimeout", inf).stallTimeout);
    EXPECT_FALSE(withNumber("maxTotalCostUSD", inf).maxTotalCostUSD);
    EXPECT_FALSE(withNumber("wallClockLimit", nan).wallClockLimit);
}

TEST(AgentBudgets, WrongTypesFailTheDecode) {
    // Numbers are not read from strings or booleans, a fractional step count is refused rather
    // than rounded, and the document must be an object.
    for (const char *text : {R"({"maxSteps": "12"})", R"({"stallTimeout": "soon"})",
                             R"({"maxSteps": 1.5})", R"([])", R"({"warningFraction": true})"}) {
        EXPECT_THROW((void)AgentBudgets::fromJSON(json(text)), core::DecodingError) << text;
    }
}

TEST(AgentBudgets, RoundTripsWithEveryOptionalShape) {
    // The two objects mirror each other: each of the five optional limits is set in one and absent
    // in the other.
    for (const auto &budgets :
         {AgentBudgets(), AgentBudgets(5, 7, std::nullopt, 1000, 2.5, std::nullopt, 300, 4, 3, 0.5,
                                       std::nullopt)}) {
        const auto encoded = budgets.toJSON();
        // The second object has its stall timeout off. As a missing key would decode to 180, the
        // encoder cannot simply leave that one out.
        EXPECT_EQ(AgentBudgets::fromJSON(encoded), budgets) << encoded.serialized();
        // Equal budgets must hash alike, or lookups in hashed containers would miss them.
        EXPECT_EQ(std::hash<AgentBudgets>{}(AgentBudgets::fromJSON(encoded)),
                  std::hash<AgentBudgets>{}(budgets));
    }
    const auto plain = AgentBudgets(12, 30, std::nullopt).toJSON();
    // A null pointer here means the key is not in the document at all, which differs from a key
    // holding JSON null.
    EXPECT_EQ(plain["maxOutputTokensPerTurn"], nullptr) << "absent limits are left out";
    EXPECT_EQ(plain["maxTotalTokens"], nullptr);
}

} // namespace agentBudgetsTests
} // namespace
} // namespace zorva::agents
