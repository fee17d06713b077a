/*
 * Checks what a caller of LocalEngine::generate sees while the engine runs one answer at a time:
 * the streamed events, the queue behind the running answer, and the refusals sent when the engine
 * stops its work. Results are read from three sides: the drained stream, the engine's snapshots
 * and the monitor's metrics. Looping models hold the slot until they are cancelled or reach an
 * output cap, so waiters can be lined up behind them. Queue tests await text from the first
 * answer, then enqueue, then act; otherwise the counts they compare would not be settled.
 */
#include "EngineFixture.hpp"

#include <gtest/gtest.h>

namespace zorva::local {
namespace {
namespace localEngineGenerationTests {

using core::StreamEvent;
using core::ZorvaError;
using testing::awaitText;
using testing::drain;
using testing::engineRequest;
using testing::nextSnapshot;

// The tests compare whole errors, so this wording has to match the engine's refusal text to the
// letter; just the reason in the middle varies.
std::string notStarted(const std::string &reason) {
    return "This answer was not started: " + reason +
           ". Send the message again when you are ready.";
}

// Both members are replaced together when a test needs another configuration, because an observer
// follows the engine it was taken from.
class LocalEngineGenerationTest : public testing::EngineFixture {
protected:
    // "a" and "b" keep producing text, which lets a test act in the middle of an answer; "c"
    // finishes by itself with "Hello world".
    void SetUp() override {
        models.installLooping("a");
        models.installLooping("b");
        models.install("c");
        engine = makeEngine();
        observer = engine->snapshots();
    }

    // Starts a generation and waits until the engine counts it among the waiters.
    core::AsyncStream<StreamEvent> enqueue(const std::string &key, std::int64_t queued) {
        // The expected count includes this request, so successive calls pass 1, 2, 3. Waiting for
        // the count before returning fixes the arrival order, and it works only while another
        // generation holds the slot.
        auto stream = engine->generate(engineRequest("a", key));
        (void)nextSnapshot(observer, [&](const auto &s) { return s.queued == queued; });
        return stream;
    }
    // Waits until a generation other than `previous` holds the slot; its session key.
    std::optional<std::string> nextActive(const std::optional<std::string> &previous) {
        // Snapshots that are idle or still show the old holder are passed over. The check for
        // `active` in the predicate is also what makes the dereference of the result valid.
        return nextSnapshot(
                   observer,
                   [&](const auto &s) { return s.active && s.active->sessionKey != previous; })
            .active->sessionKey;
    }

    // Members are destroyed in reverse order, so the observer goes first, then the engine, and the
    // fixture's readings and monitor outlive both.
    std::unique_ptr<LocalEngine> engine;
    core::AsyncStream<LocalEngine::Snapshot> observer;
};

// Nothing is loaded beforehand, so the request itself makes the engine load "c".
TEST_F(LocalEngineGenerationTest, AGenerationStreamsTheRuntimesEventsAndLeavesItsMarks) {
    auto stream = engine->generate(engineRequest("c", "k"));
    const auto streamed = drain(stream);
    ASSERT_FALSE(streamed.error) << streamed.error->message();
    EXPECT_EQ(streamed.text(), "Hello world");
    // At least a start, one piece of text and a completion; how the text is split into events is
    // left open.
    ASSERT_GE(streamed.events.size(), 3U);
    EXPECT_EQ(streamed.events.front().kind(), StreamEvent::Kind::messageStarted);
    EXPECT_EQ(streamed.events.back().kind(), StreamEvent::Kind::messageCompleted);

    // Waits for a snapshot with all the conditions instead of reading the state once, so the test
    // does not depend on the engine having settled by the time the stream ends.
    const auto done = nextSnapshot(observer, [](const auto &s) {
        return !s.active && s.isLoaded("c") && s.lifecycle.contains("c") &&
               s.lifecycle.at("c") == ModelLifecycleState::ready();
    });
    EXPECT_EQ(done.phase, LocalEngine::Phase::idle());
    const auto state = engine->loadedState("c");
    ASSERT_TRUE(state);
    // Strictly later: the generation itself must move the time of last use on from the time of
    // loading.
    EXPECT_GT(state->lastUsed, state->info.loadedAt);
    EXPECT_EQ(state->revision, std::string(40, 'b'));
    ASSERT_TRUE(done.lastContextDecision);
    EXPECT_EQ(done.lastContextDecision->modelID, "c");
    const auto metrics = monitor->lastMetrics();
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->modelID, "c");
    EXPECT_EQ(metrics->requestedContextLength, done.lastContextDecision->requested);
    // A decision without an effective length means nothing limited the context, and the metrics
    // then report the model's own length.
    EXPECT_EQ(metrics->effectiveContextLength, done.lastContextDecision->effective
                                                   ? done.lastContextDecision->effective
                                                   : state->info.contextLength);
    // The idle timer runs again, with the profile's delay.
    EXPECT_TRUE(readings->clock.waitForSleepers(1));
}

TEST_F(LocalEngineGenerationTest, TheSnapshotFollowsTheStreamedChunks) {
    auto stream = engine->generate(engineRequest("a", "k"));
    awaitText(stream);
    // The slot can be taken before any text has arrived, so being active is not enough to expect a
    // first-token time.
    const auto streaming = nextSnapshot(
        observer, [](const auto &s) { return s.active && s.active->streamedChunks > 0; });
    EXPECT_EQ(streaming.phase, LocalEngine::Phase::generating("a"));
    EXPECT_TRUE(streaming.active->firstTokenAt);
    EXPECT_GE(*streaming.active->firstTokenAt, streaming.active->startedAt);
    EXPECT_EQ(streaming.active->sessionKey, "k");
    ASSERT_EQ(streaming.models.size(), 1U);
    EXPECT_TRUE(streaming.models.front().isGenerating);
    EXPECT_EQ(streaming.lifecycle.at("a"), ModelLifecycleState::generating());
    // No idle timer while a generation runs.
    EXPECT_EQ(readings->clock.sleepers(), 0U);
    // Here the consumer walks away, unlike in the tests that call cancelActiveGeneration. The
    // model stays ready and the cut-off answer still leaves metrics.
    stream.cancel();
    const auto ended = nextSnapshot(observer, [](const auto &s) { return !s.active; });
    EXPECT_EQ(ended.lifecycle.at("a"), ModelLifecycleState::ready());
    ASSERT_TRUE(monitor->lastMetrics());
    EXPECT_EQ(monitor->lastMetrics()->stopReason, core::StopReason::cancelled);
}

// Four requests with the keys 1 to 4, where 3 is abandoned while it waits: the slot has to pass
// from 1 to 2 and then straight to 4.
TEST_F(LocalEngineGenerationTest, WaitersAreServedInArrivalOrderAndACancelledOneKeepsItsPlace) {
    auto first = engine->generate(engineRequest("a", "1"));
    awaitText(first);
    auto second = enqueue("2", 1);
    auto third = enqueue("3", 2);
    auto fourth = enqueue("4", 3);
    // The third consumer goes away while it waits: it stays counted until its turn.
    third.cancel();
    EXPECT_EQ(engine->snapshot().queued, 3);

    engine->cancelActiveGeneration();
    EXPECT_EQ(drain(first).error, ZorvaError::cancelled());
    // Excluding "1" accepts whichever key comes next, so a waiter served out of order would show
    // up as a wrong key.
    EXPECT_EQ(nextActive("1"), "2");
    awaitText(second);
    engine->cancelActiveGeneration();
    EXPECT_EQ(nextActive("2"), "4");
    awaitText(fourth);
    // The count of 3 drops to 2 when the second starts; the third then leaves and the fourth
    // starts, which brings it to 0.
    EXPECT_EQ(engine->snapshot().queued, 0);
    engine->cancelActiveGeneration();
    EXPECT_EQ(drain(fourth).error, ZorvaError::cancelled());
    // Three generations reached the runtime; the cancelled waiter did not.
    EXPECT_EQ(monitor->history().size(), 3U);
}

// Here nobody stands behind the abandoned waiter, so the engine has to clear the count and come to
// rest without another generation starting.
TEST_F(LocalEngineGenerationTest, AWaiterThatGoesAwayLeavesTheCountWhenItsTurnComes) {
    auto first = engine->generate(engineRequest("a", "1"));
    awaitText(first);
    auto second = enqueue("2", 1);
    second.cancel();
    engine->cancelActiveGeneration();
    // Both conditions are needed: the count is still 1 when the running answer is cancelled and
    // falls only once the waiter's turn has come.
    const auto settled =
        nextSnapshot(observer, [](const auto &s) { return !s.active && s.queued == 0; });
    EXPECT_FALSE(settled.active);
    EXPECT_EQ(monitor->history().size(), 1U);
}

TEST_F(LocalEngineGenerationTest, UnloadingAllRefusesTheWaitersButNotLaterRequests) {
    auto running = engine->generate(engineRequest("a", "1"));
    awaitText(running);
    std::vector<core::AsyncStream<StreamEvent>> waiting;
    for (int i = 0; i < 3; ++i) {
        // The loop index starts at 0 while the count includes the new waiter, hence i + 1.
        waiting.push_back(enqueue("w" + std::to_string(i), i + 1));
    }
    engine->unloadAll();
    EXPECT_EQ(drain(running).error, ZorvaError::cancelled());
    EXPECT_FALSE(engine->snapshot().isLoaded("a"));
    // Sent before the refused streams are drained, to show that the refusal covers those waiting
    // at the time of unloadAll and does not linger.
    auto later = engine->generate(engineRequest("c"));
    for (auto &stream : waiting) {
        const auto streamed = drain(stream);
        // A refused waiter gets the error alone, without even a messageStarted event.
        EXPECT_TRUE(streamed.events.empty());
        EXPECT_EQ(streamed.error, ZorvaError::local(notStarted("the models were unloaded")));
    }
    const auto answered = drain(later);
    EXPECT_FALSE(answered.error);
    EXPECT_EQ(answered.text(), "Hello world");
}

TEST_F(LocalEngineGenerationTest, GoingToTheBackgroundStopsTheWorkAndKeepsTheModels) {
    auto running = engine->generate(engineRequest("a", "1"));
    awaitText(running);
    auto w1 = enqueue("w1", 1);
    auto w2 = enqueue("w2", 2);
    engine->suspendForBackground();
    EXPECT_EQ(drain(running).error, ZorvaError::cancelled());
    for (auto *stream : {&w1, &w2}) {
        EXPECT_EQ(drain(*stream).error,
                  ZorvaError::local(notStarted("the app went to the background")));
    }
    // The difference from unloadAll: the running answer and the waiters end in the same way, but
    // the model stays resident.
    EXPECT_TRUE(engine->snapshot().isLoaded("a"));
}

TEST_F(LocalEngineGenerationTest, CriticalHeatStopsEverythingAndUnloads) {
    auto running = engine->generate(engineRequest("a", "1"));
    awaitText(running);
    auto w1 = enqueue("w1", 1);
    auto w2 = enqueue("w2", 2);
    // The reading is what the engine finds when it looks for itself, the handler call is the event
    // being reported; both are set so that they agree.
    readings->thermal = ThermalLevel::critical;
    engine->handleThermal(ThermalLevel::critical);
    EXPECT_EQ(drain(running).error, ZorvaError::cancelled());
    for (auto *stream : {&w1, &w2}) {
        EXPECT_EQ(drain(*stream).error, ZorvaError::local(notStarted("the device is too hot")));
    }
    const auto snapshot = engine->snapshot();
    EXPECT_TRUE(snapshot.models.empty());
    EXPECT_EQ(snapshot.lastAutomaticUnload, "device too hot");

    // A request at critical heat is refused and unloads what is resident.
    readings->thermal = ThermalLevel::nominal;
    (void)engine->load("c");
    // Only the reading changes this time, with no call to handleThermal, so generate has to notice
    // the heat by itself.
    readings->thermal = ThermalLevel::critical;
    // The earlier answer has already left metrics, so the refusal is checked against this count
    // and not against zero.
    const auto metricsBefore = monitor->history().size();
    auto refused = engine->generate(engineRequest("c"));
    EXPECT_EQ(drain(refused).error,
              ZorvaError::local("The device is too hot to run a model. The model was unloaded; try "
                                "again when it has cooled down."));
    EXPECT_FALSE(engine->snapshot().isLoaded("c"));
    EXPECT_EQ(monitor->history().size(), metricsBefore);
}

TEST_F(LocalEngineGenerationTest, MemoryPressureFreesWhatItMay) {
    configuration.maxLoadedModels = 2;
    // The engine from SetUp was made before the limit was raised to 2, and "a" and "b" must be
    // resident together here.
    engine = makeEngine();
    observer = engine->snapshots();
    // The warning round leaves "a" resident and unloads "b", so the critical round loads "b" again
    // before it starts.
    for (const bool critical : {false, true}) {
        (void)engine->load("b");
        auto running = engine->generate(engineRequest("a", "1"));
        awaitText(running);
        auto waiter = enqueue("w", 1);
        engine->handleMemoryPressure(critical);
        const auto snapshot = engine->snapshot();
        // The idle model goes at either level; the levels differ in what happens to the generating
        // model and its waiter.
        EXPECT_FALSE(snapshot.isLoaded("b"));
        if (critical) {
            EXPECT_EQ(drain(running).error, ZorvaError::cancelled());
            EXPECT_EQ(drain(waiter).error,
                      ZorvaError::local(notStarted("the device ran low on memory")));
            EXPECT_FALSE(engine->snapshot().isLoaded("a"));
            EXPECT_EQ(engine->snapshot().lastAutomaticUnload, "critical memory pressure");
        } else {
            // At a warning the running generation goes on, with its model.
            EXPECT_TRUE(snapshot.active);
            EXPECT_TRUE(snapshot.isLoaded("a"));
            EXPECT_EQ(snapshot.lastAutomaticUnload, "memory warning");
            engine->cancelActiveGeneration();
            EXPECT_EQ(drain(running).error, ZorvaError::cancelled());
            engine->cancelActiveGeneration();
            (void)drain(waiter);
        }
    }
}

TEST_F(LocalEngineGenerationTest, ProfilesAndHeatCapTheOutputButNeverRaiseIt) {
    struct Case {
        InferenceProfile profile;
        ThermalLevel level;
        // Empty when the request sets no output limit of its own.
        std::optional<std::int64_t> requested;
        std::int64_t expected;
    };
    // For the balanced profile at serious heat, 1000 becomes 500, and 100 becomes 64 and not 50,
    // so halving stops at 64. A request for 40 already lies below that floor and stays 40, because
    // a cap must not raise what was asked for.
    for (const auto &[profile, level, requested, expected] :
         {Case{InferenceProfile::balanced, ThermalLevel::serious, 1000, 500},
          Case{InferenceProfile::balanced, ThermalLevel::serious, std::nullopt, 512},
          Case{InferenceProfile::balanced, ThermalLevel::serious, 100, 64},
          Case{InferenceProfile::balanced, ThermalLevel::serious, 40, 40},
          Case{InferenceProfile::adaptive, ThermalLevel::serious, 1000, 256},
          Case{InferenceProfile::efficiency, ThermalLevel::nominal, 4000, 512},
          Case{InferenceProfile::performance, ThermalLevel::nominal, 30, 30}}) {
        engine->setInferenceProfile(profile);
        readings->thermal = level;
        // "a" would go on past any of these limits, so the number of tokens it produces is the cap
        // itself.
        auto stream = engine->generate(engineRequest("a", std::nullopt, requested));
        const auto streamed = drain(stream);
        ASSERT_FALSE(streamed.error) << streamed.error->message();
        ASSERT_TRUE(monitor->lastMetrics());
        EXPECT_EQ(monitor->lastMetrics()->completionTokens, expected)
            << static_cast<int>(profile) << " " << static_cast<int>(level);
    }
}

TEST_F(LocalEngineGenerationTest, TheEfficiencyProfileAsksForTheSmallerContext) {
    engine->setInferenceProfile(InferenceProfile::efficiency);
    auto request = engineRequest("c");
    request.parameters.contextLength = 8192;
    auto stream = engine->generate(request);
    ASSERT_FALSE(drain(stream).error);
    const auto decision = engine->snapshot().lastContextDecision;
    ASSERT_TRUE(decision);
    // The request asked for 8192, yet the decision records 2048 as requested: the profile lowers
    // the figure before the context is decided, and the metrics repeat the lowered one.
    EXPECT_EQ(decision->requested, 2048);
    EXPECT_EQ(monitor->lastMetrics()->requestedContextLength, 2048);
}

TEST_F(LocalEngineGenerationTest, AFailedOnDemandLoadEndsTheStreamWithItsError) {
    models.installEmpty("empty");
    auto stream = engine->generate(engineRequest("empty"));
    const auto streamed = drain(stream);
    ASSERT_TRUE(streamed.error);
    EXPECT_EQ(streamed.error->errorCase(), ZorvaError::Case::local);
    // The stream and the lifecycle must tell the same story, so the failed state carries the
    // message of the stream's error.
    EXPECT_EQ(engine->lifecycleState("empty"),
              ModelLifecycleState::failed(streamed.error->message()));
    // Metrics belong to answers that reached the runtime, and this one ended at the load.
    EXPECT_TRUE(monitor->history().empty());
}

} // namespace localEngineGenerationTests
} // namespace
} // namespace zorva::local
