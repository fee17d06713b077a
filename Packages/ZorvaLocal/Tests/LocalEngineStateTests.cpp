/*
 * Checks what the local engine reports and refuses when no model is ready in memory. A typical
 * engine test fills a fake model store, sets the fake device readings, builds the engine with
 * makeEngine, then compares its snapshot, lifecycle states or error texts. Engine and test share
 * the readings, so a test can change the heat after construction and ask again. Counters in the
 * readings show whether the loader or the environment was reached, and a gate holds the loader
 * still while the test looks on.
 */
#include "EngineFixture.hpp"

#include <gtest/gtest.h>

namespace zorva::local {
namespace {
namespace localEngineStateTests {

using testing::EngineFixture;
using testing::nextSnapshot;
using testing::zorvaMessage;

// Compared word for word with the snapshot's warning, so new wording in the engine has to be
// repeated here.
constexpr const char *seriousWarning =
    "The device is hot. Answers are shortened and the context is reduced until it cools down.";
// One text for several paths: the snapshot's warning, a refused load, a refused generation and the
// tooHot error of a switch all have to carry it unchanged.
constexpr const char *criticalWarning =
    "The device is too hot to run a model. The model was unloaded; try again when it has cooled "
    "down.";

// A count that is given wins over the platform and is then raised to at least one: 3 stays 3 on
// iOS, while 0 and -5 become 1. The platform decides only when no count is given.
TEST(LocalEngineConfigurationTest, TheModelCapFollowsThePlatformAndIsAtLeastOne) {
    using P = DeviceFacts::Platform;
    struct Case {
        std::optional<std::int64_t> count;
        P platform;
        std::int64_t expected;
    };
    for (const auto &[count, platform, expected] :
         {Case{std::nullopt, P::macOS, 2}, Case{std::nullopt, P::linux, 2},
          Case{std::nullopt, P::iOS, 1}, Case{0, P::linux, 1}, Case{-5, P::macOS, 1},
          Case{3, P::iOS, 3}}) {
        const LocalEngine::Configuration configuration(count, platform);
        EXPECT_EQ(configuration.maxLoadedModels, expected);
        EXPECT_TRUE(configuration.autoLoad);
        EXPECT_TRUE(configuration.enforceMemoryVerdict);
        EXPECT_FALSE(configuration.defaultContextLength);
    }
}

// The description is the whole message: both the direct conversion and wrapLocal, which starts
// from an exception pointer, must give a local error with exactly that text.
TEST(LocalEngineErrorTest, EachCaseDescribesItselfAndBecomesALocalError) {
    struct Case {
        LocalEngineError error;
        std::string description;
    };
    for (const auto &[error, description] :
         {Case{LocalEngineError::generationInProgress("m"),
               "“m” is generating. Stop it or wait for it to finish before switching models."},
          Case{LocalEngineError::notInstalled("m"), "“m” is not downloaded."},
          Case{LocalEngineError::tooHot("Too hot."), "Too hot."},
          Case{LocalEngineError::doesNotFit("m", "It does not fit."), "It does not fit."}}) {
        EXPECT_EQ(error.errorDescription(), description);
        EXPECT_EQ(error.zorvaError(), core::ZorvaError::local(description));
        EXPECT_EQ(core::ZorvaError::wrapLocal(std::make_exception_ptr(error)),
                  core::ZorvaError::local(description));
    }
    // Equality takes in the kind of error as well as the model id.
    EXPECT_EQ(LocalEngineError::notInstalled("a"), LocalEngineError::notInstalled("a"));
    EXPECT_NE(LocalEngineError::notInstalled("a"), LocalEngineError::generationInProgress("a"));
}

using LocalEngineStateTest = EngineFixture;

TEST_F(LocalEngineStateTest, AFreshEngineIsIdleWithTheBalancedProfile) {
    const auto engine = makeEngine();
    const auto snapshot = engine->snapshot();
    EXPECT_EQ(snapshot.phase, LocalEngine::Phase::idle());
    EXPECT_TRUE(snapshot.models.empty());
    EXPECT_TRUE(snapshot.loaded.empty());
    EXPECT_FALSE(snapshot.lastContextDecision);
    EXPECT_FALSE(snapshot.loading);
    EXPECT_FALSE(snapshot.active);
    EXPECT_EQ(snapshot.queued, 0);
    // The lifecycle map holds what the engine has recorded, not what the store contains, so it
    // starts empty.
    EXPECT_TRUE(snapshot.lifecycle.empty());
    EXPECT_EQ(snapshot.inferenceProfile, InferenceProfile::balanced);
    ASSERT_TRUE(snapshot.inferenceLimits);
    EXPECT_EQ(snapshot.inferenceLimits->unloadAfterIdle, 300.0);
    EXPECT_EQ(snapshot.thermal, ThermalLevel::nominal);
    EXPECT_FALSE(snapshot.warning);
    EXPECT_FALSE(snapshot.lastAutomaticUnload);
    EXPECT_EQ(snapshot.memory.physicalBytes, readings->physicalBytes.load());
    EXPECT_TRUE(snapshot.mlx);
    EXPECT_FALSE(snapshot.isLoaded("m"));
    EXPECT_TRUE(engine->lifecycleAnomalies().empty());
}

// No handler is called here: the snapshot has to pick up each new reading by itself when it is
// asked for.
TEST_F(LocalEngineStateTest, TheWarningAndLimitsFollowTheHeat) {
    const auto engine = makeEngine();
    struct Case {
        ThermalLevel level;
        std::optional<std::string> warning;
    };
    for (const auto &[level, warning] :
         {Case{ThermalLevel::fair, std::nullopt}, Case{ThermalLevel::serious, seriousWarning},
          Case{ThermalLevel::critical, criticalWarning}}) {
        readings->thermal = level;
        const auto snapshot = engine->snapshot();
        EXPECT_EQ(snapshot.thermal, level);
        EXPECT_EQ(snapshot.warning, warning);
    }
    // The chosen profile stays adaptive while the applied one is worked out anew from the
    // readings. Serious heat or low power alone is enough for efficiency; with neither, balanced
    // applies.
    engine->setInferenceProfile(InferenceProfile::adaptive);
    readings->thermal = ThermalLevel::serious;
    EXPECT_EQ(engine->currentInferenceProfile(), InferenceProfile::adaptive);
    EXPECT_EQ(engine->inferenceLimits().applied, InferenceProfile::efficiency);
    readings->thermal = ThermalLevel::nominal;
    readings->lowPower = true;
    EXPECT_EQ(engine->inferenceLimits().applied, InferenceProfile::efficiency);
    readings->lowPower = false;
    EXPECT_EQ(engine->snapshot().inferenceLimits->applied, InferenceProfile::balanced);
}

// For a model the engine has not dealt with, the state comes from the store. Asking must not
// record it, hence the empty lifecycle map at the end.
TEST_F(LocalEngineStateTest, AnUnseenModelIsInstalledOnlyWhenTheStoreHoldsItWhole) {
    models.installEmpty("whole");
    models.stage("partial");
    const auto engine = makeEngine();
    EXPECT_EQ(engine->lifecycleState("whole"), ModelLifecycleState::installed());
    // A half-downloaded model, an unknown id, a path that climbs out of the folder and an empty id
    // all get the same plain answer instead of an error.
    for (const auto *id : {"partial", "unknown", "../escape", ""}) {
        EXPECT_EQ(engine->lifecycleState(id), ModelLifecycleState::notInstalled()) << id;
    }
    EXPECT_TRUE(engine->snapshot().lifecycle.empty());
}

TEST_F(LocalEngineStateTest, ObserversStartWithTheStateAndKeepOnlyTheNewest) {
    const auto engine = makeEngine();
    auto first = engine->snapshots();
    auto second = engine->snapshots();
    // The first next() needs no publication, as a new observer is handed the current state.
    EXPECT_EQ(first.next()->thermal, ThermalLevel::nominal);
    EXPECT_EQ(second.next()->thermal, ThermalLevel::nominal);

    // The reading changes along with the call because a snapshot takes its heat from the
    // environment; the handler's call is what makes the engine publish.
    readings->thermal = ThermalLevel::fair;
    engine->handleThermal(ThermalLevel::fair);
    const auto a = first.next();
    const auto b = second.next();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->thermal, ThermalLevel::fair);

    // The first observer falls behind: it then sees only the latest publication.
    readings->thermal = ThermalLevel::serious;
    engine->handleThermal(ThermalLevel::serious);
    EXPECT_EQ(second.next()->thermal, ThermalLevel::serious);
    readings->thermal = ThermalLevel::nominal;
    engine->handleThermal(ThermalLevel::nominal);
    // The serious snapshot was replaced before this observer read it, so one next() goes straight
    // from fair to nominal, while the second observer saw both.
    EXPECT_EQ(first.next()->thermal, ThermalLevel::nominal);
    EXPECT_EQ(second.next()->thermal, ThermalLevel::nominal);
}

TEST_F(LocalEngineStateTest, PublishingWithoutObserversAsksTheEnvironmentNothing) {
    const auto engine = makeEngine();
    {
        auto stream = engine->snapshots();
        (void)stream.next();
    }
    // Counted after the scope has closed the stream, so reads made for that observer stay out. A
    // stream still registered after its end would make the two calls below build snapshots and
    // raise the count.
    const int before = readings->environmentCalls;
    engine->handleThermal(ThermalLevel::fair);
    engine->handleMemoryPressure(false);
    EXPECT_EQ(readings->environmentCalls, before);
}

// Each of these calls must accept an id that is not in memory and leave no trace: the phase stays
// idle and even unload adds no lifecycle entry.
TEST_F(LocalEngineStateTest, PassThroughsOfAModelNotInMemoryGiveNothing) {
    const auto engine = makeEngine();
    EXPECT_FALSE(engine->loadedInfo("m"));
    EXPECT_FALSE(engine->countTokens("m", "hello"));
    engine->resetSession("m", std::nullopt);
    engine->resetSession("m", "key");
    EXPECT_FALSE(engine->loadedState("m"));
    engine->cancelActiveGeneration();
    engine->suspendForBackground();
    engine->unload("m");
    engine->unloadAll();
    EXPECT_EQ(engine->snapshot().phase, LocalEngine::Phase::idle());
    EXPECT_TRUE(engine->snapshot().lifecycle.empty());
}

TEST_F(LocalEngineStateTest, AContextDecisionForAModelNotInMemoryIsReducedOnlyByHeat) {
    configuration.defaultContextLength = 6000;
    const auto engine = makeEngine();
    using D = LocalEngine::ContextDecision;
    // Each row gives the heat, the requested length and the decision. Serious heat halves 8192 to
    // 4096 but stops at 1024, so 1500 gives 1024 and not 750. A request of 800 is already below
    // that floor and stays whole, without a reason, even at critical heat. With no request, the
    // configured 6000 counts as the request.
    testing::expectDecisions(
        *engine, *readings, "m",
        {{ThermalLevel::nominal, 8192, D{"m", 8192, 8192, std::nullopt}},
         {ThermalLevel::serious, 8192, D{"m", 8192, 4096, "thermal"}},
         {ThermalLevel::serious, 1500, D{"m", 1500, 1024, "thermal"}},
         {ThermalLevel::critical, 800, D{"m", 800, 800, std::nullopt}},
         {ThermalLevel::nominal, std::nullopt, D{"m", 6000, 6000, std::nullopt}}});
    // Asking for a decision is a pure question; it does not become the last decision in the
    // snapshot.
    EXPECT_FALSE(engine->snapshot().lastContextDecision);
}

// A partial download gets a message of its own, while an id that climbs out of the folder reads
// like any absent one. A refusal here leaves no lifecycle entry.
TEST_F(LocalEngineStateTest, LoadsByIdRefuseModelsTheStoreDoesNotHold) {
    models.stage("partial");
    const auto engine = makeEngine();
    EXPECT_EQ(zorvaMessage([&] { (void)engine->load("absent"); }), "“absent” is not downloaded.");
    EXPECT_EQ(zorvaMessage([&] { (void)engine->load("partial"); }),
              "“partial” is not completely downloaded yet.");
    EXPECT_EQ(zorvaMessage([&] { (void)engine->load("../escape"); }),
              "“../escape” is not downloaded.");
    EXPECT_EQ(readings->loaderCalls, 0);
    EXPECT_TRUE(engine->snapshot().lifecycle.empty());
}

TEST_F(LocalEngineStateTest, HeatAndTheMemoryVerdictRefuseALoadBeforeTheLoaderRuns) {
    models.installEmpty("hot");
    // The size is widened before the shift because 200 << 30 does not fit in a 32-bit int.
    models.installEmpty("huge", std::int64_t{200} << 30);
    const auto engine = makeEngine();
    readings->thermal = ThermalLevel::critical;
    EXPECT_EQ(zorvaMessage([&] { (void)engine->load("hot"); }), criticalWarning);
    // Serious heat does not refuse a load by itself, so this one gets as far as the memory verdict
    // and fails with its explanation.
    readings->thermal = ThermalLevel::serious;
    const auto card = models.store().card("huge");
    ASSERT_TRUE(card);
    const auto verdict = engine->verdict(*card, std::nullopt);
    EXPECT_FALSE(verdict.mayLoad());
    EXPECT_EQ(zorvaMessage([&] { (void)engine->load("huge"); }), verdict.explanation());
    EXPECT_EQ(readings->loaderCalls, 0);
    // A refusal ahead of the loader is not a failed load, so both models still count as installed.
    EXPECT_EQ(engine->lifecycleState("hot"), ModelLifecycleState::installed());
    EXPECT_EQ(engine->lifecycleState("huge"), ModelLifecycleState::installed());
}

TEST_F(LocalEngineStateTest, AFailedLoadRecordsItsMessageAndFreesTheGate) {
    models.installEmpty("broken", std::int64_t{200} << 30);
    const auto engine = makeEngine();
    // Forced past the verdict, the loader meets a folder without a model.
    const auto message = zorvaMessage([&] { (void)engine->load("broken", true); });
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(engine->lifecycleState("broken"), ModelLifecycleState::failed(message));
    const auto snapshot = engine->snapshot();
    EXPECT_FALSE(snapshot.loading);
    EXPECT_EQ(snapshot.phase, LocalEngine::Phase::idle());
    // A failed state does not block another try: the second load reaches the loader again, which
    // the count of two proves, and a gate left closed would have stopped it.
    EXPECT_EQ(zorvaMessage([&] { (void)engine->load("broken", true); }), message);
    EXPECT_EQ(readings->loaderCalls, 2);
}

TEST_F(LocalEngineStateTest, ProgressOnlyEverMovesForwardAndStopsAtOne) {
    models.installEmpty("m");
    struct Case {
        std::vector<double> steps;
        double expected;
    };
    // The fraction is the highest step so far, held between 0 and 1: after 0.2, 0.5 and 0.4 it
    // stays 0.5, a step of 1.3 counts as 1 and -1 as 0.
    for (const auto &[steps, expected] :
         {Case{{0.2, 0.5, 0.4}, 0.5}, Case{{0.2, 0.5, 0.4, 1.3}, 1.0}, Case{{-1.0}, 0.0}}) {
        readings->progressSteps = steps;
        // The gate closes before the load starts, so the loader is sure to stop there and the
        // snapshot is taken in mid-load.
        readings->hold.close();
        const auto engine = makeEngine();
        std::jthread loading([&] { (void)zorvaMessage([&] { (void)engine->load("m"); }); });
        readings->hold.waitForWaiting(1);
        const auto snapshot = engine->snapshot();
        ASSERT_TRUE(snapshot.loading);
        EXPECT_EQ(snapshot.loading->modelID, "m");
        EXPECT_EQ(snapshot.loading->fraction, expected);
        EXPECT_EQ(snapshot.phase, LocalEngine::Phase::loading("m"));
        EXPECT_EQ(snapshot.lifecycle.at("m"), ModelLifecycleState::loading());
        // The loader must be let go before the scope ends, where the jthread joins. Declared after
        // the engine, the thread is also gone before the engine is destroyed.
        readings->hold.open();
    }
}

TEST_F(LocalEngineStateTest, GenerationsRefusedBeforeTheRuntimeRecordNothing) {
    // Without this the engine could try to load the model instead of refusing the request.
    configuration.autoLoad = false;
    const auto engine = makeEngine();
    const auto request = [](std::string id) {
        core::GenerationRequest r{.model = core::ModelRef(core::ProviderKind::mlx, std::move(id)),
                                  .parameters = {}};
        r.messages.push_back(core::PromptMessage::user("hi"));
        return r;
    };
    // The stream is made outside the guarded loop, so the refusal has to arrive through next() and
    // not be thrown by generate. An event ahead of it fails the test.
    const auto failure = [](core::AsyncStream<core::StreamEvent> stream) {
        return zorvaMessage([&] {
            while (stream.next()) {
                ADD_FAILURE() << "an event";
            }
        });
    };
    EXPECT_EQ(failure(engine->generate(request("m"))), "“m” is not loaded.");
    // The model is still not loaded, yet the answer changes: heat is checked first.
    readings->thermal = ThermalLevel::critical;
    EXPECT_EQ(failure(engine->generate(request("m"))), criticalWarning);
    EXPECT_FALSE(monitor->lastMetrics());
    const auto snapshot = engine->snapshot();
    EXPECT_FALSE(snapshot.lastContextDecision);
    EXPECT_FALSE(snapshot.active);
    EXPECT_EQ(snapshot.queued, 0);
}

TEST_F(LocalEngineStateTest, PreloadSaysWhyItSkipsAModel) {
    models.installEmpty("tight", std::int64_t{7} << 30);
    models.installEmpty("hot");
    models.stage("partial");
    const auto engine = makeEngine();
    using O = LocalEngine::PreloadOutcome;
    EXPECT_EQ(engine->preload("absent"), O::skipped("The model is not downloaded."));
    // Preload does not tell a partial download from an absent one, as load does.
    EXPECT_EQ(engine->preload("partial"), O::skipped("The model is not downloaded."));
    readings->thermal = ThermalLevel::serious;
    EXPECT_EQ(engine->preload("hot"), O::skipped("The device is warm."));
    readings->thermal = ThermalLevel::fair;
    // Seven of sixteen gigabytes is more than comfortable.
    readings->physicalBytes = std::int64_t{16} << 30;
    readings->availableBytes = std::int64_t{16} << 30;
    const auto card = models.store().card("tight");
    // The expected text is built from the engine's own verdict, and the state is asserted first so
    // that the case stays a tight fit if the estimates change.
    const auto verdict = engine->verdict(*card, std::nullopt);
    ASSERT_EQ(verdict.state, FitVerdict::State::tight);
    EXPECT_EQ(engine->preload("tight"), O::skipped("Memory is not comfortable for this model: " +
                                                   verdict.explanation() + "."));
    EXPECT_EQ(readings->loaderCalls, 0);
}

TEST_F(LocalEngineStateTest, PreloadSkipsWhileAnotherModelLoads) {
    models.installEmpty("a");
    models.installEmpty("b");
    readings->hold.close();
    const auto engine = makeEngine();
    std::jthread loading([&] { (void)zorvaMessage([&] { (void)engine->load("a"); }); });
    readings->hold.waitForWaiting(1);
    // Preload has to return at once. If it waited for the other load, the test would hang, since
    // the gate opens only afterwards.
    EXPECT_EQ(engine->preload("b"),
              LocalEngine::PreloadOutcome::skipped("Another model is loading."));
    readings->hold.open();
}

TEST_F(LocalEngineStateTest, SwitchingRefusesModelsThatCannotRunHere) {
    models.installEmpty("small");
    models.installEmpty("huge", std::int64_t{200} << 30);
    const auto engine = makeEngine();
    // Switching throws the engine's own error type. Any other exception gives nullopt here, which
    // no comparison below accepts.
    const auto refusal = [&](const std::string &id) -> std::optional<LocalEngineError> {
        try {
            (void)engine->switchActive(id, SwitchPolicy::refuseWhileGenerating);
        } catch (const LocalEngineError &error) {
            return error;
        } catch (...) {
        }
        return std::nullopt;
    };
    readings->thermal = ThermalLevel::critical;
    // The device is too hot already, but a missing model is reported as missing: the store is
    // asked before the heat.
    EXPECT_EQ(refusal("absent"), LocalEngineError::notInstalled("absent"));
    EXPECT_EQ(refusal("small"), LocalEngineError::tooHot(criticalWarning));
    readings->thermal = ThermalLevel::nominal;
    const auto verdict = engine->verdict(*models.store().card("huge"), std::nullopt);
    ASSERT_EQ(verdict.state, FitVerdict::State::tooLarge);
    EXPECT_EQ(refusal("huge"), LocalEngineError::doesNotFit("huge", verdict.explanation()));
    EXPECT_EQ(readings->loaderCalls, 0);
    EXPECT_EQ(engine->snapshot().phase, LocalEngine::Phase::idle());
}

TEST_F(LocalEngineStateTest, MonitoringStartsOnceAndEndsWithStop) {
    const auto engine = makeEngine();
    engine->startMonitoring();
    engine->startMonitoring();
    // These counters add up every source ever opened, so a second start leaves them at 1 and a
    // start after a stop brings them to 2.
    EXPECT_EQ(readings->pressureSources, 1);
    EXPECT_EQ(readings->thermalStreams, 1);
    auto stream = engine->snapshots();
    (void)stream.next();
    // A posted memory warning, with no model in memory, publishes and records nothing.
    readings->thermal = ThermalLevel::fair;
    // Only the reading was changed, so a snapshot with fair heat can come from nothing but this
    // notification.
    readings->notifications->post(LocalEngine::memoryWarningNotification);
    const auto snapshot =
        nextSnapshot(stream, [](const auto &s) { return s.thermal == ThermalLevel::fair; });
    EXPECT_FALSE(snapshot.lastAutomaticUnload);
    engine->stopMonitoring();
    engine->startMonitoring();
    EXPECT_EQ(readings->pressureSources, 2);
    EXPECT_EQ(readings->thermalStreams, 2);
}

} // namespace localEngineStateTests
} // namespace
} // namespace zorva::local
