#include "FileStore.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaPersistence/Records/AgentProfileRecord.hpp"
#include "ZorvaPersistence/Records/AgentRunRecord.hpp"
#include "ZorvaPersistence/Records/AgentStepRecord.hpp"
#include "ZorvaPersistence/SQLite/SQLiteError.hpp"
#include "ZorvaPersistence/Support/DBJSON.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

namespace zorva::persistence {
namespace {

using core::JSONValue;
using testing::at;
using testing::FileStore;

const std::string masked = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
const std::string apiKey = "sk-proj-AbCdEfGhIjKlMnOpQrStUvWxYz0123456789";

AgentProfileRecord profile(std::vector<std::string> tools = {}) {
    return AgentProfileRecord(
        "A", "Helper", "Help.", core::ModelRef(core::ProviderKind::openAI, "m"), std::move(tools),
        10, 5, 1000, std::nullopt, AgentMemoryPolicy::readWrite, at(1), std::nullopt);
}

AgentRunRecord run(std::string id = "R") {
    AgentRunRecord r;
    r.id = std::move(id);
    r.profileID = "A";
    r.profileName = "Helper";
    r.goal = "Do it";
    r.startedAt = at(2);
    return r;
}

AgentStepDraft draft(AgentStepKind kind, std::optional<core::TokenUsage> usage = std::nullopt,
                     std::optional<double> cost = std::nullopt) {
    return AgentStepDraft(kind, std::nullopt, "step", std::nullopt, std::nullopt, std::nullopt,
                          std::move(usage), cost, at(3), std::nullopt);
}

class AgentRows : public ::testing::Test {
protected:
    void SetUp() override {
        m.store.write([](Database &db) {
            records::insert(db, profile());
            records::insert(db, run());
        });
    }
    [[nodiscard]] AgentRunRecord storedRun(const std::string &id = "R") const {
        return *m.store.read([&](Database &db) { return records::find<AgentRunRecord>(db, id); });
    }

    FileStore m;
};

TEST_F(AgentRows, ProfileColumnsKeepToolsInOrderAndNullCostLimit) {
    m.store.write([](Database &db) {
        AgentProfileRecord tools = profile({"web_search", "calculator"});
        tools.id = "B";
        records::insert(db, tools);
    });
    EXPECT_EQ(m.text("SELECT allowedTools FROM agentProfile WHERE id = 'A'"), "[]");
    EXPECT_EQ(m.text("SELECT allowedTools FROM agentProfile WHERE id = 'B'"),
              R"(["web_search","calculator"])");
    EXPECT_EQ(m.text("SELECT quote(maxCostUSD) || memoryPolicy FROM agentProfile WHERE id = 'A'"),
              "NULLreadWrite");
    m.store.read([](Database &db) {
        EXPECT_EQ(records::find<AgentProfileRecord>(db, "A"), profile());
        EXPECT_EQ(records::find<AgentProfileRecord>(db, "B")->allowedTools,
                  (std::vector<std::string>{"web_search", "calculator"}));
    });
}

TEST_F(AgentRows, RunsOutliveTheirProfileAndStrictColumnsRefuseBadRows) {
    EXPECT_EQ(m.text("SELECT usage FROM agentRun"), "{}");
    m.store.write([](Database &db) { EXPECT_TRUE(records::remove<AgentProfileRecord>(db, "A")); });
    const AgentRunRecord orphan = storedRun();
    EXPECT_EQ(orphan.profileID, std::nullopt);
    EXPECT_EQ(orphan.profileName, "Helper");

    // A run pointing at no profile is refused.
    AgentRunRecord dangling = run("R2");
    dangling.profileID = "nobody";
    EXPECT_THROW(m.store.write([&](Database &db) { records::insert(db, dangling); }), SQLiteError);

    for (const std::string sql :
         {"UPDATE agentRun SET status = 'done'", "UPDATE agentRun SET status = 'Running'"}) {
        m.store.write([&](Database &db) { db.execute(sql); });
        EXPECT_THROW((void)storedRun(), core::DecodingError) << sql;
        m.store.write([](Database &db) { db.execute("UPDATE agentRun SET status = 'running'"); });
    }
    // The usage is required even though it is JSON text.
    EXPECT_THROW((void)m.store.read([](Database &db) {
        return records::fetchOne<AgentRunRecord>(
            db, "SELECT id, profileID, profileName, model, goal, status, startedAt,"
                " finishedAt, stepCount, toolCallCount, NULL AS usage, costUSD,"
                " result, error FROM agentRun");
    }),
                 core::DecodingError);
    m.store.write([](Database &db) {
        db.execute("INSERT INTO agentStep(id, runID, ordinal, kind, text, inputJSON, createdAt)"
                   " VALUES ('S', 'R', 0, 'note', '', 'not json', 0)");
    });
    const auto step =
        *m.store.read([](Database &db) { return records::find<AgentStepRecord>(db, "S"); });
    EXPECT_EQ(step.inputJSON, "not json");
    EXPECT_EQ(step.input(), std::nullopt);
    EXPECT_THROW(m.store.write([](Database &db) {
        db.execute("INSERT INTO agentStep(id, runID, ordinal, kind, createdAt)"
                   " VALUES ('S2', 'R', 0, 'note', 0)");
    }),
                 SQLiteError);
    m.store.write([](Database &db) { db.execute("UPDATE agentStep SET kind = 'thought'"); });
    EXPECT_THROW(
        (void)m.store.read([](Database &db) { return records::find<AgentStepRecord>(db, "S"); }),
        core::DecodingError);
}

TEST_F(AgentRows, AppendingNumbersStepsAndAddsThemToTheRun) {
    const auto first = appendAgentStep(m.store, "R", draft(AgentStepKind::plan));
    EXPECT_EQ(first.ordinal, 0);
    EXPECT_EQ(first.runID, "R");
    EXPECT_EQ(first.id.size(), 36U);
    EXPECT_EQ(appendAgentStep(m.store, "R", draft(AgentStepKind::toolCall)).ordinal, 1);
    for (int i = 0; i < 3; ++i) {
        (void)appendAgentStep(m.store, "R", draft(AgentStepKind::toolResult));
    }
    EXPECT_EQ(appendAgentStep(m.store, "R", draft(AgentStepKind::final)).ordinal, 5);
    AgentRunRecord stored = storedRun();
    EXPECT_EQ(stored.stepCount, 6);
    EXPECT_EQ(stored.toolCallCount, 1);
    EXPECT_EQ(stored.usage, core::TokenUsage());
    EXPECT_EQ(stored.costUSD, std::nullopt);

    // Usage adds field by field; a count absent on both sides stays absent.
    m.store.write([](Database &db) {
        AgentRunRecord r = *records::find<AgentRunRecord>(db, "R");
        r.usage = core::TokenUsage(10);
        records::updateByID(db, r);
    });
    (void)appendAgentStep(m.store, "R",
                          draft(AgentStepKind::modelMessage, core::TokenUsage(5, 7), 0.25));
    stored = storedRun();
    EXPECT_EQ(stored.usage.inputTokens, 15);
    EXPECT_EQ(stored.usage.outputTokens, 7);
    EXPECT_EQ(stored.usage.reasoningTokens, std::nullopt);
    EXPECT_EQ(stored.costUSD, 0.25);
    (void)appendAgentStep(m.store, "R", draft(AgentStepKind::note, std::nullopt, 0.5));
    EXPECT_EQ(storedRun().costUSD, 0.75);
    EXPECT_EQ(storedRun().stepCount, 8);
}

TEST_F(AgentRows, AppendingToAnUnknownRunWritesNothing) {
    try {
        (void)appendAgentStep(m.store, "missing", draft(AgentStepKind::toolCall));
        FAIL() << "a step was appended to no run";
    } catch (const ZorvaStoreError &error) {
        EXPECT_EQ(error, ZorvaStoreError::notFound("This item"));
    }
    EXPECT_EQ(m.count("agentStep"), 0);
    EXPECT_EQ(storedRun(), run());

    // A step whose usage cannot be stored leaves the run's counters alone.
    core::TokenUsage bad;
    bad.reportedCostUSD = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW((void)appendAgentStep(m.store, "R", draft(AgentStepKind::toolCall, bad)),
                 JSONEncodingError);
    EXPECT_EQ(m.count("agentStep"), 0);
    EXPECT_EQ(storedRun().stepCount, 0);
}

TEST_F(AgentRows, ConcurrentAppendsGetConsecutiveOrdinals) {
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([this] {
                for (int i = 0; i < 5; ++i) {
                    (void)appendAgentStep(m.store, "R",
                                          draft(AgentStepKind::toolCall, core::TokenUsage(1), 0.5));
                }
            });
        }
    }
    const auto ordinals = m.store.read([](Database &db) {
        return db.fetchColumn<std::int64_t>("SELECT ordinal FROM agentStep ORDER BY ordinal");
    });
    ASSERT_EQ(ordinals.size(), 20U);
    for (std::size_t i = 0; i < ordinals.size(); ++i) {
        EXPECT_EQ(ordinals[i], static_cast<std::int64_t>(i));
    }
    const AgentRunRecord stored = storedRun();
    EXPECT_EQ(stored.stepCount, 20);
    EXPECT_EQ(stored.toolCallCount, 20);
    EXPECT_EQ(stored.usage.inputTokens, 20);
    EXPECT_EQ(stored.costUSD, 10.0);
}

TEST_F(AgentRows, SecretsAreRedactedBeforeTheyAreStored) {
    const JSONValue input = JSONValue::object({
        {"query", "weather / today"},
        {"x-api-key", "plain"},
        {"headers", JSONValue::object({{"Authorization", "Basic abc"}})},
        {"max_tokens", 100},
        {"token_count", 3},
        {"note", "key " + apiKey},
    });
    AgentStepDraft secret(AgentStepKind::toolCall, "web_search", "using " + apiKey, input,
                          JSONValue::array({JSONValue::object({{"password", "hunter2"}})}),
                          ApprovalDecision::approved, core::TokenUsage(1, 2), 0.1, at(4), at(5));
    const AgentStepRecord step = appendAgentStep(m.store, "R", secret);
    const auto stored =
        *m.store.read([&](Database &db) { return records::find<AgentStepRecord>(db, step.id); });
    EXPECT_EQ(stored, step);

    const std::string everything = stored.text + *stored.inputJSON + *stored.outputJSON;
    EXPECT_EQ(everything.find(apiKey), std::string::npos);
    EXPECT_EQ(everything.find("hunter2"), std::string::npos);
    EXPECT_EQ(everything.find("Basic abc"), std::string::npos);
    EXPECT_EQ(everything.find("\"plain\""), std::string::npos);
    // Compact, keys sorted, slashes as they are.
    EXPECT_EQ(stored.inputJSON->substr(0, 42),
              R"({"headers":{"Authorization":")" + masked + R"("},")");
    EXPECT_NE(stored.inputJSON->find(R"("max_tokens":100,"note":"key )"), std::string::npos);
    EXPECT_NE(stored.inputJSON->find(R"("query":"weather / today","token_count":")" + masked),
              std::string::npos);
    EXPECT_EQ(*stored.outputJSON, R"([{"password":")" + masked + R"("}])");
    EXPECT_EQ(stored.toolName, "web_search");
    EXPECT_EQ(stored.approval, ApprovalDecision::approved);
    EXPECT_EQ(stored.finishedAt, at(5));
    EXPECT_EQ(stored.usage, core::TokenUsage(1, 2));

    const AgentStepRecord bare = appendAgentStep(m.store, "R", draft(AgentStepKind::note));
    EXPECT_EQ(bare.inputJSON, std::nullopt);
    EXPECT_EQ(bare.outputJSON, std::nullopt);
}

TEST_F(AgentRows, StatusChangesSetOrClearTheFinishTime) {
    setAgentRunStatus(m.store, "R", AgentRunStatus::completed, "done with " + apiKey, std::nullopt,
                      at(9));
    AgentRunRecord stored = storedRun();
    EXPECT_EQ(stored.status, AgentRunStatus::completed);
    EXPECT_EQ(stored.finishedAt, at(9));
    ASSERT_TRUE(stored.result);
    EXPECT_EQ(stored.result->find(apiKey), std::string::npos);
    EXPECT_EQ(stored.error, std::nullopt);

    setAgentRunStatus(m.store, "R", AgentRunStatus::awaitingApproval, std::nullopt, "oops", at(10));
    stored = storedRun();
    EXPECT_EQ(stored.finishedAt, std::nullopt);
    EXPECT_TRUE(stored.result); // kept
    EXPECT_EQ(stored.error, "oops");

    EXPECT_THROW(setAgentRunStatus(m.store, "missing", AgentRunStatus::failed, std::nullopt,
                                   std::nullopt, at(11)),
                 ZorvaStoreError);
}

TEST_F(AgentRows, RecoveryCancelsOnlyRunsThatWereStillGoing) {
    m.store.write([](Database &db) {
        const std::vector<std::pair<std::string, AgentRunStatus>> runs{
            {"R2", AgentRunStatus::awaitingApproval},
            {"R3", AgentRunStatus::completed},
            {"R4", AgentRunStatus::failed},
            {"R5", AgentRunStatus::budgetExceeded}};
        for (const auto &[id, status] : runs) {
            AgentRunRecord r = run(id);
            r.status = status;
            records::insert(db, r);
        }
    });
    EXPECT_EQ(recoverInterruptedAgentRuns(m.store, at(50)), 2);
    EXPECT_EQ(recoverInterruptedAgentRuns(m.store, at(60)), 0);
    EXPECT_EQ(storedRun("R").status, AgentRunStatus::cancelled);
    EXPECT_EQ(storedRun("R2").finishedAt, at(50));
    EXPECT_EQ(storedRun("R3").status, AgentRunStatus::completed);
    EXPECT_EQ(storedRun("R5").finishedAt, std::nullopt);
}

} // namespace
} // namespace zorva::persistence
