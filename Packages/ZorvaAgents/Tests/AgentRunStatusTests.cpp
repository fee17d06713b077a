/*
 * Checks the values that describe a run: its status, its opening info, a budget warning and the
 * sums of token usage. A status is coded as an object with one key named after its case, and most
 * of the checks are about reading that form, including which kind of DecodingError each fault
 * gives. Info and warnings are coded member by member, and the tests show that a missing member is
 * refused. The usage test covers absent fields and the cap on large counts.
 */
#include "ZorvaAgents/AgentModel/AgentRunInfo.hpp"
#include "ZorvaAgents/AgentModel/AgentRunStatus.hpp"
#include "ZorvaAgents/AgentModel/BudgetWarning.hpp"
#include "ZorvaAgents/AgentModel/UsageTotals.hpp"
#include "ZorvaCore/Tests/TestJSON.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace zorva::agents {
namespace {
namespace agentRunStatusTests {

using core::DecodingError;
using core::JSONValue;
using core::testing::json;

TEST(AgentRunStatus, Labels) {
    struct Case {
        AgentRunStatus status;
        const char *label;
    };
    // The prefix stays even when the message is empty, so a failure without text reads as the
    // prefix alone. A detected cycle is labelled as a stop, not as a failure.
    const Case cases[] = {
        {AgentRunStatus::completed(), "Completed"},
        {AgentRunStatus::stopped(), "Stopped"},
        {AgentRunStatus::budgetExceeded(BudgetKind::wallClock), "Stopped at the time limit"},
        {AgentRunStatus::budgetExceeded(BudgetKind::toolCalls), "Stopped at the tool call limit"},
        {AgentRunStatus::failed(""), "Failed: "},
        {AgentRunStatus::failed("The model is gone."), "Failed: The model is gone."},
        {AgentRunStatus::cycleDetected(""), "Stopped: "},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.status.label(), c.label);
    }
}

TEST(AgentRunStatus, RoundTripsEveryCaseAndHashesApart) {
    // The last two share the text boom, so the hash and the coded form must take in the case as
    // well as the message.
    const AgentRunStatus all[] = {AgentRunStatus::completed(), AgentRunStatus::stopped(),
                                  AgentRunStatus::budgetExceeded(BudgetKind::tokens),
                                  AgentRunStatus::failed("boom"),
                                  AgentRunStatus::cycleDetected("boom")};
    // Collects hash values instead of statuses, so two statuses with one hash shrink the set below
    // five and fail.
    std::unordered_set<std::size_t> hashes;
    for (const auto &status : all) {
        EXPECT_EQ(AgentRunStatus::fromJSON(status.toJSON()), status) << status.label();
        hashes.insert(std::hash<AgentRunStatus>{}(status));
    }
    EXPECT_EQ(hashes.size(), std::size(all));
    EXPECT_NE(AgentRunStatus::failed("boom"), AgentRunStatus::cycleDetected("boom"));
    // The payload sits under the key _0; a case without a payload is written as an empty object.
    EXPECT_EQ(AgentRunStatus::budgetExceeded(BudgetKind::tokens).toJSON(),
              json(R"({"budgetExceeded": {"_0": "tokens"}})"));
    EXPECT_EQ(AgentRunStatus::stopped().toJSON(), json(R"({"stopped": {}})"));
}

TEST(AgentRunStatus, Reading) {
    // Unknown keys are ignored, both beside the case key and inside a case that has no payload.
    EXPECT_EQ(AgentRunStatus::fromJSON(json(R"({"stopped": {}, "other": 1})")),
              AgentRunStatus::stopped());
    EXPECT_EQ(AgentRunStatus::fromJSON(json(R"({"completed": {"x": 1}})")),
              AgentRunStatus::completed());

    // Exactly one known case key is needed. No key, two known keys and one unknown key fail alike,
    // since the unknown one does not count.
    for (const char *text : {"{}", R"({"completed": {}, "stopped": {}})", R"({"finished": {}})"}) {
        try {
            (void)AgentRunStatus::fromJSON(json(text));
            ADD_FAILURE() << text;
        } catch (const DecodingError &error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch) << text;
            EXPECT_EQ(error.debugDescription(), core::invalidCaseKeyCount) << text;
        }
    }
    // Pairs a faulty document with the kind of error it must give.
    struct Bad {
        const char *text;
        DecodingError::Kind kind;
    };
    // Each text has one valid case key, so the fault lies in its content: a missing payload, a
    // number in place of text, an unknown budget name, and a case value that is no object. The
    // unknown name counts as corrupted data, not as a wrong type.
    for (const auto &[text, kind] :
         {Bad{R"({"failed": {}})", DecodingError::Kind::keyNotFound},
          Bad{R"({"failed": {"_0": 3}})", DecodingError::Kind::typeMismatch},
          Bad{R"({"budgetExceeded": {"_0": "Tokens"}})", DecodingError::Kind::dataCorrupted},
          Bad{R"({"stopped": 1})", DecodingError::Kind::typeMismatch}}) {
        try {
            (void)AgentRunStatus::fromJSON(json(text));
            ADD_FAILURE() << text;
        } catch (const DecodingError &error) {
            EXPECT_EQ(error.kind(), kind) << text;
        }
    }
}

TEST(AgentRunInfo, RoundTripsAndRequiresEveryMember) {
    const AgentRunInfo info{core::UUID::random(),
                            "researcher",
                            "Researcher",
                            "Find the answer.",
                            core::ModelRef(core::ProviderKind::openAI, "model-a"),
                            {"web_fetch", "update_plan"},
                            4,
                            core::dates::fromSecondsSinceReferenceDate(800000000.0)};
    const auto encoded = core::encode(info);
    EXPECT_EQ(core::decode<AgentRunInfo>(encoded), info);
    // This is a copy of the members, so erasing one leaves encoded as it was. The step number has
    // no default on reading, not even 0 for a fresh run.
    auto members = *encoded.objectValue();
    members.erase("resumedAfterStep");
    EXPECT_THROW((void)core::decode<AgentRunInfo>(JSONValue(members)), DecodingError);

    const BudgetWarning warning{BudgetKind::cost, "Most of the cost budget is used."};
    EXPECT_EQ(core::decode<BudgetWarning>(core::encode(warning)), warning);
    EXPECT_THROW((void)core::decode<BudgetWarning>(json(R"({"kind": "cost"})")), DecodingError);
}

TEST(UsageTotals, AddingFieldByField) {
    using core::TokenUsage;
    // An absent field acts as nothing to add: the sum keeps the value of the side that has one,
    // and two empty usages stay empty.
    EXPECT_EQ(adding(TokenUsage(), TokenUsage()), TokenUsage());
    EXPECT_EQ(adding(TokenUsage(), TokenUsage(5)).inputTokens, 5);
    EXPECT_EQ(adding(TokenUsage(3), TokenUsage()).inputTokens, 3);
    EXPECT_EQ(adding(TokenUsage(std::nullopt, {}, {}, {}, {}, 0.25), TokenUsage()).reportedCostUSD,
              0.25);
    // The sum is capped at one trillion: 900 billion plus 200 billion would be 1.1 trillion.
    EXPECT_EQ(adding(TokenUsage(900'000'000'000), TokenUsage(200'000'000'000)).inputTokens,
              1'000'000'000'000);
    // The six fields have different values, so a sum that mixed up two of them would not match the
    // doubled list.
    const TokenUsage a(1, 2, 3, 4, 5, 0.5);
    const auto sum = adding(a, a);
    EXPECT_EQ(sum, TokenUsage(2, 4, 6, 8, 10, 1.0));
    EXPECT_EQ(a, TokenUsage(1, 2, 3, 4, 5, 0.5)) << "operands unchanged";
}

} // namespace agentRunStatusTests
} // namespace
} // namespace zorva::agents
