/*
 * Checks the agent value types in memory, without opening a store: the stored names of the
 * enumerations, the parsing of a step's JSON text, the defaults of a profile and the equality of
 * step drafts. These rules matter to the store, which writes the enumerations by name and reads
 * them back strictly.
 */
#include "TemporaryStore.hpp"
#include "ZorvaPersistence/Records/AgentProfileRecord.hpp"
#include "ZorvaPersistence/Records/AgentRunRecord.hpp"
#include "ZorvaPersistence/Records/AgentStepRecord.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace zorva::persistence {
namespace {
namespace agentRecordTests {

using testing::at;

// Pins the declaration order of the run states and the exact spelling of stored names; renaming
// one would make rows already written unreadable.
TEST(AgentEnumsTest, StoredNamesAndFinishedStates) {
    EXPECT_EQ(core::allCases<AgentRunStatus>(),
              (std::array{AgentRunStatus::running, AgentRunStatus::awaitingApproval,
                          AgentRunStatus::completed, AgentRunStatus::failed,
                          AgentRunStatus::cancelled, AgentRunStatus::budgetExceeded}));
    // A run is open while running or awaiting approval. A new state fails the list above first, so
    // its side has to be chosen here.
    for (const auto status : core::allCases<AgentRunStatus>()) {
        const bool open =
            status == AgentRunStatus::running || status == AgentRunStatus::awaitingApproval;
        EXPECT_EQ(isFinished(status), !open) << core::rawValue(status);
    }
    EXPECT_EQ(core::fromRawValue<AgentRunStatus>("done"), std::nullopt);
    // Names are case-sensitive.
    EXPECT_EQ(core::fromRawValue<AgentRunStatus>("Running"), std::nullopt);
    EXPECT_EQ(core::rawValue(AgentStepKind::final), "final");
    EXPECT_EQ(core::allCases<AgentStepKind>().size(), 11U);
    EXPECT_EQ(core::fromRawValue<ApprovalDecision>("autoApproved"), ApprovalDecision::autoApproved);
    EXPECT_EQ(core::fromRawValue<AgentMemoryPolicy>("readonly"), std::nullopt);
}

// Absent text and text that is not JSON both give nullopt, without an exception, so a step with a
// damaged value can still be shown. An empty object is a value and differs from absent.
TEST(AgentStepRecordTest, InputAndOutputParseTheStoredText) {
    AgentStepRecord step;
    EXPECT_EQ(step.input(), std::nullopt);
    step.inputJSON = "{}";
    EXPECT_EQ(step.input(), core::JSONValue(core::JSONValue::Object{}));
    step.inputJSON = "not json";
    EXPECT_EQ(step.input(), std::nullopt);
    step.outputJSON = R"({"a":[1,true]})";
    EXPECT_EQ(step.output(), core::JSONValue::object({{"a", core::JSONValue::array({1, true})}}));
}

// With no updatedAt the constructor takes createdAt, here at(7); a given one, at(9), wins.
TEST(AgentProfileRecordTest, UpdatedAtDefaultsToCreatedAt) {
    const AgentProfileRecord fresh(
        "A", "Helper", "Help.", core::ModelRef(core::ProviderKind::anthropic, "m"), {}, 10, 5, 1000,
        std::nullopt, AgentMemoryPolicy::readOnly, at(7), std::nullopt);
    EXPECT_EQ(fresh.updatedAt, at(7));
    const AgentProfileRecord edited(
        "A", "Helper", "Help.", core::ModelRef(core::ProviderKind::anthropic, "m"), {"calculator"},
        -1, 0, 0, 0.5, AgentMemoryPolicy::none, at(7), at(9));
    EXPECT_EQ(edited.updatedAt, at(9));
    EXPECT_EQ(edited.maxSteps, -1); // limits are kept as given
    // The schema and hand-written SQL use these table names.
    EXPECT_EQ(AgentProfileRecord::databaseTableName, "agentProfile");
    EXPECT_EQ(AgentRunRecord::databaseTableName, "agentRun");
    EXPECT_EQ(AgentStepRecord::databaseTableName, "agentStep");
}

TEST(AgentStepDraftTest, EqualityAndHashingCoverEveryField) {
    const AgentStepDraft draft(AgentStepKind::toolCall, "calculator", "2+2",
                               core::JSONValue::object({{"expression", "2+2"}}), std::nullopt,
                               std::nullopt, core::TokenUsage(3, 4), 0.01, at(1), std::nullopt);
    AgentStepDraft finished = draft;
    finished.finishedAt = at(2);
    EXPECT_NE(draft, finished);
    AgentStepDraft approved = draft;
    approved.approval = ApprovalDecision::approved;
    EXPECT_NE(draft, approved);
    // Four drafts go in and three stay: the repeated `draft` collapses only if equal drafts also
    // hash equally, while the finish time and the approval each make a distinct entry.
    const std::unordered_set<AgentStepDraft> set{draft, finished, approved, draft};
    EXPECT_EQ(set.size(), 3U);
}

} // namespace agentRecordTests
} // namespace
} // namespace zorva::persistence
