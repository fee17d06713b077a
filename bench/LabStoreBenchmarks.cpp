/*
 * Times the store's reads, writes and exports for usage records, arena sessions and agent runs,
 * and the prompt renderer, which needs no store. The usage benchmarks share one ledger, filled on
 * first use and only read afterwards, so their figures describe the same rows. Benchmarks that
 * write while being timed make their own store in a temporary folder, so they neither disturb that
 * ledger nor start from each other's data. Fixtures are built before the timing loop or while
 * timing is paused.
 */
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/TimeZone.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaPersistence/Arena/ArenaStore.hpp"
#include "ZorvaPersistence/PromptStudio/PromptRenderer.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"
#include "ZorvaPersistence/Tests/TemporaryDirectory.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zorva;
using namespace zorva::persistence;
using Clock = std::chrono::steady_clock;
using testing::TemporaryDirectory;

// Every `BenchStore` opens with these options, so a change here moves the figures of all the store
// benchmarks together.
const ZorvaStore::Options options(26'214'400, 500);

double microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// The value at `fraction` of the sorted samples.
double percentile(std::vector<double> samples, double fraction) {
    // Without samples the answer is 0, which keeps the index below from underflowing at `size() -
    // 1`.
    if (samples.empty()) {
        return 0;
    }
    // Sorts the function's own copy; the caller's samples keep their order.
    std::sort(samples.begin(), samples.end());
    // Truncates and does not interpolate: for four samples and 0.5 the index is 2, the third
    // smallest. A fraction of 1 gives the size itself, which the next line brings back to the last
    // sample.
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size()));
    return samples[std::min(samples.size() - 1, index)];
}

// A file store in a private folder of its own.
struct BenchStore {
    // Declared before the store, so the folder exists when the database is opened and is removed
    // only after the store has closed.
    TemporaryDirectory folder;
    ZorvaStore store{folder / "zorva.sqlite", std::nullopt, options};
};

// ---- usage ledger ----

constexpr int usageRows = 100'000;

// 100,000 rows over a year: 5 providers, 60 models, 6 origins, a tenth without a price.
const ZorvaStore &usageStore() {
    static BenchStore made;
    // The initializer of a function-local static runs once, so only the first call pays for
    // filling. Callers ask for the store before their timing loop to keep that cost out of it.
    static const bool filled = [] {
        constexpr std::array providers{core::ProviderKind::openAI, core::ProviderKind::anthropic,
                                       core::ProviderKind::google, core::ProviderKind::mistral,
                                       core::ProviderKind::mlx};
        constexpr std::array origins{UsageOrigin::conversation, UsageOrigin::arena,
                                     UsageOrigin::agent,        UsageOrigin::promptStudio,
                                     UsageOrigin::benchmark,    UsageOrigin::other};
        // The fixed seed gives the same rows on every run, so that figures can be compared between
        // runs.
        std::mt19937_64 random(7);
        // One write call takes all the rows; a separate write for each would add a commit per row
        // to the setup.
        made.store.write([&](Database &db) {
            for (int i = 0; i < usageRows; ++i) {
                // A single draw supplies all the varying columns, with shifts taking different
                // bits for most of them. Date and provider both use the unshifted value, and 5
                // divides the 31,536,000 seconds of the range, so the provider follows from the
                // date's second and changes evenly within a day.
                const auto u = static_cast<std::size_t>(random());
                UsageRecord row;
                // Padding to six digits keeps the IDs unique and makes their text order the order
                // of insertion, U000000 to U099999.
                row.id = fmt::format("U{:06}", i);
                row.date = core::dates::fromSecondsSinceReferenceDate(
                    760'000'000.0 + static_cast<double>(u % (365 * 86'400)));
                row.provider = providers[u % providers.size()];
                row.modelID = fmt::format("model-{}", (u >> 8) % 60);
                row.inputTokens = static_cast<std::int64_t>((u >> 16) % 4000);
                row.outputTokens = static_cast<std::int64_t>((u >> 28) % 1500);
                row.cachedInputTokens = static_cast<std::int64_t>((u >> 40) % 500);
                // A priced row costs between 0 and 0.0096. Zero is thus a known price, distinct
                // from the missing one, and the basis below is set to match.
                row.costUSD = (u >> 50) % 10 == 0 ? std::nullopt : std::optional(0.0001 * (u % 97));
                row.costBasis = row.costUSD ? core::CostEstimate::Basis::estimatedFromUsage
                                            : core::CostEstimate::Basis::unavailable;
                row.origin = origins[(u >> 12) % origins.size()];
                records::insert(db, row);
            }
        });
        return true;
    }();
    (void)filled;
    return made.store;
}

// The read alone: what every aggregate pays before it groups.
void usageRecordsOfTheLedger(benchmark::State &state) {
    const ZorvaStore &store = usageStore();
    for (auto _ : state) {
        benchmark::DoNotOptimize(usageRecords(store, std::nullopt, std::nullopt, std::nullopt));
    }
    // Counts rows and not calls, so the rate reads as ledger rows per second.
    state.SetItemsProcessed(state.iterations() * usageRows);
}
BENCHMARK(usageRecordsOfTheLedger)->Unit(benchmark::kMillisecond)->Iterations(8);

// One call per iteration; `grouping_share` is the part of it spent after the read, measured
// against a separate read of the same rows in each iteration.
void usageAggregatesOfTheLedger(benchmark::State &state) {
    const ZorvaStore &store = usageStore();
    // The argument is the enumerator's number, 0 to 3 from the registration below; reordering
    // `UsageGrouping` would change what each figure stands for.
    const auto by = static_cast<UsageGrouping>(state.range(0));
    // A fixed zone keeps the result independent of the machine's own time zone.
    const core::TimeZone zone = core::TimeZone::utc();
    double readTime = 0;
    double aggregateTime = 0;
    for (auto _ : state) {
        // The comparison read is left out of the benchmark's reported time but is still timed by
        // `Clock`, which pausing does not affect.
        state.PauseTiming();
        const auto readStarted = Clock::now();
        benchmark::DoNotOptimize(usageRecords(store, std::nullopt, std::nullopt, std::nullopt));
        readTime += microseconds(Clock::now() - readStarted);
        state.ResumeTiming();
        const auto started = Clock::now();
        benchmark::DoNotOptimize(usageAggregates(store, by, std::nullopt, std::nullopt, zone));
        aggregateTime += microseconds(Clock::now() - started);
    }
    state.SetItemsProcessed(state.iterations() * usageRows);
    // With 60 ms of reading and 80 ms of aggregating the share is 1 - 60/80 = 0.25. The two reads
    // are separate, so noise can push it below zero when grouping is cheap.
    state.counters["grouping_share"] = aggregateTime > 0 ? 1.0 - readTime / aggregateTime : 0;
}
BENCHMARK(usageAggregatesOfTheLedger)
    ->ArgName("by")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

void usageTotalOfTheLedger(benchmark::State &state) {
    const ZorvaStore &store = usageStore();
    for (auto _ : state) {
        benchmark::DoNotOptimize(usageTotal(store, std::nullopt, std::nullopt));
    }
    state.SetItemsProcessed(state.iterations() * usageRows);
}
BENCHMARK(usageTotalOfTheLedger)->Unit(benchmark::kMillisecond);

void exportUsageOfTheLedger(benchmark::State &state) {
    const ZorvaStore &store = usageStore();
    const auto format = static_cast<ExportFormat>(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = exportUsage(store, format, std::nullopt, std::nullopt);
        // Summed over the iterations, because `SetBytesProcessed` expects the total and not the
        // size of one export.
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations() * usageRows);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(exportUsageOfTheLedger)
    ->ArgName("format")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// ---- arena ----

// Six lanes of one session write their growing answers at once, each write one commit; the
// lanes pause `range(0)` milliseconds between writes (600: the arena's save interval while a
// lane streams; 0: as fast as the writer takes them). Reports commits per second and the
// latency of one write.
void updateArenaEntryFromSixLanes(benchmark::State &state) {
    constexpr int lanes = 6;
    // Fewer writes when pausing keep a round short: 8 writes with 0.6 s after each take about 4.8
    // s, where 200 would take two minutes.
    const int writesPerLane = state.range(0) == 0 ? 200 : 8;
    const double pause = static_cast<double>(state.range(0)) / 1000.0;
    std::vector<double> latencies;
    std::int64_t commits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration gets a new store, so no round writes into a file grown by the one before.
        auto made = std::make_unique<BenchStore>();
        const auto created = createArenaSession(
            made->store, "bench", "Explain it.", "", {}, Blind::no, std::nullopt,
            std::vector<core::ModelRef>(lanes, core::ModelRef(core::ProviderKind::openAI, "m")),
            core::now());
        std::mutex mutex;
        state.ResumeTiming();
        {
            std::vector<std::jthread> threads;
            for (const auto &entry : created.entries) {
                // The entry is copied into the lambda, so each lane changes its own record; the
                // store, the mutex and the latencies are shared by reference and outlive the
                // threads.
                threads.emplace_back([&, entry](std::stop_token stop) {
                    ArenaEntryRecord lane = entry;
                    lane.status = ArenaEntryStatus::streaming;
                    // Samples gather in a vector of the lane's own and are merged once under the
                    // lock, so the lanes do not contend for the mutex between timed writes.
                    std::vector<double> mine;
                    for (int i = 0; i < writesPerLane && !stop.stop_requested(); ++i) {
                        // Every write carries the whole answer so far, 120 characters longer each
                        // time: up to 24,000 after 200 writes, 960 after 8.
                        lane.text.append(120, static_cast<char>('a' + i % 26));
                        // Times the store call alone, including any wait behind the other lanes
                        // but not the pause after it.
                        const auto started = Clock::now();
                        updateArenaEntry(made->store, lane);
                        mine.push_back(microseconds(Clock::now() - started));
                        if (pause > 0) {
                            core::sleepFor(pause, stop);
                        }
                    }
                    const std::lock_guard lock(mutex);
                    latencies.insert(latencies.end(), mine.begin(), mine.end());
                });
            }
            // Every lane writes all its flushes; none is stopped early.
            for (auto &thread : threads) {
                // The join has to be explicit: a `jthread` left to its destructor is asked to stop
                // first, and the lanes' loops would then end before their last write.
                thread.join();
            }
        }
        // Per round this is 1,200 commits unpaused and 48 paused. It holds only because every lane
        // completes its loop.
        commits += lanes * writesPerLane;
        state.PauseTiming();
        made.reset();
        state.ResumeTiming();
    }
    // Divided by the elapsed wall time, since the benchmark runs on real time. With the 600 ms
    // pause, 48 commits over at least 4.8 s cap the rate at about 10 per second, so that figure
    // shows the pacing and not the store's limit.
    state.counters["commits_per_s"] =
        benchmark::Counter(static_cast<double>(commits), benchmark::Counter::kIsRate);
    state.counters["p50_us"] = percentile(latencies, 0.5);
    state.counters["p99_us"] = percentile(latencies, 0.99);
}
BENCHMARK(updateArenaEntryFromSixLanes)
    ->ArgName("pause_ms")
    ->Arg(0)
    ->Arg(600)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A session of 8 entries with 20 KB answers, in each export format.
void exportArenaSessionOfEightLanes(benchmark::State &state) {
    static BenchStore made;
    // Filled once for all formats and repeated calls of this function; only the ID is kept, as the
    // exports read the session back from the store.
    static const std::string sessionID = [] {
        const auto created = createArenaSession(
            made.store, "Eight", "Compare these.", "Be thorough.", {}, Blind::yes, std::nullopt,
            std::vector<core::ModelRef>(8, core::ModelRef(core::ProviderKind::anthropic, "claude")),
            core::now());
        for (auto entry : created.entries) {
            entry.status = ArenaEntryStatus::complete;
            // Stops at the first line that reaches 20,000 characters, so an answer runs over by
            // less than one line. The backticks, bars and commas give the exporters characters
            // that have a meaning in Markdown or CSV.
            for (int i = 0; entry.text.size() < 20'000; ++i) {
                entry.text +=
                    fmt::format("Line {} of the answer, with `code`, | bars | and, commas.\n", i);
            }
            entry.usage = core::TokenUsage(1200, 5000);
            entry.timeToFirstToken = 0.42;
            entry.totalTime = 12.5;
            entry.tokensPerSecond = 400.0;
            entry.cost =
                core::CostEstimate{0.0123, core::CostEstimate::Basis::estimatedFromUsage, {}};
            finishArenaEntry(made.store, entry, RecordUsage::yes, core::now());
        }
        return created.session.id;
    }();
    const auto format = static_cast<ExportFormat>(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = exportArenaSession(made.store, sessionID, format, Anonymized::yes);
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(exportArenaSessionOfEightLanes)
    ->ArgName("format")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMicrosecond);

// ---- agents ----

AgentProfileRecord benchProfile() {
    // Called once to save the profile and again to start the run; both calls give the same values
    // apart from the time, so the two records agree.
    return AgentProfileRecord(
        "P", "Bench", "Work.", core::ModelRef(core::ProviderKind::openAI, "m"), {"web_search"}, 100,
        100, 1000, std::nullopt, AgentMemoryPolicy::none, core::now(), std::nullopt);
}

// Even numbers give tool calls and odd ones results, so consecutive steps form pairs as in a real
// run; the number in the text keeps the steps distinct.
AgentStepDraft benchDraft(int i) {
    return AgentStepDraft(
        i % 2 == 0 ? AgentStepKind::toolCall : AgentStepKind::toolResult, "web_search",
        fmt::format("Step {}: looking up the weather for the trip.", i),
        core::JSONValue::object({{"query", "weather in Lisbon"}, {"max_tokens", 200}}),
        std::nullopt, std::nullopt, core::TokenUsage(120, 40), 0.0004, core::now(), std::nullopt);
}

// One step per commit on a file store (the durable commit dominates).
void appendAgentStepOnAFileStore(benchmark::State &state) {
    BenchStore made;
    saveAgentProfile(made.store, benchProfile(), core::now());
    const AgentRunRecord run =
        startAgentRun(made.store, benchProfile(), "Plan a trip", core::now());
    int i = 0;
    for (auto _ : state) {
        // Nothing is removed between iterations, so the run grows by a step each time and later
        // appends work on a longer run than the first.
        benchmark::DoNotOptimize(appendAgentStep(made.store, run.id, benchDraft(i++)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(appendAgentStepOnAFileStore)->UseRealTime()->Unit(benchmark::kMicrosecond);

void agentStepsOfAThousandStepRun(benchmark::State &state) {
    BenchStore made;
    saveAgentProfile(made.store, benchProfile(), core::now());
    const AgentRunRecord run =
        startAgentRun(made.store, benchProfile(), "Plan a trip", core::now());
    // The thousand steps, 500 calls and 500 results, are written before the timing loop, which
    // then only reads them back.
    for (int i = 0; i < 1000; ++i) {
        (void)appendAgentStep(made.store, run.id, benchDraft(i));
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(agentSteps(made.store, run.id));
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(agentStepsOfAThousandStepRun)->Unit(benchmark::kMicrosecond);

// ---- prompt renderer ----

// A 100 KB template with 1,000 placeholders, three quarters of them with a value.
void renderALargeTemplate(benchmark::State &state) {
    std::string text;
    std::map<std::string, std::string> values;
    for (int i = 0; i < 1000; ++i) {
        const std::string name = fmt::format("field_{}", i);
        // Each part is 88 letters and a placeholder with spaces inside its braces: `field_7` makes
        // 88 + 3 + 7 + 3 = 101 bytes. All 1,000 parts come to 102,890.
        text += std::string(88, static_cast<char>('a' + i % 26)) + "{{ " + name + " }}";
        // Every fourth name, from `field_0` on, stays without a value, so 250 placeholders take
        // the renderer's path for missing values.
        if (i % 4 != 0) {
            values[name] = fmt::format("value {}", i);
        }
    }
    (void)PromptRenderer::render("{{warm}}", {}); // the pattern is compiled before the timing
    for (auto _ : state) {
        benchmark::DoNotOptimize(PromptRenderer::render(text, values));
    }
    // The throughput counts the template's bytes read, not the size of the rendered text.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.counters["template_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(renderALargeTemplate)->Unit(benchmark::kMicrosecond);

} // namespace
