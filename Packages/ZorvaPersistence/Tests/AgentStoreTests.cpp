/*
 * Runs the agent store and the record mapping against a real database in a FileStore. Tests write
 * through the store's functions or plain SQL, then read back through records, raw column text or
 * change observers, so both the returned values and the stored bytes are checked. They cover
 * profiles, runs, steps, usage rows, redaction and recovery. Raw SQL serves to plant rows the
 * store's own functions would not write, such as unknown enumeration names.
 */
#include "FileStore.hpp"
#include "LabStoreTestSupport.hpp"
#include "ZorvaCore/Errors/KeyMask.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaPersistence/Records/AgentProfileRecord.hpp"
#include "ZorvaPersistence/Records/AgentRunRecord.hpp"
#include "ZorvaPersistence/Records/AgentStepRecord.hpp"
#include "ZorvaPersistence/Records/UsageRecord.hpp"
#include "ZorvaPersistence/SQLite/SQLiteError.hpp"
#include "ZorvaPersistence/Support/DBJSON.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

namespace zorva::persistence {
namespace {
namespace agentStoreTests {

using core::JSONValue;
using testing::at;
using testing::FileStore;
using testing::notFoundSubject;
using testing::observed;
using testing::pending;

// The mark that stands in for a redacted value, spelled as UTF-8 bytes: one three-byte character
// three times, 9 bytes in all.
const std::string masked = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
using testing::apiKey;
using testing::idsOf;

// Profile "A", the one run() links to. updatedAt is passed as absent and so becomes createdAt,
// at(1).
AgentProfileRecord profile(std::vector<std::string> tools = {}) {
    return AgentProfileRecord(
        "A", "Helper", "Help.", core::ModelRef(core::ProviderKind::openAI, "m"), std::move(tools),
        10, 5, 1000, std::nullopt, AgentMemoryPolicy::readWrite, at(1), std::nullopt);
}

// A run of profile "A"; that profile must already be stored when this is inserted, or the foreign
// key refuses it. Status, usage, cost and counters keep the record's defaults, which later tests
// compare against.
AgentRunRecord run(std::string id = "R") {
    AgentRunRecord r;
    r.id = std::move(id);
    r.profileID = "A";
    r.profileName = "Helper";
    r.goal = "Do it";
    r.startedAt = at(2);
    return r;
}

// An unfinished step without tool, input, output or approval, so that a test varies only what
// affects the run's totals.
AgentStepDraft draft(AgentStepKind kind, std::optional<core::TokenUsage> usage = std::nullopt,
                     std::optional<double> cost = std::nullopt) {
    return AgentStepDraft(kind, std::nullopt, "step", std::nullopt, std::nullopt, std::nullopt,
                          std::move(usage), cost, at(3), std::nullopt);
}

// Starts each test with profile "A" and its run "R" in a store of its own; googletest builds a new
// fixture object per test, so nothing carries over.
class AgentRows : public ::testing::Test {
protected:
    void SetUp() override {
        m.store.write([](Database &db) {
            // The profile goes in first because the run's profileID refers to it.
            records::insert(db, profile());
            records::insert(db, run());
        });
    }
    // For ids known to exist only: the optional is dereferenced without a check.
    [[nodiscard]] AgentRunRecord storedRun(const std::string &id = "R") const {
        return *m.store.read([&](Database &db) { return records::find<AgentRunRecord>(db, id); });
    }

    FileStore m;
};

// The tool list is stored as a JSON array in the order given, since sorting applies to object keys
// and not to arrays.
TEST_F(AgentRows, ProfileColumnsKeepToolsInOrderAndNullCostLimit) {
    m.store.write([](Database &db) {
        AgentProfileRecord tools = profile({"web_search", "calculator"});
        tools.id = "B";
        records::insert(db, tools);
    });
    EXPECT_EQ(m.text("SELECT allowedTools FROM agentProfile WHERE id = 'A'"), "[]");
    EXPECT_EQ(m.text("SELECT allowedTools FROM agentProfile WHERE id = 'B'"),
              R"(["web_search","calculator"])");
    // quote() turns SQL NULL into the text NULL. Without it the whole concatenation would be NULL
    // and the check could not tell which part was absent.
    EXPECT_EQ(m.text("SELECT quote(maxCostUSD) || memoryPolicy FROM agentProfile WHERE id = 'A'"),
              "NULLreadWrite");
    m.store.read([](Database &db) {
        EXPECT_EQ(records::find<AgentProfileRecord>(db, "A"), profile());
        EXPECT_EQ(records::find<AgentProfileRecord>(db, "B")->allowedTools,
                  (std::vector<std::string>{"web_search", "calculator"}));
    });
}

// Covers the two guards on a row: the schema refuses broken links and repeated ordinals on
// writing, and the strict decoder refuses unknown names and missing values on reading.
TEST_F(AgentRows, RunsOutliveTheirProfileAndStrictColumnsRefuseBadRows) {
    // Usage without any counts is an empty object, not NULL, because absent optionals are left out
    // of the JSON.
    EXPECT_EQ(m.text("SELECT usage FROM agentRun"), "{}");
    m.store.write([](Database &db) { EXPECT_TRUE(records::remove<AgentProfileRecord>(db, "A")); });
    const AgentRunRecord orphan = storedRun();
    // The delete clears the link but keeps the run, whose own copy of the profile name still tells
    // what it was.
    EXPECT_EQ(orphan.profileID, std::nullopt);
    EXPECT_EQ(orphan.profileName, "Helper");

    // A run pointing at no profile is refused.
    AgentRunRecord dangling = run("R2");
    dangling.profileID = "nobody";
    EXPECT_THROW(m.store.write([&](Database &db) { records::insert(db, dangling); }), SQLiteError);

    // One unknown name and one in the wrong case. The status is put back after each pass, so each
    // failure comes from its own value and the steps below find a readable run.
    for (const std::string sql :
         {"UPDATE agentRun SET status = 'done'", "UPDATE agentRun SET status = 'Running'"}) {
        m.store.write([&](Database &db) { db.execute(sql); });
        EXPECT_THROW((void)storedRun(), core::DecodingError) << sql;
        m.store.write([](Database &db) { db.execute("UPDATE agentRun SET status = 'running'"); });
    }
    // The usage is required even though it is JSON text.
    EXPECT_THROW((void)m.store.read([](Database &db) {
        // The columns are listed by hand so that usage alone can be replaced with NULL; leaving
        // another one out would also throw and hide what is being tested.
        return records::fetchOne<AgentRunRecord>(
            db, "SELECT id, profileID, profileName, model, goal, status, startedAt,"
                " finishedAt, stepCount, toolCallCount, NULL AS usage, costUSD,"
                " result, error FROM agentRun");
    }),
                 core::DecodingError);
    // inputJSON is a plain text column to the record, so text that does not parse still loads;
    // only input() gives up on it.
    m.store.write([](Database &db) {
        db.execute("INSERT INTO agentStep(id, runID, ordinal, kind, text, inputJSON, createdAt)"
                   " VALUES ('S', 'R', 0, 'note', '', 'not json', 0)");
    });
    const auto step =
        *m.store.read([](Database &db) { return records::find<AgentStepRecord>(db, "S"); });
    EXPECT_EQ(step.inputJSON, "not json");
    EXPECT_EQ(step.input(), std::nullopt);
    // Ordinal 0 of run R is already taken by step S.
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

// Each append takes the next ordinal from 0 and updates the run's totals with it. The plan, one
// call, three results and the final step get 0 to 5, which leaves stepCount at 6 and toolCallCount
// at 1, as only toolCall steps count there.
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
    // Steps without usage or cost leave both as they were; the cost stays absent and does not
    // become 0.
    EXPECT_EQ(stored.usage, core::TokenUsage());
    EXPECT_EQ(stored.costUSD, std::nullopt);

    // Usage adds field by field; a count absent on both sides stays absent.
    m.store.write([](Database &db) {
        // The run starts with 10 input tokens and no output count. Adding 5 and 7 gives 15 and 7:
        // an absent count acts as 0 once the other side has a value.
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
    // Cost is added even when a step has no token usage: 0.25 + 0.5 = 0.75, exact in binary.
    EXPECT_EQ(storedRun().costUSD, 0.75);
    EXPECT_EQ(storedRun().stepCount, 8);
}

// An append is all or nothing: neither an unknown run nor a step that cannot be encoded leaves a
// step row or a changed counter behind.
TEST_F(AgentRows, AppendingToAnUnknownRunWritesNothing) {
    try {
        (void)appendAgentStep(m.store, "missing", draft(AgentStepKind::toolCall));
        // Reached only when the append did not throw; without it the test would pass silently.
        FAIL() << "a step was appended to no run";
    } catch (const ZorvaStoreError &error) {
        EXPECT_EQ(error, ZorvaStoreError::notFound("This item"));
    }
    EXPECT_EQ(m.count("agentStep"), 0);
    EXPECT_EQ(storedRun(), run());

    // A step whose usage cannot be stored leaves the run's counters alone.
    core::TokenUsage bad;
    // NaN has no JSON form, so encoding the usage column throws.
    bad.reportedCostUSD = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW((void)appendAgentStep(m.store, "R", draft(AgentStepKind::toolCall, bad)),
                 JSONEncodingError);
    EXPECT_EQ(m.count("agentStep"), 0);
    EXPECT_EQ(storedRun().stepCount, 0);
}

// Reading the run, choosing the ordinal and writing the totals must be one unit. If two threads
// could read the same run between writes, ordinals would collide or token and cost additions would
// get lost.
TEST_F(AgentRows, ConcurrentAppendsGetConsecutiveOrdinals) {
    {
        // The jthread destructors join at the end of this block, so every append is finished
        // before the rows are read. An exception inside a thread would end the process.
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
    // Four threads with five appends each make ordinals 0 to 19, 20 input tokens and a cost of 20
    // × 0.5 = 10.0. Halves add without rounding, so the exact comparison holds in any order of
    // threads.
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

// Redaction works in two ways: by the name of an object key, whatever its value, and by
// recognising a key inside free text. It has to happen before the write, so the checks look at the
// stored row.
TEST_F(AgentRows, SecretsAreRedactedBeforeTheyAreStored) {
    // The Authorization value sits one level down, which makes the redaction descend into nested
    // objects. max_tokens is a setting and must keep its number, while token_count is masked even
    // though its value is only 3.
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
    // The returned step is the redacted one, so a caller never gets back text that differs from
    // the row.
    EXPECT_EQ(stored, step);

    const std::string everything = stored.text + *stored.inputJSON + *stored.outputJSON;
    EXPECT_EQ(everything.find(apiKey), std::string::npos);
    EXPECT_EQ(everything.find("hunter2"), std::string::npos);
    EXPECT_EQ(everything.find("Basic abc"), std::string::npos);
    // Searched with its quotes, so only the whole JSON value counts as a match.
    EXPECT_EQ(everything.find("\"plain\""), std::string::npos);
    // Compact, keys sorted, slashes as they are.
    EXPECT_EQ(stored.inputJSON->substr(0, 42),
              R"({"headers":{"Authorization":")" + masked + R"("},")");
    EXPECT_NE(stored.inputJSON->find(R"("max_tokens":100,"note":"key )"), std::string::npos);
    // The masked number has become a string, hence the quote before the mask.
    EXPECT_NE(stored.inputJSON->find(R"("query":"weather / today","token_count":")" + masked),
              std::string::npos);
    EXPECT_EQ(*stored.outputJSON, R"([{"password":")" + masked + R"("}])");
    EXPECT_EQ(stored.toolName, "web_search");
    EXPECT_EQ(stored.approval, ApprovalDecision::approved);
    EXPECT_EQ(stored.finishedAt, at(5));
    EXPECT_EQ(stored.usage, core::TokenUsage(1, 2));

    // An absent value stays NULL in the column and is not written as the JSON text null.
    const AgentStepRecord bare = appendAgentStep(m.store, "R", draft(AgentStepKind::note));
    EXPECT_EQ(bare.inputJSON, std::nullopt);
    EXPECT_EQ(bare.outputJSON, std::nullopt);
}

// finishedAt follows the status: a finished state takes the given time, an open state clears it.
// An absent result or error means "leave as it is", so the result of the first call survives the
// second.
TEST_F(AgentRows, StatusChangesSetOrClearTheFinishTime) {
    setAgentRunStatus(m.store, "R", AgentRunStatus::completed, "done with " + apiKey, std::nullopt,
                      at(9));
    AgentRunRecord stored = storedRun();
    EXPECT_EQ(stored.status, AgentRunStatus::completed);
    EXPECT_EQ(stored.finishedAt, at(9));
    ASSERT_TRUE(stored.result);
    // The result text is redacted like a step's text.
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

// R from the fixture is running and R2 awaits approval, so the first pass cancels 2. The second
// finds nothing open and returns 0, which makes recovery harmless to repeat.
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
    // A cancelled run gets the recovery time as its finish time.
    EXPECT_EQ(storedRun("R2").finishedAt, at(50));
    EXPECT_EQ(storedRun("R3").status, AgentRunStatus::completed);
    // R5 was already finished, so its missing finish time is not filled in.
    EXPECT_EQ(storedRun("R5").finishedAt, std::nullopt);
}

// Gives profiles distinct ids and names; the other fields stay equal, so only those two can decide
// the order of a list.
AgentProfileRecord named(std::string id, std::string name) {
    AgentProfileRecord p = profile();
    p.id = std::move(id);
    p.name = std::move(name);
    return p;
}

// Saving the same id twice leaves one row, with every field taken from the second record,
// createdAt included. Only updatedAt comes from the time argument, whatever the record holds.
TEST(AgentProfileStore, SavingInsertsOrReplacesTheWholeRow) {
    FileStore m;
    EXPECT_TRUE(agentProfiles(m.store).empty());
    // Observation starts before the first save so that its change is counted.
    auto changes = observed(m.store, tableGroups::agents());

    AgentProfileRecord first = profile({"calculator"});
    first.updatedAt = at(1000); // the store sets its own
    saveAgentProfile(m.store, first, at(5));
    EXPECT_EQ(pending(changes), 1);
    AgentProfileRecord expected = first;
    expected.updatedAt = at(5);
    EXPECT_EQ(agentProfile(m.store, "A"), expected);

    AgentProfileRecord edited = first;
    edited.name = "Renamed";
    edited.createdAt = at(3);
    edited.maxCostUSD = 2.5;
    saveAgentProfile(m.store, edited, at(6));
    EXPECT_EQ(pending(changes), 1);
    // Reading the pending changes uses them up, so this proves that the save reported one change
    // and not two.
    EXPECT_EQ(pending(changes), 0);
    expected = edited;
    expected.updatedAt = at(6);
    EXPECT_EQ(agentProfiles(m.store), std::vector{expected});
    EXPECT_EQ(m.count("agentProfile"), 1);
}

// "alpha" and "Alpha" are equal to the collation, so their ids decide: 1 before 2. The accented
// names compare by bytes, which puts the capital first although its id 4 is greater than 0.
TEST(AgentProfileStore, ListedByNameFoldingOnlyASCIIThenById) {
    FileStore m;
    for (const auto &[id, name] : std::vector<std::pair<std::string, std::string>>{
             {"3", "beta"},
             {"2", "Alpha"},
             {"1", "alpha"},
             {"4", "Éclair"},
             {"0", "éclair"},
             {"5", "zulu"},
         }) {
        saveAgentProfile(m.store, named(id, name), at(1));
    }
    // NOCASE folds A-Z only: "É" and "é" differ and follow every ASCII letter.
    EXPECT_EQ(idsOf(agentProfiles(m.store)),
              (std::vector<std::string>{"1", "2", "3", "5", "4", "0"}));
}

// Reading an unknown id gives absent and deleting one does nothing; neither throws.
TEST(AgentProfileStore, UnknownIdsAndUnreadableRows) {
    FileStore m;
    EXPECT_EQ(agentProfile(m.store, "nobody"), std::nullopt);
    deleteAgentProfile(m.store, "nobody");
    saveAgentProfile(m.store, named("A", "a"), at(1));
    saveAgentProfile(m.store, named("B", "b"), at(1));
    EXPECT_EQ(agentProfile(m.store, "a"), std::nullopt); // ids are exact
    deleteAgentProfile(m.store, "a");
    EXPECT_EQ(m.count("agentProfile"), 2);

    m.store.write([](Database &db) {
        // A memory policy no enumerator has. The list drops that row so the rest stays usable,
        // while asking for it by id throws and thereby tells damaged from missing.
        db.execute("UPDATE agentProfile SET memoryPolicy = 'all' WHERE id = 'B'");
    });
    EXPECT_EQ(idsOf(agentProfiles(m.store)), std::vector<std::string>{"A"});
    EXPECT_THROW((void)agentProfile(m.store, "B"), core::DecodingError);

    deleteAgentProfile(m.store, "A");
    EXPECT_EQ(agentProfile(m.store, "A"), std::nullopt);
}

// The profile goes but its history stays readable, because a run holds its own copies of the name
// and the model.
TEST(AgentProfileStore, DeletingAProfileKeepsItsRunsUnlinked) {
    FileStore m;
    saveAgentProfile(m.store, profile(), at(1));
    const AgentRunRecord started = startAgentRun(m.store, profile(), "Plan a trip", at(2));
    EXPECT_EQ(started.profileID, "A");
    auto changes = observed(m.store, tableGroups::agents());
    deleteAgentProfile(m.store, "A");
    // The delete also clears the link in the run's row, yet observers of the agent tables get one
    // change for the whole transaction.
    EXPECT_EQ(pending(changes), 1);
    EXPECT_EQ(pending(changes), 0);
    const auto runs = agentRuns(m.store, std::nullopt, std::nullopt);
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_EQ(runs[0].profileID, std::nullopt);
    EXPECT_EQ(runs[0].profileName, "Helper");
    EXPECT_EQ(runs[0].model, profile().model);
    // With the link gone, filtering by the old profile id finds nothing.
    EXPECT_TRUE(agentRuns(m.store, std::string("A"), std::nullopt).empty());
}

// The run takes over the profile's name and model at the start, so later edits of the profile do
// not alter it.
TEST_F(AgentRows, StartingARunCopiesTheProfileAndRedactsTheGoal) {
    auto changes = observed(m.store, tableGroups::agents());
    const AgentRunRecord started = startAgentRun(m.store, profile(), "use " + apiKey, at(7));
    EXPECT_EQ(pending(changes), 1);
    EXPECT_EQ(started.id.size(), 36U);
    // Ids have 36 characters with their letters in upper case; since ids are matched exactly, the
    // case matters.
    EXPECT_EQ(started.id, core::text::uppercased(started.id));
    EXPECT_EQ(started.profileID, "A");
    EXPECT_EQ(started.profileName, "Helper");
    EXPECT_EQ(started.model, profile().model);
    EXPECT_EQ(started.goal.find(apiKey), std::string::npos);
    EXPECT_EQ(started.status, AgentRunStatus::running);
    EXPECT_EQ(started.startedAt, at(7));
    EXPECT_EQ(started.finishedAt, std::nullopt);
    EXPECT_EQ(started.stepCount, 0);
    EXPECT_EQ(started.usage, core::TokenUsage());
    EXPECT_EQ(started.costUSD, std::nullopt);
    // The returned run equals the stored one, so the goal handed back is already redacted.
    EXPECT_EQ(agentRun(m.store, started.id), started);

    // A profile that was never saved is not linked.
    AgentProfileRecord unsaved = profile();
    // Linking an id that has no row would break the foreign key, so the run is started with its
    // name but without the link.
    unsaved.id = "unsaved";
    unsaved.name = "Ghost";
    const AgentRunRecord orphan = startAgentRun(m.store, unsaved, "g", at(8));
    EXPECT_EQ(orphan.profileID, std::nullopt);
    EXPECT_EQ(orphan.profileName, "Ghost");
    EXPECT_EQ(agentRun(m.store, orphan.id), orphan);
    EXPECT_EQ(agentRun(m.store, "unknown"), std::nullopt);
}

// An absent argument keeps the stored value; the finish time is set on each call. The first
// completion therefore changes nothing but finishedAt.
TEST_F(AgentRows, CompletingAStepReplacesOnlyWhatIsGiven) {
    AgentStepDraft call(AgentStepKind::toolCall, "fetch", "calling", JSONValue::object({{"q", 1}}),
                        std::nullopt, std::nullopt, core::TokenUsage(3), 0.5, at(3), std::nullopt);
    const AgentStepRecord step = appendAgentStep(m.store, "R", call);
    const AgentRunRecord before = storedRun();

    completeAgentStep(m.store, step.id, std::nullopt, std::nullopt, std::nullopt, at(4));
    AgentStepRecord expected = step;
    expected.finishedAt = at(4);
    EXPECT_EQ(agentSteps(m.store, "R"), std::vector{expected});

    // Observed only from here, so the first completion does not count.
    auto changes = observed(m.store, tableGroups::agents());
    completeAgentStep(m.store, step.id,
                      JSONValue::object({{"token", "abc"}, {"body", "key " + apiKey}}),
                      ApprovalDecision::denied, "done with " + apiKey, at(5));
    EXPECT_EQ(pending(changes), 1);
    const AgentStepRecord completed = agentSteps(m.store, "R").at(0);
    EXPECT_EQ(completed.finishedAt, at(5));
    EXPECT_EQ(completed.approval, ApprovalDecision::denied);
    // Completing a step has no way to change its input.
    EXPECT_EQ(completed.inputJSON, step.inputJSON);
    ASSERT_TRUE(completed.outputJSON);
    EXPECT_EQ(completed.outputJSON->find(apiKey), std::string::npos);
    EXPECT_NE(completed.outputJSON->find(R"("token":")" + masked), std::string::npos);
    EXPECT_EQ(completed.text.find(apiKey), std::string::npos);
    // The 10 characters before the key survive: only the secret is replaced, not the whole text.
    EXPECT_EQ(completed.text.substr(0, 10), "done with ");
    // The whole run is compared, so any change to its totals would show. Tokens and cost were
    // added on append, and adding them again here would count them twice.
    EXPECT_EQ(storedRun(), before); // the run's counters are the append's alone

    EXPECT_EQ(notFoundSubject([&] {
                  completeAgentStep(m.store, "missing", std::nullopt, ApprovalDecision::approved,
                                    "x", at(6));
              }),
              "This item");
    // The failed call was rolled back or never wrote, so no change is reported.
    EXPECT_EQ(pending(changes), 0);
}

// Follows one run through its whole life and puts a key in each free text the store accepts on the
// way: goal, step text, input, output, result and error.
TEST_F(AgentRows, NoSecretReachesARunOrAStepRow) {
    const AgentRunRecord started =
        startAgentRun(m.store, profile(), "Bearer " + apiKey + " and password=hunter2", at(1));
    const AgentStepRecord step = appendAgentStep(
        m.store, started.id,
        AgentStepDraft(AgentStepKind::toolCall, "t", "text " + apiKey,
                       JSONValue::object({{"apiKey", apiKey}}), std::nullopt, std::nullopt,
                       std::nullopt, std::nullopt, at(2), std::nullopt));
    completeAgentStep(m.store, step.id, JSONValue::array({JSONValue("got " + apiKey)}),
                      std::nullopt, "finished " + apiKey, at(3));
    setAgentRunStatus(m.store, started.id, AgentRunStatus::failed, "r " + apiKey, "e " + apiKey,
                      at(4));
    // coalesce is needed because joining with NULL gives NULL and group_concat skips NULL: a run
    // without a result would drop out of the search unseen.
    const std::string rows = m.text("SELECT group_concat(goal || coalesce(result, '') || "
                                    "coalesce(error, ''), '|') FROM agentRun");
    const std::string steps = m.text("SELECT group_concat(text || coalesce(inputJSON, '') ||"
                                     " coalesce(outputJSON, ''), '|') FROM agentStep");
    for (const std::string &all : {rows, steps}) {
        EXPECT_EQ(all.find(apiKey), std::string::npos) << all;
        // Looks for a fragment as well, so a key that was masked only in part does not pass.
        EXPECT_EQ(all.find("AbCdEfGhIj"), std::string::npos) << all;
    }
}

// A row kept before its key was held reads back masked, in the run and in the list.
TEST_F(AgentRows, RowsKeptBeforeAKeyWasHeldReadBackMasked) {
    const std::string key = "rk-Zt4Wq8Np2Lx6Hv9Bd3Fm7";
    const AgentStepRecord step = appendAgentStep(m.store, "R", draft(AgentStepKind::error));
    // Plain SQL bypasses the redaction on writing and leaves the key readable in the rows. Three
    // of the texts differ in form: the whole key, one without its first 4 characters and one
    // without its first 2.
    m.store.write([&](Database &db) {
        db.execute("UPDATE agentRun SET error = ?, result = ? WHERE id = 'R'",
                   {"Bad key " + key.substr(4), "got " + key});
        db.execute("UPDATE agentStep SET text = ? WHERE id = ?",
                   {"echo " + key.substr(2), step.id});
    });
    // Held only after the rows were written, so the masks below can come only from the read. The
    // shortened forms must be recognised too.
    core::heldKeys().hold(key);
    const auto read = agentRun(m.store, "R");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->error, "Bad key " + masked);
    EXPECT_EQ(read->result, "got " + masked);
    EXPECT_EQ(agentRuns(m.store, std::nullopt, std::nullopt).at(0).error, "Bad key " + masked);
    EXPECT_EQ(agentSteps(m.store, "R").at(0).text, "echo " + masked);
}

// Runs come newest start first, with equal times ordered by id; steps come by ordinal.
TEST_F(AgentRows, RunListsAndStepLists) {
    m.store.write([](Database &db) {
        // R1 and R2 both start at 5 and are inserted in reverse, so insertion order cannot pass
        // for the tie-break. R from the fixture starts at 2 and lands between them and R4.
        for (const auto &[id, started, linked] : std::vector<std::tuple<std::string, double, bool>>{
                 {"R2", 5, true}, {"R1", 5, true}, {"R3", 9, false}, {"R4", 1, true}}) {
            AgentRunRecord r = run(id);
            r.startedAt = at(started);
            if (!linked) {
                r.profileID.reset();
            }
            records::insert(db, r);
        }
    });
    using IDs = std::vector<std::string>;
    const std::optional<std::string> a("A");
    EXPECT_EQ(idsOf(agentRuns(m.store, std::nullopt, std::nullopt)),
              (IDs{"R3", "R1", "R2", "R", "R4"}));
    EXPECT_EQ(idsOf(agentRuns(m.store, a, std::nullopt)), (IDs{"R1", "R2", "R", "R4"}));
    EXPECT_EQ(idsOf(agentRuns(m.store, a, 2)), (IDs{"R1", "R2"}));
    // A negative limit means no limit, while 0 gives an empty list.
    EXPECT_EQ(idsOf(agentRuns(m.store, std::nullopt, -5)).size(), 5U);
    EXPECT_TRUE(agentRuns(m.store, std::nullopt, 0).empty());
    EXPECT_TRUE(agentRuns(m.store, std::string("nobody"), std::nullopt).empty());

    // The limit counts a row that no longer decodes; no later row takes its place.
    m.store.write(
        [](Database &db) { db.execute("UPDATE agentRun SET status = 'x' WHERE id = 'R3'"); });
    // The query picks R3 and R1, then R3 fails to decode and is left out, so a limit of 2 returns
    // one run. A short list is therefore no proof that there are no more rows.
    EXPECT_EQ(idsOf(agentRuns(m.store, std::nullopt, 2)), (IDs{"R1"}));
    EXPECT_THROW((void)agentRun(m.store, "R3"), core::DecodingError);

    for (int i = 0; i < 4; ++i) {
        (void)appendAgentStep(m.store, "R1", draft(AgentStepKind::note));
    }
    m.store.write([](Database &db) {
        // Only R1 has steps here, so this damages just its third one; the list keeps ordinals 0, 1
        // and 3 without renumbering.
        db.execute("UPDATE agentStep SET kind = 'thought' WHERE ordinal = 2");
    });
    std::vector<std::int64_t> ordinals;
    for (const auto &step : agentSteps(m.store, "R1")) {
        ordinals.push_back(step.ordinal);
    }
    EXPECT_EQ(ordinals, (std::vector<std::int64_t>{0, 1, 3}));
    EXPECT_TRUE(agentSteps(m.store, "R").empty());
    EXPECT_TRUE(agentSteps(m.store, "unknown").empty());
}

// The checkpoint lives in the setting table under a key made from the run's id, with no foreign
// key to remove it, so the delete has to do it itself.
TEST_F(AgentRows, DeletingARunTakesItsStepsAndItsCheckpointOnly) {
    m.store.write([](Database &db) {
        records::insert(db, run("R2"));
        // "agents.checkpoint.R" is also the start of R2's key: a delete by prefix would take the
        // checkpoint of another run with it.
        for (const std::string key : {"agents.checkpoint.R", "agents.checkpoint.R2",
                                      "agents.checkpoint.gone", "agents.other"}) {
            db.execute("INSERT INTO setting(key, value) VALUES (?, '{}')", {key});
        }
    });
    (void)appendAgentStep(m.store, "R", draft(AgentStepKind::plan));
    (void)appendAgentStep(m.store, "R2", draft(AgentStepKind::plan));
    const auto settingKeys = [&] {
        return m.store.read([](Database &db) {
            return db.fetchColumn<std::string>("SELECT key FROM setting ORDER BY key");
        });
    };
    auto changes = observed(m.store, tableGroups::agents());
    deleteAgentRun(m.store, "R");
    EXPECT_EQ(pending(changes), 1);
    EXPECT_EQ(agentRun(m.store, "R"), std::nullopt);
    // R's step is gone and the remaining one belongs to R2.
    EXPECT_EQ(m.count("agentStep"), 1);
    EXPECT_EQ(settingKeys(), (std::vector<std::string>{"agents.checkpoint.R2",
                                                       "agents.checkpoint.gone", "agents.other"}));
    // Without a run the checkpoint delete still runs.
    deleteAgentRun(m.store, "gone");
    // Deleting a run a second time is not an error.
    deleteAgentRun(m.store, "R");
    EXPECT_EQ(settingKeys(), (std::vector<std::string>{"agents.checkpoint.R2", "agents.other"}));
    EXPECT_EQ(agentSteps(m.store, "R2").size(), 1U);
}

// Turns a run's totals into one usage row, dated by the time argument and tied to the run through
// origin and originID.
TEST_F(AgentRows, RecordingARunsUsageAddsOneRowPerCall) {
    const auto usageRows = [&] {
        return m.store.read([](Database &db) {
            // Ordered by date so that the rows line up with the calls at 40, 41 and 43.
            return records::fetchAll<UsageRecord>(db, "SELECT * FROM usage ORDER BY date, id");
        });
    };
    // R has a model, an endpoint and a cost, R2 a model but no cost, and R3 no model at all.
    m.store.write([](Database &db) {
        AgentRunRecord r = *records::find<AgentRunRecord>(db, "R");
        r.model = core::ModelRef(core::ProviderKind::custom, "llama", "E1");
        r.usage = core::TokenUsage(900, std::nullopt, std::nullopt, 12, 30, 0.9);
        r.costUSD = 0.0042;
        records::updateByID(db, r);
        AgentRunRecord bare = run("R2");
        bare.model = core::ModelRef(core::ProviderKind::openAI, "gpt");
        records::insert(db, bare);
        records::insert(db, run("R3")); // no model
    });
    auto agents = observed(m.store, tableGroups::agents());
    auto usage = observed(m.store, {ZorvaTable::usage});
    recordAgentRunUsage(m.store, "R", at(40));
    EXPECT_EQ(pending(usage), 1);
    // Only the usage table is written; the run itself stays untouched.
    EXPECT_EQ(pending(agents), 0);
    auto rows = usageRows();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].id.size(), 36U);
    EXPECT_EQ(rows[0].date, at(40));
    EXPECT_EQ(rows[0].provider, core::ProviderKind::custom);
    EXPECT_EQ(rows[0].modelID, "llama");
    EXPECT_EQ(rows[0].endpointID, "E1");
    EXPECT_EQ(rows[0].inputTokens, 900);
    // Counts the run does not know become 0 in the usage row.
    EXPECT_EQ(rows[0].outputTokens, 0);
    EXPECT_EQ(rows[0].cachedInputTokens, 0);
    EXPECT_EQ(rows[0].reasoningTokens, 30);
    // The row takes the run's own costUSD, not the 0.9 inside its usage.
    EXPECT_EQ(rows[0].costUSD, 0.0042);
    EXPECT_EQ(rows[0].costBasis, core::CostEstimate::Basis::estimatedFromUsage);
    EXPECT_EQ(rows[0].origin, UsageOrigin::agent);
    EXPECT_EQ(rows[0].originID, "R");

    recordAgentRunUsage(m.store, "R2", at(41));
    recordAgentRunUsage(m.store, "R3", at(42));
    // Two calls give one change: R3 has no model to charge the usage to, so it adds no row and
    // does not fail.
    EXPECT_EQ(pending(usage), 1);
    recordAgentRunUsage(m.store, "R", at(43));
    rows = usageRows();
    // R was recorded twice and has two rows. Nothing filters repeats, so a caller must record a
    // finished run once.
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[1].costUSD, std::nullopt);
    // Without a cost the basis says so and the cost stays absent, which keeps an unknown cost
    // apart from a free one.
    EXPECT_EQ(rows[1].costBasis, core::CostEstimate::Basis::unavailable);
    EXPECT_EQ(rows[1].inputTokens, 0);
    EXPECT_EQ(rows[2].originID, "R");

    EXPECT_EQ(notFoundSubject([&] { recordAgentRunUsage(m.store, "missing", at(44)); }),
              "This item");
    EXPECT_EQ(usageRows().size(), 3U);
}

// Tool output can hold bytes that are not UTF-8. Each bad piece is replaced on its own, so the
// step is still stored and its other values stay as they were.
TEST_F(AgentRows, IllFormedTextInAToolValueLosesOnlyThatText) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const AgentStepRecord step = appendAgentStep(
        m.store, "R",
        AgentStepDraft(AgentStepKind::toolResult, "read_file", "read",
                       JSONValue::object({{"path", "caf\xE9.txt"}}), std::nullopt, std::nullopt,
                       std::nullopt, std::nullopt, at(3), std::nullopt));
    // A lone E9 byte begins a sequence that the full stop does not continue, so it becomes U+FFFD,
    // the bytes EF BF BD.
    EXPECT_EQ(step.inputJSON, "{\"path\":\"caf\xEF\xBF\xBD.txt\"}");
    completeAgentStep(m.store, step.id,
                      JSONValue::array({JSONValue(nan), JSONValue("ok \xFF"), JSONValue("fine")}),
                      std::nullopt, std::nullopt, at(4));
    // NaN in a tool value becomes null, unlike NaN in a step's usage, which refuses the append.
    EXPECT_EQ(agentSteps(m.store, "R").at(0).outputJSON, "[null,\"ok \xEF\xBF\xBD\",\"fine\"]");
}

} // namespace agentStoreTests
} // namespace
} // namespace zorva::persistence
