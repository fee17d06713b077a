/*
 * Checks the figures drawn from past answers, grouped by model, and the setters that store a
 * route, a model or a context summary. The performance tests insert message rows with raw SQL,
 * which lets them choose the status, timings, usage and date freely, and then ask for the figures
 * from a fixed start date and up to a limit of answers per model. One of them compares the result
 * with a plain scan over random rows. The last test goes through the normal message functions
 * instead and follows one answer from its start to its first text.
 */
#include "MessageTestSupport.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/MessageTree.hpp"
#include "ZorvaPersistence/Messages/RoutingState.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace zorva::persistence {
namespace {
namespace routingStateTests {

using testing::at;
using Role = core::PromptMessage::Role;

// By default a finished assistant answer inside the time window, with no timings. The tests name
// just the fields that matter to them, and since designated initializers must follow the order of
// declaration, moving a field breaks those calls.
struct Answer {
    std::string model = "openAI||fast";
    std::string status = "complete";
    std::optional<double> ttft{};
    std::optional<double> totalTime{};
    std::optional<std::string> usage{};
    double createdAt = 100;
    std::string role = "assistant";
};

class ObservedPerformanceTest : public ::testing::Test {
protected:
    // Each message row names a conversation, so one has to exist before the first insert.
    void SetUp() override { c = testing::newConversation(m.store).id; }
    // Ids count up as M0, M1 and so on. An empty timing or usage is stored as NULL.
    void add(const Answer &a) {
        m.store.write([&](Database &db) {
            db.execute("INSERT INTO message(id, conversationID, role, text, reasoning, toolIsError,"
                       " status, model, ttft, totalTime, usage, createdAt, updatedAt, bookmarked)"
                       " VALUES (?, ?, ?, 'x', '', 0, ?, ?, ?, ?, ?, ?, ?, 0)",
                       {"M" + std::to_string(next++), c, a.role, a.status, a.model, a.ttft,
                        a.totalTime, a.usage, at(a.createdAt), at(a.createdAt)});
        });
    }
    std::map<std::string, core::ObservedPerformance> performance(std::int64_t limit = 40) {
        // The window starts at 50 and the default date of an answer is 100, so answers count
        // unless a test dates them earlier.
        return observedPerformance(m.store, at(50), limit);
    }
    testing::FileStore m;
    std::string c;
    int next = 0;
};

TEST_F(ObservedPerformanceTest, CountsTheNewestAnswersPerModelUpToTheLimit) {
    for (int i = 0; i < 50; ++i) {
        // Dates rise with i, so the first ten, with the slow time of 100, are the oldest; a limit
        // of 40 keeps i = 10 to 49.
        add({.ttft = i < 10 ? 100.0 : 1.0, .createdAt = 100.0 + i});
    }
    const auto result = performance();
    ASSERT_EQ(result.size(), 1U);
    EXPECT_EQ(result.at("openAI||fast").samples, 40);
    EXPECT_EQ(result.at("openAI||fast").timeToFirstToken, 1.0) << "the oldest ten are left out";
    EXPECT_EQ(result.at("openAI||fast").successRate, 1.0);
    // A limit of 0 leaves the model out altogether instead of giving an entry with no samples.
    EXPECT_TRUE(performance(0).empty());
}

TEST_F(ObservedPerformanceTest, StoppedAnswersAreLeftOutAndFailuresLowerTheRate) {
    for (int i = 0; i < 3; ++i) {
        // Stopped answers count neither as samples nor as failures, so the model ends up with the
        // two finished ones below.
        add({.status = "stopped"});
    }
    add({.ttft = 1.0});
    add({.ttft = 2.0});
    add({.model = "openAI||bad",
         .status = "failed",
         .ttft = 0.5,
         .totalTime = 2.5,
         .usage = R"({"outputTokens":10})"});
    // Usage that does not parse gives no speed, but the answer still counts as a second failed
    // sample.
    add({.model = "openAI||bad", .status = "failed", .usage = "not json"});
    const auto result = performance();
    EXPECT_EQ(result.at("openAI||fast").samples, 2);
    EXPECT_EQ(result.at("openAI||fast").successRate, 1.0);
    // The median of 1.0 and 2.0 is their mean, 1.5.
    EXPECT_EQ(result.at("openAI||fast").timeToFirstToken, 1.5);
    const auto &bad = result.at("openAI||bad");
    EXPECT_EQ(bad.samples, 2);
    EXPECT_EQ(bad.successRate, 0.0);
    EXPECT_FALSE(bad.timeToFirstToken) << "successes only";
    // The speed is the tokens divided by the time after the first one: 10 / (2.5 - 0.5) = 5.
    EXPECT_EQ(bad.tokensPerSecond, 5.0) << "failures count for speed";
}

TEST_F(ObservedPerformanceTest, MediansAndSpeedRules) {
    struct Case {
        std::vector<double> ttfts;
        std::optional<double> median;
    };
    // With an even number of values the two middle ones are averaged, so 1, 2, 3, 10 gives 2.5;
    // with an odd number the middle one is taken, so the outlier 10 has no pull.
    const std::vector<Case> cases{{{1, 2, 3, 10}, 2.5}, {{1, 2, 10}, 2.0}, {{7}, 7.0}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A model name of its own keeps the samples of one case out of the next, as all share the
        // same store.
        const std::string model = "openAI||m" + std::to_string(i);
        for (const double ttft : cases[i].ttfts) {
            add({.model = model, .ttft = ttft});
        }
        EXPECT_EQ(performance().at(model).timeToFirstToken, cases[i].median) << i;
    }
    // One visible token, or under half a second of decoding: no speed.
    add({.model = "openAI||s1",
         .ttft = 1,
         .totalTime = 5,
         .usage = R"({"outputTokens":2,"reasoningTokens":1})"});
    // Decoding took 1.4 - 1 = 0.4 seconds, which is too short to give a speed despite the 100
    // tokens.
    add({.model = "openAI||s2", .ttft = 1, .totalTime = 1.4, .usage = R"({"outputTokens":100})"});
    add({.model = "openAI||s3",
         .ttft = 1,
         .totalTime = 3,
         .usage = R"({"outputTokens":100,"reasoningTokens":50})"});
    const auto result = performance();
    EXPECT_FALSE(result.at("openAI||s1").tokensPerSecond);
    EXPECT_FALSE(result.at("openAI||s2").tokensPerSecond);
    // Reasoning tokens are taken off first: (100 - 50) / (3 - 1) = 25.
    EXPECT_EQ(result.at("openAI||s3").tokensPerSecond, 25.0);
}

TEST_F(ObservedPerformanceTest, OnlyFinishedAssistantAnswersInTheWindowCount) {
    // Dated 10, this answer lies before the start of the window at 50.
    add({.createdAt = 10});
    add({.status = "streaming"});
    add({.role = "user"});
    add({.role = "tool"});
    m.store.write([&](Database &db) {
        // Inserted by hand because the helper always sets a model; this row leaves it NULL, so
        // there is no model to count it under.
        db.execute("INSERT INTO message(id, conversationID, role, text, reasoning, toolIsError,"
                   " status, createdAt, updatedAt, bookmarked)"
                   " VALUES ('nomodel', ?, 'assistant', '', '', 0, 'complete', 100, 100, 0)",
                   {c});
    });
    EXPECT_TRUE(performance().empty());
}

TEST_F(ObservedPerformanceTest, PerModelLookupMatchesTheFullScan) {
    // Models with many, few and only old answers; every status, role and usage form mixed in.
    const std::array<std::string, 5> models{"openAI||a", "openAI||b", "anthropic||c", "google||old",
                                            "openAI||a2"};
    const std::array<std::string, 5> statuses{"complete", "complete", "failed", "stopped",
                                              "streaming"};
    const std::array<std::optional<std::string>, 3> usages{
        std::nullopt, R"({"outputTokens":40,"reasoningTokens":5})", "not json"};
    // The fixed seed makes the generator give the same numbers on each run, so a failure can be
    // repeated.
    std::mt19937 random(11);
    for (int i = 0; i < 600; ++i) {
        const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
        // Every seventh answer goes to model 1, so that model has clearly more rows than the
        // others.
        const std::size_t model = i % 7 == 0 ? 1 : pick(models.size());
        add({.model = models[model],
             .status = statuses[pick(statuses.size())],
             .ttft = pick(4) == 0 ? std::nullopt : std::optional(0.1 * double(pick(30))),
             .totalTime = pick(4) == 0 ? std::nullopt : std::optional(0.5 + double(pick(60))),
             .usage = usages[pick(usages.size())],
             .createdAt = models[model] == "google||old" ? 40.0 - i * 0.01 : 20.0 + i * 0.5,
             .role = pick(5) == 0 ? "user" : "assistant"});
    }
    for (const std::int64_t limit : {0, 1, 3, 40, 1'000}) {
        // The plain scan serves as the reference: both ways must agree for no answers, for limits
        // that cut the history short and for one larger than all 600 rows.
        const auto expected = detail::observedPerformanceByScan(m.store, at(50), limit);
        EXPECT_EQ(performance(limit), expected) << limit;
        // All dates of "google||old" are 40 or earlier, before the window, so four of the five
        // models remain.
        EXPECT_EQ(expected.size(), limit == 0 ? 0U : 4U) << limit;
    }
}

TEST(RoutingState, RouteModelAndSummarySetters) {
    testing::FileStore m;
    const ConversationRecord c = testing::newConversation(m.store, 5);
    const auto answer =
        beginAssistantMessage(m.store, c.id, testing::testModel(), std::nullopt, at(10));
    const core::RouteRecord route{
        .mode = core::RoutingMode::balanced,
        .task = core::TaskKind::coding,
        .selected = testing::testModel("chosen"),
        .selectedName = "Chosen",
        .location = core::ExecutionLocation::ownServer,
        .reasons = {"Because."},
        .estimatedCostUSD = std::nullopt,
        .fallbackHistory = {},
        .decidedAt = at(9),
    };
    setMessageRoute(m.store, answer.id, route);
    // An unknown message id is ignored without an error, unlike the unknown conversation at the
    // end.
    setMessageRoute(m.store, "nope", route);
    EXPECT_EQ(message(m.store, answer.id)->completion.route, route);
    // Begun with its route: stored together, the record as it is read back.
    const auto routed = beginAssistantMessage(m.store, c.id, testing::testModel("chosen"),
                                              std::nullopt, at(10), route);
    EXPECT_EQ(routed.completion.route, route);
    // The record returned at the start must equal the one read back, so callers can use it without
    // another read.
    EXPECT_EQ(message(m.store, routed.id), routed);

    // The answer has no text yet, so its model may still be replaced.
    setMessageModel(m.store, answer.id, testing::testModel("second"));
    EXPECT_EQ(message(m.store, answer.id)->model, testing::testModel("second"));
    // From the first text on the model is fixed: the later change to "third" is ignored without an
    // error, and the text stays under the model it was stored with.
    updateStreaming(m.store, answer.id, "started", "", at(11));
    setMessageModel(m.store, answer.id, testing::testModel("third"));
    EXPECT_EQ(message(m.store, answer.id)->model, testing::testModel("second")) << "has text";
    setMessageModel(m.store, "nope", testing::testModel("third"));

    const core::ContextSummary summary("older", 4, answer.id, at(12), testing::testModel(), 1);
    setContextSummary(m.store, c.id, summary);
    EXPECT_EQ(conversation(m.store, c.id)->contextSummary, summary);
    // Passing no summary removes the stored one.
    setContextSummary(m.store, c.id, std::nullopt);
    EXPECT_FALSE(conversation(m.store, c.id)->contextSummary);
    // Setting and clearing the summary leave the update date alone; it is still 10, from the start
    // of the answers, and not the summary's 12.
    EXPECT_EQ(conversation(m.store, c.id)->updatedAt, at(10));
    try {
        setContextSummary(m.store, "nope", summary);
        FAIL();
    } catch (const ZorvaStoreError &error) {
        EXPECT_EQ(error, ZorvaStoreError::notFound("This item"));
    }
}

} // namespace routingStateTests
} // namespace
} // namespace zorva::persistence
