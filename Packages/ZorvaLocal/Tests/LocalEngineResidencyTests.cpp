/*
 * Checks which models LocalEngine keeps in memory and why one leaves: an explicit unload, the idle
 * timer, the limit on loaded models, a switch, a release, heat or memory pressure. Tests call
 * start, which builds an engine from the shared configuration, then load or generate, and compare
 * the resident ids, lifecycle states and snapshots with what they expect. Time, free memory, heat
 * and the loader are controlled through the fixture's readings. A gate there can hold a load
 * half-way, and a test that closes it has to open it or tear the engine down before its threads
 * can end.
 */
#include "EngineFixture.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zorva::local {
namespace {
namespace localEngineResidencyTests {

using core::StreamEvent;
using core::ZorvaError;
using testing::awaitText;
using testing::drain;
using testing::engineRequest;
using testing::nextSnapshot;
using testing::zorvaMessage;

// Kept in 64 bits so that products of it stay in the range that byte counts need.
constexpr std::int64_t MiB = std::int64_t{1} << 20;

// The engine is not built in SetUp because tests choose their own limit on loaded models, so
// `engine` is null until start has run.
class LocalEngineResidencyTest : public testing::EngineFixture {
protected:
    void SetUp() override {
        models.installLooping("a");
        models.install("b");
        models.install("c");
        // Same short answer as a finishing model, but with a context of 8192 tokens, enough for
        // the memory and heat limits to cut into.
        auto longer = testing::scriptedAnswer({"Hello", " world"});
        longer.contextLength = 8192;
        models.install("long", longer);
    }
    // Configuration changes must be made before this call to reach the engine. Calling it again
    // replaces the engine with one that has nothing resident, and the observer is renewed along
    // with it.
    void start(std::int64_t cap = 1) {
        configuration.maxLoadedModels = cap;
        engine = makeEngine();
        observer = engine->snapshots();
    }
    // Keeps the order of the snapshot, and the tests compare whole vectors, so order counts as
    // well as membership.
    [[nodiscard]] std::vector<std::string> loadedIDs() const {
        std::vector<std::string> ids;
        for (const auto &info : engine->snapshot().loaded) {
            ids.push_back(info.modelID);
        }
        return ids;
    }
    // A budget of about 510 MiB: a scripted model's memory allows it 4096 tokens of context.
    void lowMemory(std::int64_t available = 600 * MiB) { readings->availableBytes = available; }

    std::unique_ptr<LocalEngine> engine;
    core::AsyncStream<LocalEngine::Snapshot> observer;
};

TEST_F(LocalEngineResidencyTest, UnloadingMovesTheModelBackToInstalled) {
    start();
    (void)engine->load("c");
    engine->unload("c");
    EXPECT_EQ(engine->lifecycleState("c"), ModelLifecycleState::installed());
    EXPECT_TRUE(loadedIDs().empty());
    // The engine records lifecycle steps it did not expect; a plain load and unload must leave
    // none.
    EXPECT_TRUE(engine->lifecycleAnomalies().empty());
    // An id that is not resident publishes nothing.
    const int before = readings->environmentCalls;
    engine->unload("c");
    // The number of environment readings stands in for publishing: an unchanged count shows that
    // no new snapshot was made.
    EXPECT_EQ(readings->environmentCalls, before);
}

TEST_F(LocalEngineResidencyTest, UnloadingTheGeneratingModelStopsItsGenerationFirst) {
    start();
    auto stream = engine->generate(engineRequest("a", "k"));
    awaitText(stream);
    engine->unload("a");
    // The consumer sees an ordinary cancellation although nobody called cancelActiveGeneration;
    // the unload stops the answer on its own.
    EXPECT_EQ(drain(stream).error, ZorvaError::cancelled());
    EXPECT_TRUE(loadedIDs().empty());
    EXPECT_EQ(engine->lifecycleState("a"), ModelLifecycleState::installed());
}

TEST_F(LocalEngineResidencyTest, AnIdleModelIsUnloadedOnceTheProfilesDelayHasPassed) {
    start();
    engine->setInferenceProfile(InferenceProfile::balanced);
    EXPECT_EQ(readings->clock.sleepers(), 0U) << "no timer without a resident model";
    (void)engine->load("c");
    // The timer has to be asleep on the test clock before time is moved; a sleep that began after
    // the advance would count from the later time and the unload would not come when expected.
    ASSERT_TRUE(readings->clock.waitForSleepers(1));
    // Stops one second short of the 300, so the next single second proves the exact boundary.
    readings->clock.advance(299);
    EXPECT_TRUE(engine->snapshot().isLoaded("c"));
    readings->clock.advance(1);
    const auto unloaded =
        nextSnapshot(observer, [](const auto &s) { return s.lastAutomaticUnload.has_value(); });
    EXPECT_EQ(unloaded.lastAutomaticUnload, "not used for 300 seconds");
    EXPECT_TRUE(unloaded.models.empty());
}

TEST_F(LocalEngineResidencyTest, AGenerationBeforeTheDelayKeepsTheModel) {
    start();
    engine->setInferenceProfile(InferenceProfile::efficiency); // 45 seconds
    (void)engine->load("a");
    // Makes sure that a timer is really pending, so that the generation has something to stop.
    ASSERT_TRUE(readings->clock.waitForSleepers(1));
    auto stream = engine->generate(engineRequest("a", "k"));
    awaitText(stream);
    // 60 seconds is more than the 45 of the profile, so a timer that survived the start of the
    // generation would have unloaded the model here.
    readings->clock.advance(60);
    EXPECT_TRUE(engine->snapshot().isLoaded("a"));
    engine->cancelActiveGeneration();
    (void)drain(stream);
    EXPECT_TRUE(engine->snapshot().isLoaded("a"));
    EXPECT_FALSE(engine->snapshot().lastAutomaticUnload);
    // A fresh timer starts once the answer has ended, and it takes the full 45 seconds again; the
    // 60 that passed during the answer do not count.
    ASSERT_TRUE(readings->clock.waitForSleepers(1));
    readings->clock.advance(45);
    const auto unloaded =
        nextSnapshot(observer, [](const auto &s) { return s.lastAutomaticUnload.has_value(); });
    EXPECT_EQ(unloaded.lastAutomaticUnload, "not used for 45 seconds");
}

TEST_F(LocalEngineResidencyTest, ReleasingKeepsTheMostRecentModelAndResetsItsSessions) {
    for (const bool keepSessions : {false, true}) {
        // A new engine for each round, so that sessions and models from the first round cannot
        // affect the second.
        start(2);
        (void)engine->load("b");
        // The answer makes "c" the most recently used model and leaves a session under the key
        // "k", which is what the release may or may not reset.
        auto first = engine->generate(engineRequest("c", "k"));
        ASSERT_FALSE(drain(first).error);
        const auto released = engine->releaseUnusedResources(keepSessions);
        EXPECT_EQ(released.unloadedModels, std::vector<std::string>{"b"});
        EXPECT_EQ(released.sessionsReset,
                  keepSessions ? std::vector<std::string>{} : std::vector<std::string>{"c"});
        // The generation left scratch in the cache; releasing let it go.
        EXPECT_GT(released.mlxCacheBytesBefore.value_or(0), 0);
        EXPECT_EQ(released.mlxCacheBytesAfter, 0);
        EXPECT_EQ(loadedIDs(), std::vector<std::string>{"c"});

        // The follow-up uses the same key and repeats the first answer word for word before the
        // new question, so it continues the earlier conversation and a kept session can be reused.
        auto again = engineRequest("c", "k");
        again.messages.push_back(core::PromptMessage::assistant("Hello world"));
        again.messages.push_back(core::PromptMessage::user("Again"));
        auto second = engine->generate(again);
        ASSERT_FALSE(drain(second).error);
        // With keepSessions the session survives the release and is picked up; without it the same
        // prompt has to start anew.
        EXPECT_EQ(monitor->lastMetrics()->reusedSession, keepSessions);
    }
}

// Room for two models, with "b" idle and "a" in the middle of an answer when the release comes.
TEST_F(LocalEngineResidencyTest, ReleasingDuringAGenerationKeepsOnlyTheGeneratingModel) {
    start(2);
    (void)engine->load("b");
    auto stream = engine->generate(engineRequest("a", "k"));
    awaitText(stream);
    const auto released = engine->releaseUnusedResources(false);
    EXPECT_EQ(released.unloadedModels, std::vector<std::string>{"b"});
    // Resetting was asked for, since keepSessions is false, but the session of a running answer is
    // left alone.
    EXPECT_TRUE(released.sessionsReset.empty());
    EXPECT_EQ(loadedIDs(), std::vector<std::string>{"a"});
    EXPECT_TRUE(engine->snapshot().active);
    engine->cancelActiveGeneration();
    (void)drain(stream);
}

TEST_F(LocalEngineResidencyTest, TheContextIsCappedByTheModelMemoryAndHeat) {
    start();
    // The memory at the time of loading sets the ceiling, so this has to come before the load.
    lowMemory();
    (void)engine->load("long");
    // Plenty of memory from here on. The ceiling of 4096 must still hold, because it was recorded
    // at the load and is not worked out again.
    readings->availableBytes = std::int64_t{48} << 30;
    const auto state = engine->loadedState("long");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->contextCeiling, 4096);
    EXPECT_EQ(state->info.contextLength, 8192);
    using D = LocalEngine::ContextDecision;
    // The smallest limit wins and gives its name. For 32768 tokens, the model allows 8192, memory
    // 4096 and serious heat 2048, so heat decides. A request for 6000 fits the model but not the
    // memory ceiling, while 3000 passes uncut and carries no reason. Without a request the ceiling
    // still applies.
    testing::expectDecisions(
        *engine, *readings, "long",
        {{ThermalLevel::serious, 32768, D{"long", 32768, 2048, "thermal"}},
         {ThermalLevel::nominal, 32768, D{"long", 32768, 4096, "memory"}},
         {ThermalLevel::nominal, 6000, D{"long", 6000, 4096, "memory"}},
         {ThermalLevel::nominal, 3000, D{"long", 3000, 3000, std::nullopt}},
         {ThermalLevel::nominal, std::nullopt, D{"long", std::nullopt, 4096, "memory"}},
         {ThermalLevel::critical, 800, D{"long", 800, 800, std::nullopt}}});
    // The last row ran at critical heat, at which generate refuses to answer.
    readings->thermal = ThermalLevel::nominal;
    auto request = engineRequest("long");
    request.parameters.contextLength = 32768;
    auto stream = engine->generate(request);
    ASSERT_FALSE(drain(stream).error);
    const auto metrics = monitor->lastMetrics();
    EXPECT_EQ(metrics->requestedContextLength, 32768);
    EXPECT_EQ(metrics->effectiveContextLength, 4096);
    EXPECT_EQ(metrics->contextReduction, "memory");
    // The generation must reach the same decision as the direct query did, and publish it.
    EXPECT_EQ(engine->snapshot().lastContextDecision, (D{"long", 32768, 4096, "memory"}));
}

TEST_F(LocalEngineResidencyTest, ALoadByFolderTakesNoVerdictAndRecordsNoCeiling) {
    start();
    lowMemory(400 * MiB); // every card verdict here is unlikely
    // The id "folder" is not in the store; the files are those of "b". Without a card there is
    // nothing to judge, so the load succeeds in memory that would refuse a card, even with force
    // off.
    const auto info =
        engine->load("folder", models.store().root() / "b", std::nullopt, /*force=*/false);
    EXPECT_EQ(info.modelID, "folder");
    EXPECT_FALSE(info.revision);
    const auto state = engine->loadedState("folder");
    ASSERT_TRUE(state);
    // The ceiling is left empty, so later requests are not limited by a figure nobody calculated.
    EXPECT_FALSE(state->contextCeiling);
    // Loading what is resident touches nothing.
    const int calls = readings->loaderCalls;
    // A second load of a resident id returns the stored info, and the loader count shows that it
    // was not called.
    EXPECT_EQ(engine->load("folder", models.store().root() / "b", std::nullopt), info);
    EXPECT_EQ(readings->loaderCalls, calls);
}

TEST_F(LocalEngineResidencyTest, TheVerdictRefusesUnlikelyCardsUnlessForcedOrNotEnforced) {
    start();
    lowMemory(400 * MiB);
    const auto verdict = engine->verdict(*models.store().card("c"), std::nullopt);
    ASSERT_EQ(verdict.state, FitVerdict::State::unlikely);
    // The caller is shown the verdict's own explanation as the error message.
    EXPECT_EQ(zorvaMessage([&] { (void)engine->load("c"); }), verdict.explanation());
    EXPECT_EQ(engine->load("c", true).modelID, "c");
    engine->unload("c");
    // The engine already running was made with the check on, so start has to follow for the change
    // to take effect.
    configuration.enforceMemoryVerdict = false;
    start();
    EXPECT_EQ(engine->load("c").modelID, "c");
    // A tight verdict loads.
    start();
    lowMemory();
    ASSERT_EQ(engine->verdict(*models.store().card("b"), std::nullopt).state,
              FitVerdict::State::tight);
    EXPECT_EQ(engine->load("b").modelID, "b");
}

// Three callers and two models: the calls for "b" must end in one load, and "c" must not overlap
// with it.
TEST_F(LocalEngineResidencyTest, CallersOfOneLoadShareItAndLoadsRunOneAtATime) {
    start(3);
    // With the gate closed, the first load stays under way for as long as the other callers need
    // to arrive.
    readings->hold.close();
    std::optional<LoadedModelInfo> first;
    std::optional<LoadedModelInfo> joined;
    std::optional<LoadedModelInfo> other;
    {
        // The threads join at the end of the block, so the three results, declared outside it, are
        // complete when they are checked.
        std::jthread a([&] { first = engine->load("b"); });
        // Guarantees that "b" is loading before the others call, which also fixes the order in
        // which the loads are recorded.
        readings->hold.waitForWaiting(1);
        std::jthread b([&] { joined = engine->load("b"); });
        std::jthread c([&] { other = engine->load("c"); });
        (void)nextSnapshot(observer, [](const auto &s) { return s.loading.has_value(); });
        // Must come before the block ends, or the joins would wait for loads that can never
        // finish.
        readings->hold.open();
    }
    ASSERT_TRUE(first && joined && other);
    EXPECT_EQ(*first, *joined);
    EXPECT_EQ(other->modelID, "c");
    // Two entries for three calls: the second caller of "b" was given the result of the first.
    EXPECT_EQ(readings->loads, (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(readings->mostLoadsAtOnce, 1);
}

TEST_F(LocalEngineResidencyTest, MakingRoomEvictsTheLeastRecentlyUsedIdleModel) {
    start(2);
    (void)engine->load("b");
    (void)engine->load("c");
    // "b" was loaded before "c", but this answer makes it the more recently used, so "c" is the
    // one that has to go when "long" needs a place.
    auto used = engine->generate(engineRequest("b"));
    ASSERT_FALSE(drain(used).error);
    (void)engine->load("long");
    EXPECT_EQ(loadedIDs(), (std::vector<std::string>{"b", "long"}));
    EXPECT_EQ(engine->lifecycleState("c"), ModelLifecycleState::installed());
}

TEST_F(LocalEngineResidencyTest, NoRoomIsMadeByStoppingTheGeneratingModel) {
    start(1);
    auto stream = engine->generate(engineRequest("a", "k"));
    awaitText(stream);
    // With a limit of 1 the only model that could make room is the one answering, so the load is
    // refused instead.
    EXPECT_EQ(zorvaMessage([&] { (void)engine->load("c"); }),
              "Another model is generating. Wait for it to finish or stop it before loading “c”.");
    EXPECT_EQ(loadedIDs(), std::vector<std::string>{"a"});
    EXPECT_TRUE(engine->snapshot().active);
    engine->cancelActiveGeneration();
    (void)drain(stream);
}

TEST_F(LocalEngineResidencyTest, SwitchingLeavesOnlyTheTargetResident) {
    start(3);
    (void)engine->load("b");
    (void)engine->load("c");
    (void)engine->load("long");
    // Taken as a plain number before the switch, to compare with the running count afterwards.
    const auto calls = readings->loaderCalls.load();
    EXPECT_EQ(engine->switchActive("c", SwitchPolicy::refuseWhileGenerating).modelID, "c");
    EXPECT_EQ(loadedIDs(), std::vector<std::string>{"c"});
    // "c" was resident already, so the switch only unloads the other two and loads nothing.
    EXPECT_EQ(readings->loaderCalls, calls);
    const auto snapshot = engine->snapshot();
    EXPECT_EQ(snapshot.phase, LocalEngine::Phase::idle());
    EXPECT_EQ(snapshot.lifecycle.at("b"), ModelLifecycleState::installed());
    // Switching to the only resident model publishes nothing.
    const int before = readings->environmentCalls;
    EXPECT_EQ(engine->switchActive("c", SwitchPolicy::refuseWhileGenerating).modelID, "c");
    EXPECT_EQ(readings->environmentCalls, before);
    // To a model not in memory: it is loaded after the others are gone.
    EXPECT_EQ(engine->switchActive("b", SwitchPolicy::refuseWhileGenerating).modelID, "b");
    EXPECT_EQ(loadedIDs(), std::vector<std::string>{"b"});
}

TEST_F(LocalEngineResidencyTest, ASwitchUnderWayShowsAsSwitchingWhileItsLoadRuns) {
    start(2);
    (void)engine->load("b");
    // Closed after "b" is in memory, so the load that stops at the gate is the one inside the
    // switch.
    readings->hold.close();
    std::jthread switching(
        [&] { (void)engine->switchActive("c", SwitchPolicy::refuseWhileGenerating); });
    readings->hold.waitForWaiting(1);
    const auto snapshot = engine->snapshot();
    // The phase names the models being left as well as the target. "b" is gone by this point,
    // since a switch unloads the others before it loads.
    EXPECT_EQ(snapshot.phase, LocalEngine::Phase::switching({"b"}, "c"));
    EXPECT_EQ(snapshot.loading, (LocalEngine::LoadingState{"c", 0}));
    EXPECT_FALSE(snapshot.isLoaded("b"));
    // The thread joins when the test ends, so the gate has to be open by then.
    readings->hold.open();
}

TEST_F(LocalEngineResidencyTest, SwitchingDuringAGenerationRefusesOrStopsIt) {
    start(2);
    auto stream = engine->generate(engineRequest("a", "k"));
    awaitText(stream);
    // The refusal is a LocalEngineError, caught as that type so that the id it carries can be
    // compared as well.
    try {
        (void)engine->switchActive("c", SwitchPolicy::refuseWhileGenerating);
        ADD_FAILURE() << "switched";
    } catch (const LocalEngineError &error) {
        EXPECT_EQ(error, LocalEngineError::generationInProgress("a"));
    }
    EXPECT_TRUE(engine->snapshot().active);
    // With this policy the switch first ends the answer of "a", whose consumer sees a
    // cancellation, and then goes ahead as usual.
    EXPECT_EQ(engine->switchActive("c", SwitchPolicy::cancelRunningGeneration).modelID, "c");
    EXPECT_EQ(drain(stream).error, ZorvaError::cancelled());
    EXPECT_EQ(loadedIDs(), std::vector<std::string>{"c"});
}

TEST_F(LocalEngineResidencyTest, AFailedLoadAtTheEndOfASwitchStillEndsTheSwitch) {
    models.installEmpty("empty");
    start(2);
    (void)engine->load("b");
    const auto message = zorvaMessage(
        [&] { (void)engine->switchActive("empty", SwitchPolicy::refuseWhileGenerating); });
    EXPECT_FALSE(message.empty());
    // "b" was unloaded before the load of "empty" failed and is not brought back, so nothing is
    // resident.
    EXPECT_TRUE(loadedIDs().empty());
    // Without a return to idle after the error, the engine would go on showing a switch that is
    // over.
    EXPECT_EQ(engine->snapshot().phase, LocalEngine::Phase::idle());
    // An unlikely card passes the switch's own check and is refused by the load.
    (void)engine->load("b");
    lowMemory(400 * MiB);
    const auto verdict = engine->verdict(*models.store().card("c"), std::nullopt);
    EXPECT_EQ(
        zorvaMessage([&] { (void)engine->switchActive("c", SwitchPolicy::refuseWhileGenerating); }),
        verdict.explanation());
    // The refusal comes from the load, after the others have been unloaded, so "b" is lost here
    // too.
    EXPECT_TRUE(loadedIDs().empty());
}

TEST_F(LocalEngineResidencyTest, PreloadLoadsOnlyWhenNothingStandsInTheWay) {
    using O = LocalEngine::PreloadOutcome;
    start(1);
    const auto loaded = engine->preload("b");
    ASSERT_EQ(loaded, O::loaded(*engine->loadedInfo("b")));
    EXPECT_EQ(engine->preload("b"), O::alreadyLoaded());
    // A preload does not evict: with room for one model, "b" stays and the preload gives way,
    // where a load would have replaced it.
    EXPECT_EQ(engine->preload("c"), O::skipped("Another model is loaded."));
    EXPECT_EQ(loadedIDs(), std::vector<std::string>{"b"});
    engine->unload("b");
    auto stream = engine->generate(engineRequest("a", "k"));
    awaitText(stream);
    // Being resident is checked before the running generation, so the generating model itself
    // counts as already loaded.
    EXPECT_EQ(engine->preload("a"), O::alreadyLoaded());
    EXPECT_EQ(engine->preload("c"), O::skipped("A generation is running."));
    engine->cancelActiveGeneration();
    (void)drain(stream);
    models.installEmpty("empty");
    // Frees the only place; otherwise the preload would be skipped for the resident model and the
    // failing load would not be tried.
    engine->unload("a");
    const auto failed = engine->preload("empty");
    // A failed load is not thrown at the caller of preload; it comes back as a skip whose reason
    // is the message of the failed state.
    ASSERT_TRUE(std::holds_alternative<O::Skipped>(failed.value));
    EXPECT_EQ(std::get<O::Skipped>(failed.value).reason, engine->lifecycleState("empty").message());
}

TEST_F(LocalEngineResidencyTest, TearingTheEngineDownEndsItsLoadsAndGenerations) {
    start(1);
    engine->startMonitoring();
    // The gate stays closed through the teardown, so the engine has to end a load that cannot
    // finish by itself.
    readings->hold.close();
    auto loading = engine->generate(engineRequest("b"));
    readings->hold.waitForWaiting(1);
    auto waiting = engine->generate(engineRequest("c"));
    (void)nextSnapshot(observer, [](const auto &s) { return s.queued == 1; });
    // One answer is held in its load and another waits behind it when the engine goes. Both
    // streams outlive it and must still receive an end, or draining them would block.
    engine.reset();
    EXPECT_EQ(drain(loading).error, ZorvaError::cancelled());
    EXPECT_EQ(drain(waiting).error, ZorvaError::cancelled());
}

TEST_F(LocalEngineResidencyTest, MonitoringAnswersHeatWarningsAndPressureAsTheyCome) {
    start(2);
    // Already critically hot when monitoring starts: the first level unloads at once.
    (void)engine->load("b");
    readings->thermal = ThermalLevel::critical;
    engine->startMonitoring();
    auto hot =
        nextSnapshot(observer, [](const auto &s) { return s.lastAutomaticUnload.has_value(); });
    EXPECT_EQ(hot.lastAutomaticUnload, "device too hot");
    EXPECT_TRUE(hot.models.empty());
    // Only the reading is changed and no handler is called, so the new level can reach the
    // snapshot through monitoring alone.
    readings->thermal = ThermalLevel::serious;
    const auto warm =
        nextSnapshot(observer, [](const auto &s) { return s.thermal == ThermalLevel::serious; });
    EXPECT_TRUE(warm.warning);

    // The memory warning, posted by name.
    readings->thermal = ThermalLevel::nominal;
    (void)engine->load("b");
    readings->notifications->post(LocalEngine::memoryWarningNotification);
    // The text is compared because the reason from the heat unload is still set; a check for any
    // value would be met by the old one.
    const auto warned = nextSnapshot(
        observer, [](const auto &s) { return s.lastAutomaticUnload == "memory warning"; });
    EXPECT_TRUE(warned.models.empty());

    // Critical pressure as the kernel reports it.
    (void)engine->load("b");
    readings->writePressure(0, 50);
    // The last reason was "memory warning", so waiting for this text shows that the pressure event
    // caused the new unload.
    const auto pressed = nextSnapshot(observer, [](const auto &s) {
        return s.lastAutomaticUnload == "critical memory pressure";
    });
    EXPECT_TRUE(pressed.models.empty());

    // Stopped, it answers nothing more.
    engine->stopMonitoring();
    (void)engine->load("b");
    readings->notifications->post(LocalEngine::memoryWarningNotification);
    readings->thermal = ThermalLevel::critical;
    // Both a memory warning and critical heat have just arrived, and each would have unloaded "b"
    // while monitoring ran.
    EXPECT_EQ(loadedIDs(), std::vector<std::string>{"b"});
}

} // namespace localEngineResidencyTests
} // namespace
} // namespace zorva::local
