// The local engine over our runtime: decode tokens/s through LocalEngine::generate against
// perform() on the same runtime (the benchmark models of bench/make-local-models, in
// ZORVA_LOCAL_MODELS, each with the runtime tests' ASCII tokenizer), the snapshots published per
// second while streaming, the hand-off of the generation slot from one generation's end to the
// next one's first runtime call, and snapshot() with live readings.
#include "LocalChatModels.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngine.hpp"
#include "ZorvaLocal/MLXRuntime/MLXRuntime.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace zorva::local;
using zorva::core::GenerationRequest;
using zorva::core::PromptMessage;
using Clock = std::chrono::steady_clock;
using zorva::local::bench::chatFolder;

// A private folder for the engine's empty store and the scripted model.
std::filesystem::path scratchFolder() {
    static const auto folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "zorva-engine-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        return std::filesystem::path(pattern);
    }();
    return folder;
}

// A runtime that notes when its generations begin and end, around the real one.
class NotedRuntime final : public LocalModelRuntime {
public:
    explicit NotedRuntime(std::shared_ptr<LocalModelRuntime> runtime)
        : m_runtime(std::move(runtime)) {}
    [[nodiscard]] const LoadedModelInfo &info() const noexcept override {
        return m_runtime->info();
    }
    [[nodiscard]] LocalGenerationResult perform(const GenerationRequest &request, const Emit &emit,
                                                const std::stop_token &stop) override {
        const auto began = Clock::now();
        auto result = m_runtime->perform(request, emit, stop);
        const std::lock_guard lock(m_mutex);
        calls.emplace_back(began, Clock::now());
        return result;
    }
    [[nodiscard]] std::optional<std::int64_t> countTokens(std::string_view text) override {
        return m_runtime->countTokens(text);
    }
    void resetSession(const std::optional<std::string> &key) override {
        m_runtime->resetSession(key);
    }
    void unload() override { m_runtime->unload(); }

    // When each call began and ended, in order.
    [[nodiscard]] std::vector<std::pair<Clock::time_point, Clock::time_point>> takeCalls() {
        const std::lock_guard lock(m_mutex);
        return std::exchange(calls, {});
    }

private:
    std::shared_ptr<LocalModelRuntime> m_runtime;
    std::mutex m_mutex;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> calls;
};

struct Bench {
    std::shared_ptr<NotedRuntime> runtime;
    std::unique_ptr<LocalEngine> engine;
};

// An engine holding one model loaded by folder; its runtime is kept for direct calls too.
Bench engineWith(const std::string &modelID, const std::filesystem::path &folder) {
    Bench bench;
    LocalEngine::Environment environment;
    auto *slot = &bench.runtime;
    environment.loader = [slot](const std::string &id, const std::filesystem::path &directory,
                                const LocalEngine::Environment::Progress &progress,
                                const std::stop_token &stop) -> std::shared_ptr<LocalModelRuntime> {
        *slot = std::make_shared<NotedRuntime>(
            LocalEngine::Environment::defaultLoader()(id, directory, progress, stop));
        return *slot;
    };
    LocalEngine::Configuration configuration(1);
    configuration.enforceMemoryVerdict = false;
    const auto platform = DeviceFacts::current().platform;
    bench.engine = std::make_unique<LocalEngine>(
        ModelStore(scratchFolder() / "store"), configuration,
        std::make_shared<LocalRuntimeMonitor>(), MemoryGovernor(platform), ThermalGovernor{},
        std::move(environment));
    bench.engine->setInferenceProfile(InferenceProfile::performance);
    (void)bench.engine->load(modelID, folder, std::nullopt);
    return bench;
}

GenerationRequest request(const std::string &modelID, std::int64_t maxTokens) {
    GenerationRequest r{.model = zorva::core::ModelRef(zorva::core::ProviderKind::mlx, modelID),
                        .parameters = {}};
    r.messages.push_back(PromptMessage::user("abcdefghijklmnopqrstuvwxyzabcdef"));
    r.parameters.temperature = 0;
    r.parameters.maxOutputTokens = maxTokens;
    return r;
}

void drain(zorva::core::AsyncStream<zorva::core::StreamEvent> stream) {
    while (stream.next()) {
    }
}

const char *const modelNames[] = {"qwen2-0.5b-4bit", "llama-1b-4bit"};

// Decode through the engine and through perform() on the same runtime, in turns within each
// iteration; an observer counts the snapshots published while the engine streams.
void engineDecode(benchmark::State &state) {
    const std::string name = modelNames[state.range(0)];
    Bench bench;
    try {
        bench = engineWith(name, chatFolder(name));
    } catch (const std::exception &error) {
        state.SkipWithError(
            ("run bench/make-local-models first: " + std::string(error.what())).c_str());
        return;
    }
    state.SetLabel(name);
    const auto r = request(name, 128);
    std::atomic<bool> streaming = false;
    std::atomic<std::int64_t> published = 0;
    auto snapshots = bench.engine->snapshots();
    std::jthread observer([&](std::stop_token stop) {
        try {
            while (snapshots.next(stop)) {
                if (streaming) {
                    ++published;
                }
            }
        } catch (const zorva::core::CancellationError &) {
        }
    });
    double engineTokens = 0, engineSeconds = 0, performTokens = 0, performSeconds = 0;
    double streamingSeconds = 0;
    double bestEngine = 0, bestPerform = 0;
    for (auto _ : state) {
        streaming = true;
        const auto start = Clock::now();
        drain(bench.engine->generate(r));
        streamingSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        streaming = false;
        const auto metrics = bench.engine->monitor()->lastMetrics();
        engineTokens += static_cast<double>(metrics->completionTokens.value_or(0));
        engineSeconds += metrics->generationTime.value_or(0);
        bestEngine = std::max(bestEngine, metrics->decodeTokensPerSecond.value_or(0));
        const auto direct = bench.runtime->perform(r, {}, {});
        performTokens += static_cast<double>(direct.metrics.completionTokens.value_or(0));
        performSeconds += direct.metrics.generationTime.value_or(0);
        bestPerform = std::max(bestPerform, direct.metrics.decodeTokensPerSecond.value_or(0));
    }
    observer.request_stop();
    state.counters["engine_tok_s"] = engineTokens / engineSeconds;
    state.counters["perform_tok_s"] = performTokens / performSeconds;
    state.counters["engine_over_perform"] =
        (engineTokens / engineSeconds) / (performTokens / performSeconds);
    // The fastest turn of each: less of the machine's other load in it.
    state.counters["best_engine_over_perform"] = bestEngine / bestPerform;
    state.counters["snapshots_per_s"] = static_cast<double>(published) / streamingSeconds;
}

// From the end of one generation's runtime call to the start of the next, queued one's.
void slotHandOff(benchmark::State &state) {
    const auto folder = scratchFolder() / "scripted";
    if (!std::filesystem::exists(folder / "config.json")) {
        testing::writeScriptedModel(folder, testing::scriptedAnswer({"Hello", " world"}));
    }
    auto bench = engineWith("scripted", folder);
    std::vector<double> handOffs;
    for (auto _ : state) {
        auto first = bench.engine->generate(request("scripted", 2));
        // The second waits for the slot while the first runs.
        auto second = bench.engine->generate(request("scripted", 2));
        drain(std::move(first));
        drain(std::move(second));
        const auto calls = bench.runtime->takeCalls();
        handOffs.push_back(
            std::chrono::duration<double>(calls.at(1).first - calls.at(0).second).count() * 1e6);
    }
    std::sort(handOffs.begin(), handOffs.end());
    state.counters["hand_off_median_us"] = handOffs[handOffs.size() / 2];
    state.counters["hand_off_min_us"] = handOffs.front();
    state.counters["hand_off_p90_us"] = handOffs[handOffs.size() * 9 / 10];
}

// A snapshot with the real readings of this machine and one model resident.
void liveSnapshot(benchmark::State &state) {
    const auto folder = scratchFolder() / "scripted";
    if (!std::filesystem::exists(folder / "config.json")) {
        testing::writeScriptedModel(folder, testing::scriptedAnswer({"Hello", " world"}));
    }
    auto bench = engineWith("scripted", folder);
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench.engine->snapshot());
    }
}

} // namespace

BENCHMARK(engineDecode)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(slotHandOff)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(liveSnapshot)->Unit(benchmark::kMicrosecond);
