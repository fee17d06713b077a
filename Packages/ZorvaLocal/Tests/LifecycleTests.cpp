/*
 * Checks the rules around running a local model: which lifecycle moves are allowed, which limits a
 * profile gives under the device's conditions, and how sampling values are brought into range.
 * Most tests walk a table of cases and compare whole values, so a new field that takes part in
 * equality is covered by them too. Limits are worked out in two steps: resolve turns a profile and
 * the conditions into limits, then apply lowers generation parameters to fit them. The last test
 * reads the low power state from a made-up system folder.
 */
#include "TempFolder.hpp"
#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"
#include "ZorvaLocal/Governors/LowPowerMode.hpp"
#include "ZorvaLocal/Lifecycle/InferenceLimits.hpp"
#include "ZorvaLocal/Lifecycle/LocalSampling.hpp"
#include "ZorvaLocal/Lifecycle/ModelLifecycle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

namespace zorva::local {
namespace {
namespace lifecycleTests {

using State = ModelLifecycleState;

TEST(ModelLifecycle, TitlesAndMemory) {
    // Loading and unloading count as occupying memory just like ready and generating, while a
    // failed model does not.
    struct Case {
        State state;
        const char *title;
        bool occupies;
    };
    const Case cases[] = {
        {State::notInstalled(), "Not installed", false},
        {State::downloading(), "Downloading", false},
        {State::installed(), "Installed", false},
        {State::loading(), "Loading", true},
        {State::ready(), "Ready", true},
        {State::generating(), "Generating", true},
        {State::unloading(), "Unloading", true},
        {State::failed("disk"), "Failed", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.state.title(), c.title);
        EXPECT_EQ(c.state.occupiesMemory(), c.occupies) << c.title;
    }
    // The reason is part of a failed state's identity, so two failures with different reasons are
    // different states; equal ones must hash alike to work as keys.
    EXPECT_NE(State::failed("a"), State::failed("b"));
    EXPECT_EQ(std::hash<State>{}(State::failed("a")), std::hash<State>{}(State::failed("a")));
}

TEST(ModelLifecycle, TableOfMoves) {
    struct Case {
        State from;
        State to;
        bool allowed;
    };
    // A move to the same state is refused here, and so is one failure replacing another. A failed
    // model may be loaded again directly. Ready can't be reached from downloading, and loading
    // can't be reached from ready.
    const Case cases[] = {
        {State::ready(), State::loading(), false},
        {State::notInstalled(), State::installed(), false},
        {State::generating(), State::unloading(), true},
        {State::installed(), State::loading(), true},
        {State::loading(), State::failed("x"), true},
        {State::failed("x"), State::loading(), true},
        {State::failed("x"), State::failed("y"), false},
        {State::ready(), State::ready(), false},
        {State::unloading(), State::installed(), true},
        {State::downloading(), State::ready(), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ModelLifecycle::allows(c.from, c.to), c.allowed)
            << c.from.title() << " -> " << c.to.title();
    }
}

TEST(ModelLifecycle, AdvanceStoresOnlyAllowedMoves) {
    std::map<std::string, State> states;
    // An id without an entry may go to loading but not straight to ready. The refused move must
    // not leave an entry behind, which the empty map confirms.
    EXPECT_FALSE(ModelLifecycle::advance(states, "m", State::ready()));
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(ModelLifecycle::advance(states, "m", State::loading()));
    EXPECT_EQ(states.at("m"), State::loading());
    EXPECT_TRUE(ModelLifecycle::advance(states, "m", State::ready()));
    // Repeating the current state reports success even though allows refuses ready to ready, so a
    // caller may announce the same state twice.
    EXPECT_TRUE(ModelLifecycle::advance(states, "m", State::ready()));
    EXPECT_EQ(states.at("m"), State::ready());

    states.insert_or_assign("f", State::failed("a"));
    EXPECT_TRUE(ModelLifecycle::advance(states, "f", State::failed("a")));
    // Only an identical failure counts as a repeat. Reason "b" after "a" is a real move between
    // failures, which is refused, so the first reason stays stored.
    EXPECT_FALSE(ModelLifecycle::advance(states, "f", State::failed("b")));
    EXPECT_EQ(states.at("f"), State::failed("a"));
}

TEST(InferenceProfile, NamesAndSummaries) {
    EXPECT_EQ(core::rawValue(InferenceProfile::adaptive), "adaptive");
    EXPECT_EQ(core::fromRawValue<InferenceProfile>("efficiency"), InferenceProfile::efficiency);
    // Raw values are matched by exact case, so the capitalised display title can't be used to look
    // a profile up.
    EXPECT_EQ(core::fromRawValue<InferenceProfile>("Efficiency"), std::nullopt);
    EXPECT_EQ(title(InferenceProfile::performance), "Performance");
    EXPECT_EQ(summary(InferenceProfile::performance),
              "Largest context and answers this computer allows. The model stays in memory. Uses "
              "the most energy.");
    EXPECT_EQ(summary(InferenceProfile::adaptive),
              "Balanced when the computer is cool; switches to efficiency when it is warm or in "
              "Low Power Mode.");
}

TEST(InferenceLimits, ResolveByProfileAndConditions) {
    // The first two values cap the context length and the output tokens; an absent value means no
    // cap. The profile stored in the limits is the one in effect, not the one asked for.
    const InferenceLimits efficiency{2048, 512, 45.0, InferenceProfile::efficiency, std::nullopt};
    const InferenceLimits balanced{std::nullopt, std::nullopt, 300.0, InferenceProfile::balanced,
                                   std::nullopt};
    // Adaptive falls back to the efficiency limits unchanged and adds only a note with the reason,
    // so the expected value is a copy with that one field set.
    auto noted = [&](const char *note) {
        InferenceLimits limits = efficiency;
        limits.note = note;
        return limits;
    };
    struct Case {
        InferenceProfile profile;
        DeviceConditions conditions;
        InferenceLimits expected;
    };
    // Only adaptive looks at the conditions: performance stays unlimited at critical heat with low
    // power on, and balanced stays balanced at serious heat. For adaptive, low power is named
    // ahead of heat when both apply, serious heat alone also shortens the limits, and fair heat
    // gives plain balanced limits without a note.
    const Case cases[] = {
        {InferenceProfile::performance,
         {ThermalLevel::critical, true},
         {std::nullopt, std::nullopt, std::nullopt, InferenceProfile::performance, std::nullopt}},
        {InferenceProfile::balanced, {ThermalLevel::serious, false}, balanced},
        {InferenceProfile::efficiency, {ThermalLevel::nominal, false}, efficiency},
        {InferenceProfile::adaptive,
         {ThermalLevel::critical, true},
         noted("Low Power Mode is on, so shorter limits are used.")},
        {InferenceProfile::adaptive,
         {ThermalLevel::serious, false},
         noted("The computer is warm, so shorter limits are used.")},
        {InferenceProfile::adaptive, {ThermalLevel::fair, false}, balanced},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(InferenceLimits::resolve(c.profile, c.conditions), c.expected)
            << core::rawValue(c.profile);
    }
}

TEST(InferenceLimits, ApplyNeverRaises) {
    const auto limits = InferenceLimits::resolve(InferenceProfile::efficiency, DeviceConditions{});
    core::GenerationParameters wide;
    // 8192 is above the cap of 2048 and comes down to it. The output tokens are left at their
    // default, and apply still brings them to 512.
    wide.contextLength = 8192;
    limits.apply(wide);
    EXPECT_EQ(wide.contextLength, 2048);
    EXPECT_EQ(wide.maxOutputTokens, 512);

    core::GenerationParameters narrow;
    // Both values are under their caps, so 1000 stays 1000 and 100 stays 100; raising them would
    // override a smaller choice by the caller.
    narrow.contextLength = 1000;
    narrow.maxOutputTokens = 100;
    limits.apply(narrow);
    EXPECT_EQ(narrow.contextLength, 1000);
    EXPECT_EQ(narrow.maxOutputTokens, 100);

    core::GenerationParameters untouched;
    // Performance has no caps, so apply must leave the parameters equal to freshly made ones.
    InferenceLimits::resolve(InferenceProfile::performance, {}).apply(untouched);
    EXPECT_EQ(untouched, core::GenerationParameters{});
}

TEST(LocalSampling, DefaultsAndClamps) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        core::GenerationParameters parameters;
        LocalSampling expected;
    };
    // Each case changes one field of default parameters, so a wrong result points at the rule for
    // that field.
    auto with = [](auto set) {
        core::GenerationParameters p;
        set(p);
        return p;
    };
    auto sampling = [](float t, float p, std::int64_t k, std::optional<float> r) {
        LocalSampling s;
        s.temperature = t;
        s.topP = p;
        s.topK = k;
        s.repetitionPenalty = r;
        return s;
    };
    // Finite values are clamped: temperature 5 becomes 2 and -1 becomes 0, top-p 0 becomes 0.01,
    // top-k 500 becomes 200 and -3 becomes 0. NaN and infinity are not clamped but replaced by the
    // default, so an infinite top-p gives 0.95. A repetition penalty of 1.0 becomes absent, since
    // multiplying or dividing by one changes nothing, and 3.0 is cut to 2.0.
    const Case cases[] = {
        {{}, sampling(0.7F, 0.95F, 0, std::nullopt)},
        {with([](auto &p) { p.temperature = 5; }), sampling(2.0F, 0.95F, 0, std::nullopt)},
        {with([](auto &p) { p.temperature = -1; }), sampling(0.0F, 0.95F, 0, std::nullopt)},
        {with([&](auto &p) { p.temperature = nan; }), sampling(0.7F, 0.95F, 0, std::nullopt)},
        {with([](auto &p) { p.topP = 0; }), sampling(0.7F, 0.01F, 0, std::nullopt)},
        {with([&](auto &p) { p.topP = inf; }), sampling(0.7F, 0.95F, 0, std::nullopt)},
        {with([](auto &p) { p.topK = 500; }), sampling(0.7F, 0.95F, 200, std::nullopt)},
        {with([](auto &p) { p.topK = -3; }), sampling(0.7F, 0.95F, 0, std::nullopt)},
        {with([](auto &p) { p.repetitionPenalty = 1.0; }), sampling(0.7F, 0.95F, 0, std::nullopt)},
        {with([](auto &p) { p.repetitionPenalty = 1.5; }), sampling(0.7F, 0.95F, 0, 1.5F)},
        {with([](auto &p) { p.repetitionPenalty = 3.0; }), sampling(0.7F, 0.95F, 0, 2.0F)},
        {with([&](auto &p) { p.repetitionPenalty = nan; }), sampling(0.7F, 0.95F, 0, std::nullopt)},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(LocalSampling(cases[i].parameters), cases[i].expected) << "case " << i;
    }
}

TEST(DeviceConditions, LowPowerProfileFromTheFirmwareFile) {
    const testing::TempFolder root;
    SystemRoots roots;
    // Pointing the sys root at the temporary folder keeps the answer independent of the machine
    // running the test.
    roots.sys = root.path();
    // The profile file does not exist yet, which must read as low power off and not as an error.
    EXPECT_FALSE(lowPowerModeEnabled(roots));
    std::filesystem::create_directories(root.path() / "firmware" / "acpi");
    root.write("firmware/acpi/platform_profile", "balanced\n");
    EXPECT_FALSE(lowPowerModeEnabled(roots));
    // The written text ends in a newline, so the reader has to recognise the word despite it.
    root.write("firmware/acpi/platform_profile", "low-power\n");
    EXPECT_TRUE(lowPowerModeEnabled(roots));
    // This machine's own file, whatever it says, reads without failing.
    const auto conditions = DeviceConditions::current();
    EXPECT_EQ(conditions.lowPowerMode, lowPowerModeEnabled());
}

} // namespace lifecycleTests
} // namespace
} // namespace zorva::local
