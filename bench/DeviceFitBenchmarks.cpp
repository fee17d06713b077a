// Device fit: CompatibilityEngine::assess per card, ModelAdvisor::recommend over 200 cards,
// LocalRuntimeMonitor::record with three consuming subscribers, and LocalBenchmark's figures
// (decode and prompt tokens/s, first token, peak memory) for the benchmark models of
// bench/make-local-models (folder in ZORVA_LOCAL_MODELS) through the real engine.
#include "LocalChatModels.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaLocal/CompatibilityEngine/CompatibilityEngine.hpp"
#include "ZorvaLocal/LocalBenchmark/LocalBenchmark.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngine.hpp"
#include "ZorvaLocal/ModelAdvisor/ModelAdvisor.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <thread>
#include <vector>

namespace {

using namespace zorva::local;

// The braces make the shift 64-bit, so products such as 32 * GiB do not overflow int.
constexpr std::int64_t GiB = std::int64_t{1} << 30;

// Device and memory figures are constants, so the assess and recommend runs work on the same input
// on every machine. Both give 32 GiB as the first memory figure.
const DeviceFacts device{DeviceFacts::Platform::linux, "Bench-1", "6.8.0", 32 * GiB};
const MemoryReading reading{32 * GiB, 20 * GiB, 1 * GiB};

// A catalogue of `count` cards of every kind: sizes from 100 MB to 40 GB, text and vision,
// verified (some measured on this device), experimental and unsupported, with the goal tags.
std::vector<LocalModelCard> catalogue(int count) {
    // Each property follows its own modulus of i, so the kinds mix and a catalogue of the same
    // count is identical each time. Card 0, for example, is 3bit, 100 MB, 8192 context,
    // experimental and has a verified record.
    const char *const tags[] = {"general", "reasoning", "math", "coding", "vision", "multilingual"};
    const char *const architectures[] = {"llama", "qwen2", "qwen3", "mistral", "mamba"};
    std::vector<LocalModelCard> cards;
    for (int i = 0; i < count; ++i) {
        LocalModelCard card;
        card.id = fmt::format("maker/model-{:03}", i);
        card.architecture = architectures[i % 5];
        card.quantization = i % 3 == 0 ? "3bit" : "4bit";
        // i % 40 gives 0 to 39, so weights run from 0.1 GB to 39.1 GB and 200 cards repeat each
        // size five times. The 64-bit operand matters: 39 * 1'000'000'000 does not fit an int.
        const std::int64_t weights = 100'000'000 + std::int64_t{i % 40} * 1'000'000'000;
        card.files = {{"config.json", 1000, std::string(64, '1')},
                      {"model.safetensors", weights, std::string(64, '2')}};
        // Must stay the sum of the two file sizes above; the 1000 is config.json.
        card.totalBytes = weights + 1000;
        // Two parameters per byte, the ratio of 4-bit weights, is used for the 3bit cards as well.
        // Card 1 has 1.1 GB of weights and so 2.2 billion parameters.
        card.parameterCount = weights * 2;
        card.contextLength = i % 4 == 0 ? 8192 : 32768;
        card.capabilities = {zorva::core::Capability::text};
        // Overrides the architecture picked by i % 5 above, so this block has to come after it:
        // card 14 would be mamba and becomes qwen2.
        if (i % 7 == 0) {
            card.capabilities.push_back(zorva::core::Capability::vision);
            card.architecture = "qwen2";
        }
        // The tag is independent of the capability: card 4 is tagged vision but handles text only,
        // while card 28 has both.
        card.tags = {tags[i % 6]};
        card.minimumDeviceMemoryGB = static_cast<double>(i % 24);
        card.status = i % 9 == 0 ? ModelStatus::experimental : ModelStatus::verified;
        // Records do not follow the status: card 18 is experimental and still has one. Cards 0, 4,
        // 8 name the Bench-1 box, cards 2, 6, 10 the Other-2 box, and odd cards have no record.
        if (i % 2 == 0) {
            card.verified = VerifiedRecord{"2026-01-01", i % 4 == 0 ? "Bench-1 box" : "Other-2 box",
                                           "Linux",      "6.8.0",
                                           20.0 + i,     0.3};
        }
        // Cards 1, 6, 11 and so on get thinking support, with the second flag alternating: true
        // for card 1, false for card 6.
        if (i % 5 == 1) {
            card.thinking = ThinkingSupport{true, i % 2 == 1, true};
        }
        cards.push_back(std::move(card));
    }
    return cards;
}

// Measures every third card on the benchmark device, so lookups both hit and miss. For 200 cards
// that is 67 entries, cards 0 to 198.
std::vector<ModelMeasurement> measurements(const std::vector<LocalModelCard> &cards) {
    std::vector<ModelMeasurement> out;
    for (std::size_t i = 0; i < cards.size(); i += 3) {
        out.push_back(ModelMeasurement::on(device, cards[i].id, 35.0, 0.2, 3 * GiB));
    }
    return out;
}

// Each iteration assesses one card and moves to the next, so the reported time is an average over
// the mixed catalogue. The cards, measurements and runtime support are prepared before the loop
// and are not timed.
void BM_AssessPerCard(benchmark::State &state) {
    const auto cards = catalogue(200);
    const auto measured = measurements(cards);
    const RuntimeSupport &runtime = RuntimeSupport::installed();
    const auto heat = static_cast<ThermalLevel>(state.range(0));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(CompatibilityEngine::assess(cards[i], std::nullopt, device,
                                                             reading, heat, runtime, measured));
        i = (i + 1) % cards.size();
    }
    state.SetLabel(std::string(zorva::core::rawValue(heat)));
}
// The arguments are raw ThermalLevel values, cast in the body; the label prints their names.
BENCHMARK(BM_AssessPerCard)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_Recommend200Cards(benchmark::State &state) {
    const auto cards = catalogue(200);
    const auto measured = measurements(cards);
    // Cards 3 and 10 are text only, card 42 also has vision, so the installed set covers both
    // kinds.
    const std::set<std::string, std::less<>> installed{cards[3].id, cards[10].id, cards[42].id};
    const auto goal = static_cast<AdvisorGoal>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(ModelAdvisor::recommend(goal, cards, installed, device, measured,
                                                         reading, ThermalLevel::nominal,
                                                         RuntimeSupport::installed()));
    }
    state.SetLabel(std::string(zorva::core::rawValue(goal)));
}
BENCHMARK(BM_Recommend200Cards)
    ->Arg(static_cast<int>(AdvisorGoal::everydayChat))
    ->Arg(static_cast<int>(AdvisorGoal::imageAnalysis))
    ->Arg(static_cast<int>(AdvisorGoal::offlinePrivacy))
    ->Unit(benchmark::kMicrosecond);

// Three subscribers, each drained by its own thread, as the lab page and two screens would.
void BM_MonitorRecordThreeSubscribers(benchmark::State &state) {
    const auto monitor = std::make_shared<LocalRuntimeMonitor>(50);
    std::vector<std::jthread> readers;
    std::atomic<std::int64_t> delivered = 0;
    for (int i = 0; i < 3; ++i) {
        // updates() runs on this thread while the lambda is being built, so all three
        // subscriptions exist before the first record. Each reader owns its subscription, and the
        // lambda is mutable because next() is called on that captured object. The cancellation is
        // caught because an exception leaving a thread function would end the process.
        readers.emplace_back(
            [updates = monitor->updates(), &delivered](std::stop_token stop) mutable {
                try {
                    while (updates.next(stop)) {
                        ++delivered;
                    }
                } catch (const zorva::core::CancellationError &) {
                }
            });
    }
    const LocalGenerationMetrics metrics("m", zorva::core::now(), 1,
                                         zorva::core::StopReason::endOfTurn);
    for (auto _ : state) {
        monitor->record(metrics);
    }
    // All readers are told to stop before any is joined, so they wind down together.
    for (auto &reader : readers) {
        reader.request_stop();
    }
    // Joins the readers. This must happen before delivered is read below, and before it goes out
    // of scope, since it is destroyed ahead of readers.
    readers.clear();
    // 1.0 means each reader took every record; 1000 iterations with 2400 deliveries give 0.8.
    // Updates not taken before the stop lower the share.
    state.counters["delivered_share"] =
        static_cast<double>(delivered) / (3.0 * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_MonitorRecordThreeSubscribers);

// Indexed by the first benchmark argument, so the range 0 to 3 in the registration must match this
// list.
const char *const benchmarkModels[] = {"qwen2-0.5b-4bit", "qwen2-0.5b-8bit", "llama-1b-4bit",
                                       "llama-1b-8bit"};

// One cold run of a prompt set per iteration: the model is loaded fresh, so its first sample is
// cold and the other prompts are warm.
void BM_LocalBenchmark(benchmark::State &state) {
    const std::string name = benchmarkModels[state.range(0)];
    const auto set = static_cast<LocalBenchmark::PromptSet>(state.range(1));
    LocalEngine::Configuration configuration(1);
    configuration.enforceMemoryVerdict = false;
    // The store stays empty: the model is loaded by folder.
    LocalEngine engine(ModelStore(bench::modelsFolder() / "device-fit-store"), configuration,
                       std::make_shared<LocalRuntimeMonitor>(), MemoryGovernor(device.platform),
                       ThermalGovernor{});
    engine.setInferenceProfile(InferenceProfile::performance);
    std::filesystem::path folder;
    // This first load is a probe: if the folder or the model cannot be had, the benchmark is
    // reported as skipped with a hint instead of ending the program.
    try {
        folder = bench::chatFolder(name);
        (void)engine.load(name, folder, std::nullopt);
    } catch (const std::exception &error) {
        state.SkipWithError(
            ("run bench/make-local-models first: " + std::string(error.what())).c_str());
        return;
    }
    const LocalBenchmark benchmark(set);
    std::vector<double> cold, warmFirst, decode, prompt, peak, load;
    for (auto _ : state) {
        // Reloading is kept out of the timed part. The unload also drops the copy left by the
        // probe above, so the first iteration starts as cold as later ones.
        state.PauseTiming();
        engine.unload(name);
        (void)engine.load(name, folder, std::nullopt);
        state.ResumeTiming();
        const auto result = benchmark.run(name, engine, std::nullopt, false);
        // A figure the run did not produce is stored as 0, so a 0 in the counters can mean no
        // value.
        cold.push_back(result.cold() ? result.cold()->timeToFirstToken.value_or(0) : 0);
        warmFirst.push_back(result.warmTimeToFirstToken().value_or(0));
        decode.push_back(result.warmDecodeTokensPerSecond().value_or(0));
        prompt.push_back(result.warmPromptTokensPerSecond().value_or(0));
        peak.push_back(static_cast<double>(result.peakMemoryBytes().value_or(0)) / (1 << 20));
        load.push_back(result.loadTime.value_or(0));
    }
    // Takes a copy, so the collected vectors stay intact. With the single iteration registered
    // below, the median is simply that one value.
    const auto median = [](std::vector<double> v) {
        return LocalBenchmarkResult::median(std::move(v)).value_or(0);
    };
    state.SetLabel(name + " " + std::string(title(set)));
    state.counters["cold_first_token_s"] = median(cold);
    state.counters["warm_first_token_s"] = median(warmFirst);
    state.counters["warm_decode_tok_s"] = median(decode);
    state.counters["warm_prompt_tok_s"] = median(prompt);
    state.counters["peak_MiB"] = median(peak);
    state.counters["load_s"] = median(load);
}
// Four models times two prompt sets make eight runs. The second argument is a raw PromptSet value.
BENCHMARK(BM_LocalBenchmark)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
