/*
 * Pins down the numbers behind the memory and thermal governors and the behaviour of the runtime
 * monitor. The governor tests pass in made-up readings and compare budgets, verdicts and limits
 * with values worked out by hand, so a changed constant fails here. The monitor tests record
 * metrics and read them back through the history, a subscription or a wait for one id, the last of
 * these across two threads.
 */
#include "ZorvaLocal/Governors/MemoryGovernor.hpp"
#include "ZorvaLocal/Governors/ThermalGovernor.hpp"
#include "ZorvaLocal/LocalRuntimeMonitor/LocalRuntimeMonitor.hpp"

#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

namespace zorva::local {
namespace {
namespace governorTests {

constexpr std::int64_t GiB = std::int64_t{1} << 30;
using Platform = DeviceFacts::Platform;

TEST(MemoryGovernorTest, BudgetAndDefaultContext) {
    const MemoryGovernor desktop(Platform::linux);
    const MemoryGovernor phone(Platform::iOS);
    EXPECT_EQ(desktop.physicalShare, 0.7);
    EXPECT_EQ(phone.physicalShare, 0.5);
    // Without a second figure, the budget is the platform's share of physical memory: 7 of 10 GiB.
    // With one, 85 percent of it decides here, 1.7 GiB, and a negative figure gives 0 and not a
    // negative budget.
    EXPECT_EQ(desktop.budget({10 * GiB, std::nullopt, std::nullopt}),
              static_cast<std::int64_t>(10.0 * GiB * 0.7));
    EXPECT_EQ(desktop.budget({10 * GiB, 2 * GiB, std::nullopt}),
              static_cast<std::int64_t>(2.0 * GiB * 0.85));
    EXPECT_EQ(desktop.budget({10 * GiB, -5, std::nullopt}), 0);
    EXPECT_EQ(desktop.defaultContext({32 * GiB, {}, {}}), 16384);
    EXPECT_EQ(desktop.defaultContext({16 * GiB, {}, {}}), 8192);
    EXPECT_EQ(phone.defaultContext({12 * GiB, {}, {}}), 8192);
    EXPECT_EQ(phone.defaultContext({8 * GiB, {}, {}}), 4096);
    EXPECT_EQ(phone.defaultContext({4 * GiB, {}, {}}), 2048);
}

TEST(MemoryGovernorTest, KeyValueCache) {
    const MemoryGovernor g(Platform::macOS);
    // Worked per token: 3,276,800,000 over 8192 tokens is 400,000 bytes. The next two lines come
    // to 24,000 and again 400,000, although their third fields differ widely. A given second field
    // is used as it stands: 100 bytes for 10 tokens is 1000.
    EXPECT_EQ(g.kvCacheBytes({4'000'000'000, {}, {}, {}}, 8192), 3'276'800'000);
    EXPECT_EQ(g.kvCacheBytes({1, {}, 3'000'000, {}}, 10), 240'000);
    EXPECT_EQ(g.kvCacheBytes({1, {}, 500'000'000'000, {}}, 10), 4'000'000);
    EXPECT_EQ(g.kvCacheBytes({1, 100, {}, {}}, 10), 1000);
}

TEST(MemoryGovernorTest, VerdictStatesAndContext) {
    const MemoryGovernor g(Platform::linux);
    const MemoryReading reading{16 * GiB, std::nullopt, std::nullopt};
    const std::int64_t budget = g.budget(reading);
    // A profile whose need is exactly a chosen figure at 256 tokens with 1 byte per token.
    const auto needing = [&](std::int64_t need) {
        // The need is the first field plus one byte for each of 256 tokens plus the fixed
        // overhead, so subtracting the last two makes the total come out at exactly the wanted
        // figure.
        return ModelMemoryProfile{need - 256 - g.overheadBytes, 1, {}, 256};
    };
    const auto state = [&](std::int64_t need) {
        return g.verdict(needing(need), 256, reading).state;
    };
    // The budget is 0.7 of 16 GiB, or 11.2. A need equal to it is still tight, and one byte more
    // is unlikely. Beyond 0.8 of physical memory, 12.8 GiB, the model counts as too large.
    EXPECT_EQ(state(static_cast<std::int64_t>(static_cast<double>(budget) * 0.6)),
              FitVerdict::State::comfortable);
    EXPECT_EQ(state(budget), FitVerdict::State::tight);
    EXPECT_EQ(state(budget + 1), FitVerdict::State::unlikely);
    EXPECT_EQ(state(static_cast<std::int64_t>(16.0 * GiB * 0.8) + 1), FitVerdict::State::tooLarge);

    // A requested context is clamped: -5 is raised to 256, and 100000 is lowered to the profile's
    // own maximum of 4096.
    const FitVerdict low = g.verdict({GiB, {}, {}, 4096}, -5, reading);
    EXPECT_EQ(low.contextTokens, 256);
    EXPECT_EQ(g.verdict({GiB, {}, {}, 4096}, 100000, reading).contextTokens, 4096);
    EXPECT_TRUE(low.mayLoad());
    EXPECT_TRUE(low.isEstimate);
    EXPECT_EQ(low.explanation(),
              "Should run comfortably: about " + MemoryGovernor::format(low.estimatedNeedBytes) +
                  " needed at 256 tokens of context, 11.2 GB usable on this device. This is an "
                  "estimate, not a guarantee.");
}

TEST(MemoryGovernorTest, RecommendedMaxContext) {
    const MemoryReading big{64 * GiB, {}, {}};
    // With ample memory the platform's ceiling decides, 32768 or 8192, unless the profile sets a
    // lower maximum. Weights of 80 GiB exceed the 44.8 GiB budget, so there is no context to
    // recommend.
    EXPECT_EQ(MemoryGovernor(Platform::linux).recommendedMaxContext({GiB, {}, {}, {}}, big), 32768);
    EXPECT_EQ(MemoryGovernor(Platform::iOS).recommendedMaxContext({GiB, {}, {}, {}}, big), 8192);
    EXPECT_EQ(MemoryGovernor(Platform::linux).recommendedMaxContext({GiB, {}, {}, 2048}, big),
              2048);
    EXPECT_EQ(MemoryGovernor(Platform::linux).recommendedMaxContext({GiB, {}, {}, 512}, big), 512);
    EXPECT_EQ(MemoryGovernor(Platform::linux).recommendedMaxContext({80 * GiB, {}, {}, {}}, big),
              std::nullopt);
}

TEST(MemoryGovernorTest, Format) {
    // The unit is chosen before rounding: one byte short of a GiB is still shown in MB, where it
    // rounds up to 1024.
    EXPECT_EQ(MemoryGovernor::format(GiB - 1), "1024 MB");
    EXPECT_EQ(MemoryGovernor::format(GiB), "1.0 GB");
    EXPECT_EQ(MemoryGovernor::format(0), "0 KB");
    EXPECT_EQ(MemoryGovernor::format(512 * 1024), "512 KB");
}

TEST(ThermalGovernorTest, DecisionsAndLimits) {
    const ThermalGovernor g;
    EXPECT_EQ(g.decision(ThermalLevel::nominal), (ThermalDecision{ThermalLevel::nominal}));
    ThermalDecision fair = g.decision(ThermalLevel::fair);
    EXPECT_EQ(fair.limit(10, std::nullopt),
              std::pair(std::optional<std::int64_t>(10), std::optional<std::int64_t>()));
    EXPECT_EQ(fair.limit(std::nullopt, std::nullopt).first, std::nullopt);

    const ThermalDecision serious = g.decision(ThermalLevel::serious);
    EXPECT_TRUE(serious.allowsNewGeneration);
    ASSERT_TRUE(serious.warning);
    // Serious heat halves both figures. A missing token limit becomes 512, and a context of 1500
    // would halve to 750 but is held at the minimum of 1024.
    EXPECT_EQ(serious.limit(2000, 8192),
              std::pair(std::optional<std::int64_t>(1000), std::optional<std::int64_t>(4096)));
    EXPECT_EQ(serious.limit(std::nullopt, 1500),
              std::pair(std::optional<std::int64_t>(512), std::optional<std::int64_t>(1024)));
    const ThermalDecision critical = g.decision(ThermalLevel::critical);
    EXPECT_FALSE(critical.allowsNewGeneration);
    EXPECT_TRUE(critical.shouldUnload);
    EXPECT_EQ(critical.limit(5000, 9000),
              std::pair(std::optional<std::int64_t>(64), std::optional<std::int64_t>(1024)));
    ThermalDecision oneSide = fair;
    // Changing the context factor alone also brings in the minimum for tokens, so a request for 10
    // comes back as 64, while the unchanged decision above leaves 10 as it is.
    oneSide.contextFactor = 0.9;
    EXPECT_EQ(oneSide.limit(10, std::nullopt).first, 64);
}

// A record without token counts, for which usage gives nothing; tests that need counts fill them
// in.
LocalGenerationMetrics metricsFor(const std::string &model) {
    return LocalGenerationMetrics(model, core::now(), 1.0, core::StopReason::endOfTurn);
}

TEST(LocalRuntimeMonitorTest, KeepsTheNewestUpToCapacity) {
    const auto monitor = std::make_shared<LocalRuntimeMonitor>(50);
    EXPECT_FALSE(monitor->lastMetrics());
    EXPECT_TRUE(monitor->history().empty());
    std::vector<LocalGenerationMetrics> made;
    for (int i = 0; i < 51; ++i) {
        made.push_back(metricsFor("m" + std::to_string(i)));
        monitor->record(made.back());
    }
    EXPECT_EQ(monitor->history().size(), 50u);
    // The 51st record pushes out the first, so the history now starts at made[1].
    EXPECT_EQ(monitor->history().front(), made[1]);
    EXPECT_EQ(monitor->lastMetrics(), made[50]);
    // A capacity of 0 still keeps one record.
    LocalRuntimeMonitor tiny(0);
    tiny.record(made[0]);
    tiny.record(made[1]);
    EXPECT_EQ(tiny.history().size(), 1u);
    // Two records made from the same name are unequal, so the comparisons above really tell
    // entries apart.
    EXPECT_NE(metricsFor("x"), metricsFor("x"));
}

TEST(LocalRuntimeMonitorTest, Subscribers) {
    const auto monitor = std::make_shared<LocalRuntimeMonitor>();
    monitor->record(metricsFor("before"));
    {
        auto updates = monitor->updates();
        EXPECT_EQ(monitor->subscriberCount(), 1u);
        std::vector<LocalGenerationMetrics> made;
        for (int i = 0; i < 20; ++i) {
            made.push_back(metricsFor("m" + std::to_string(i)));
            monitor->record(made.back());
        }
        // The subscriber read nothing while 20 records came in. Its buffer holds the newest 16, so
        // the first four are gone and reading starts at index 4.
        for (int i = 4; i < 20; ++i) {
            EXPECT_EQ(updates.next(), made[static_cast<std::size_t>(i)]);
        }
        updates.cancel();
        EXPECT_EQ(monitor->subscriberCount(), 0u);
    }
    // Recording must keep working once the last subscriber has left.
    monitor->record(metricsFor("after"));
}

// A consumer that stopped an answer waits for its record, made later on another thread.
TEST(LocalRuntimeMonitorTest, AwaitsTheRecordOfOneGeneration) {
    const auto monitor = std::make_shared<LocalRuntimeMonitor>();
    LocalGenerationMetrics wanted = metricsFor("m");
    wanted.promptTokens = 12;
    wanted.cachedPromptTokens = 0;
    wanted.completionTokens = 300;
    wanted.reasoningTokens = 40;
    monitor->record(metricsFor("other"));
    std::jthread recorder([&] {
        monitor->record(metricsFor("another"));
        monitor->record(wanted);
    });
    // The record may arrive before or after the wait begins, and both must succeed. The 60 seconds
    // are only an upper bound.
    EXPECT_EQ(monitor->awaitRecord(wanted.id, 60), wanted);
    // The recorder thread reads wanted by reference, so it has to finish before the test changes
    // that object further down.
    recorder.join();
    EXPECT_EQ(monitor->awaitRecord(wanted.id, 0), wanted) << "kept";
    EXPECT_FALSE(monitor->awaitRecord(core::UUID::random(), 0.01));
    std::stop_source stop;
    stop.request_stop();
    // The stop was requested beforehand, so the wait ends without running out its 60 seconds.
    EXPECT_FALSE(monitor->awaitRecord(core::UUID::random(), 60, stop.get_token()));

    // Its counts as a usage report: no cached input below 1, none at all without output.
    EXPECT_EQ(wanted.usage(), core::TokenUsage(12, 300, std::nullopt, std::nullopt, 40));
    wanted.cachedPromptTokens = 5;
    EXPECT_EQ(wanted.usage()->cachedInputTokens, 5);
    EXPECT_FALSE(metricsFor("m").usage());
}

TEST(LocalRuntimeMonitorTest, Speeds) {
    EXPECT_EQ(LocalGenerationMetrics::promptSpeed(100, 100, 1.0), std::nullopt);
    // Only tokens that weren't cached count: 100 - 50 over 0.5 seconds is 100 a second. When
    // nothing is left to count or no time has passed, there is no speed, which avoids a division
    // by zero.
    EXPECT_EQ(LocalGenerationMetrics::promptSpeed(100, 50, 0.5), 100.0);
    EXPECT_EQ(LocalGenerationMetrics::promptSpeed(100, std::nullopt, 0.0), std::nullopt);
    EXPECT_EQ(LocalGenerationMetrics::decodeSpeed(10, 0.0), std::nullopt);
    EXPECT_EQ(LocalGenerationMetrics::decodeSpeed(0, 1.0), std::nullopt);
    EXPECT_EQ(LocalGenerationMetrics::decodeSpeed(10, 2.0), 5.0);
    LocalGenerationMetrics m = metricsFor("m");
    m.thermalBefore = ThermalLevel::serious;
    const core::JSONValue json = core::encode(m);
    EXPECT_EQ(*json["thermalBefore"], core::JSONValue("serious"));
    // An unset optional is left out of the JSON, so looking up its key gives a null pointer.
    // Decoding must still restore an equal record.
    EXPECT_EQ(json["timeToFirstToken"], nullptr);
    EXPECT_EQ(core::decode<LocalGenerationMetrics>(json), m);
}

} // namespace governorTests
} // namespace
} // namespace zorva::local
