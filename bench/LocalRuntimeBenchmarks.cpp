// The on-device runtime on the benchmark models that bench/make-local-models writes (folder in
// ZORVA_LOCAL_MODELS, by default build/release/local-models): decode and prompt tokens/s at 2
// and 8 threads (prompts with 8-bit inputs and with floats), time to first token cold and with
// a cached prefix, the machine's read bandwidth and the decode bound it gives, and peak resident
// memory since the model's load against weights plus key-value cache, each with the machine's
// load; the preparation of a prompt batch's 8-bit inputs on one and on several threads;
// quantised and packed products on one thread; and the context curve, decode and prompt
// tokens/s after prompts of 32 to 4,000 tokens. The processor's model and vector and matrix
// features are in the run's context; each model figure's label says which kernels ran.
#include "MachineFacts.hpp"
#include "MachineLoad.hpp"
#include "TokenPrompt.hpp"
#include "ZorvaLocal/Runtime/Generation/ChatSession.hpp"
#include "ZorvaLocal/Runtime/Kernels/Kernels.hpp"
#include "ZorvaLocal/Runtime/Matrix.hpp"
#include "ZorvaLocal/Runtime/Model/Model.hpp"
#include "ZorvaLocal/Runtime/Quantizer.hpp"
#include "ZorvaLocal/Runtime/ThreadPool.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zorva::local;
using zorva::bench::promptOf;

const bool machineContext = [] {
    benchmark::AddCustomContext("cpu", zorva::bench::cpuDescription());
    return true;
}();

// A model figure's label: the model, and what ran it so far in this process.
std::string labelOf(const std::string &name) {
    return name + "; kernels ran: " + kernels::kernelsRan();
}

const char *const modelNames[] = {"qwen2-0.5b-4bit", "qwen2-0.5b-8bit", "llama-1b-4bit",
                                  "llama-1b-8bit"};

std::filesystem::path modelsFolder() {
    const char *folder = std::getenv("ZORVA_LOCAL_MODELS");
    return folder != nullptr ? folder : "build/release/local-models";
}

// Starts the process's peak resident figure (VmHWM) again from what it holds now.
void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// One model in memory at a time, reloaded when the name, thread count or prompt inputs change;
// the peak resident figure starts again with each load.
Model *modelFor(const std::string &name, std::size_t threads, kernels::InputPrecision prompt) {
    static std::unique_ptr<Model> model;
    static std::string loadedName;
    static std::size_t loadedThreads = 0;
    static kernels::InputPrecision loadedPrompt{};
    if (!model || loadedName != name || loadedThreads != threads || loadedPrompt != prompt) {
        model.reset();
        resetPeakResident();
        ModelLoadOptions options;
        options.threads = threads;
        options.promptInputs = prompt;
        model = Model::load(modelsFolder() / name, options, {}, {});
        loadedName = name;
        loadedThreads = threads;
        loadedPrompt = prompt;
    }
    return model.get();
}

// The model of the benchmark's arguments (model index, threads, and for prompts 8-bit inputs
// or floats), or null after marking the benchmark skipped when the models were not written.
Model *benchModel(benchmark::State &state,
                  kernels::InputPrecision prompt = kernels::InputPrecision::int8) {
    try {
        return modelFor(modelNames[state.range(0)], static_cast<std::size_t>(state.range(1)),
                        prompt);
    } catch (const std::exception &error) {
        state.SkipWithError(
            ("run bench/make-local-models first: " + std::string(error.what())).c_str());
        return nullptr;
    }
}

SamplingParameters greedy() {
    SamplingParameters sampling;
    sampling.temperature = 0;
    return sampling;
}

// Bytes of weights one decoded token reads: every matrix once (the embedding row is negligible).
double weightBytesPerToken(const Model &model) {
    const auto &c = model.config();
    const double perLayer = static_cast<double>(c.hiddenSize) *
                            static_cast<double>((c.heads + 2 * c.kvHeads) * c.headDim +
                                                c.heads * c.headDim + 3 * c.intermediateSize);
    const double params =
        perLayer * static_cast<double>(c.layers) + static_cast<double>(c.vocabSize * c.hiddenSize);
    const double bits =
        model.quantization().defaultSpec() ? model.quantization().defaultSpec()->bits : 16;
    return params * (bits / 8.0 + 4.0 / 64.0); // codes plus a bf16 scale and bias per 64
}

double peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            std::size_t kilobytes = 0;
            for (const char ch : line) {
                if (ch >= '0' && ch <= '9') {
                    kilobytes = kilobytes * 10 + static_cast<std::size_t>(ch - '0');
                }
            }
            return static_cast<double>(kilobytes) * 1024.0;
        }
    }
    return 0;
}

void decode(benchmark::State &state) {
    const std::string name = modelNames[state.range(0)];
    Model *model = benchModel(state);
    if (model == nullptr) {
        return;
    }
    const auto prompt = promptOf(32, static_cast<std::int32_t>(model->config().vocabSize));
    GenerationLimits limits;
    limits.maxTokens = 128;
    double tokens = 0;
    double seconds = 0;
    double firstToken = 0;
    std::int64_t weightsPlusCache = 0;
    for (auto _ : state) {
        ChatSession session(*model);
        const auto report = session.respond(prompt, greedy(), limits, {}, {}, {});
        tokens += static_cast<double>(report.generatedTokens);
        seconds += report.generationSeconds;
        firstToken += report.timeToFirstToken.value_or(0);
        // While the session holds its cache; scratch is not in use between passes.
        weightsPlusCache = model->memory()->figures().activeBytes;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["decode_tok_s"] = tokens / seconds;
    state.counters["ttft_s"] = firstToken / iterations;
    state.counters["weight_MB_per_token"] = weightBytesPerToken(*model) / 1e6;
    state.counters["peak_rss_MB"] = peakResidentBytes() / 1e6;
    state.counters["weights_plus_kv_MB"] = static_cast<double>(weightsPlusCache) / 1e6;
    state.counters["load"] = zorva::bench::loadAverage();
    state.SetLabel(labelOf(name));
}

void promptProcessing(benchmark::State &state) {
    const std::string name = modelNames[state.range(0)];
    const bool int8 = state.range(2) != 0;
    Model *model =
        benchModel(state, int8 ? kernels::InputPrecision::int8 : kernels::InputPrecision::floats);
    if (model == nullptr) {
        return;
    }
    const auto prompt = promptOf(512, static_cast<std::int32_t>(model->config().vocabSize));
    GenerationLimits limits;
    limits.maxTokens = 1;
    double seconds = 0;
    for (auto _ : state) {
        ChatSession session(*model);
        seconds += session.respond(prompt, greedy(), limits, {}, {}, {}).promptSeconds;
    }
    state.counters["prompt_tok_s"] = 512.0 * static_cast<double>(state.iterations()) / seconds;
    state.counters["load"] = zorva::bench::loadAverage();
    state.SetLabel(labelOf(name + (int8 ? " int8 inputs" : " float inputs")));
}

// Decode after a long prompt: the prompt's tokens/s over its passes, then 64 greedy tokens, so
// that attention over a growing cache shows against the short-prompt figures.
void contextCurve(benchmark::State &state) {
    const std::string name = modelNames[state.range(0)];
    Model *model = benchModel(state);
    if (model == nullptr) {
        return;
    }
    const auto length = static_cast<std::size_t>(state.range(2));
    const auto prompt = promptOf(length, static_cast<std::int32_t>(model->config().vocabSize));
    GenerationLimits limits;
    limits.maxTokens = 64;
    double promptSeconds = 0;
    double tokens = 0;
    double seconds = 0;
    for (auto _ : state) {
        ChatSession session(*model);
        const auto report = session.respond(prompt, greedy(), limits, {}, {}, {});
        promptSeconds += report.promptSeconds;
        tokens += static_cast<double>(report.generatedTokens);
        seconds += report.generationSeconds;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["prompt_tok_s"] = static_cast<double>(length) * iterations / promptSeconds;
    state.counters["decode_tok_s"] = tokens / seconds;
    state.counters["load"] = zorva::bench::loadAverage();
    state.SetLabel(labelOf(name + " after " + std::to_string(length)));
}

void secondTurn(benchmark::State &state) {
    const std::string name = modelNames[state.range(0)];
    Model *model = benchModel(state);
    if (model == nullptr) {
        return;
    }
    const auto prefix = promptOf(2000, static_cast<std::int32_t>(model->config().vocabSize));
    GenerationLimits limits;
    limits.maxTokens = 8;
    double cold = 0;
    double warm = 0;
    const std::int64_t weights = model->memory()->figures().activeBytes;
    std::int64_t weightsPlusCache = 0;
    resetPeakResident();
    model->memory()->resetPeak();
    for (auto _ : state) {
        ChatSession session(*model);
        std::vector<std::int32_t> answer;
        cold += *session
                     .respond(prefix, greedy(), limits, {},
                              [&](std::int32_t t) { answer.push_back(t); }, {})
                     .timeToFirstToken;
        auto next = prefix;
        next.insert(next.end(), answer.begin(), answer.end());
        const auto more = promptOf(16, 1000);
        next.insert(next.end(), more.begin(), more.end());
        warm += *session.respond(next, greedy(), limits, {}, {}, {}).timeToFirstToken;
        weightsPlusCache = model->memory()->figures().activeBytes;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["cold_ttft_s"] = cold / iterations;
    state.counters["cached_ttft_s"] = warm / iterations;
    state.counters["peak_rss_MB"] = peakResidentBytes() / 1e6;
    state.counters["weights_MB"] = static_cast<double>(weights) / 1e6;
    state.counters["weights_plus_kv_MB"] = static_cast<double>(weightsPlusCache) / 1e6;
    state.counters["runtime_peak_MB"] =
        static_cast<double>(model->memory()->figures().peakBytes) / 1e6;
    state.counters["load"] = zorva::bench::loadAverage();
    state.SetLabel(name);
}

// The read bandwidth of `threads` cores, measured as STREAM-style probes do: every thread sums
// its own slice of a buffer far past the last-level cache, all start together, a pass ends when
// the last one does, and the best pass counts (read_GB_s; one pass per iteration).
void readBandwidth(benchmark::State &state) {
    const auto threads = static_cast<std::size_t>(state.range(0));
    const std::size_t words = (std::size_t{1} << 30) / sizeof(std::uint64_t);
    std::vector<std::uint64_t> buffer(words, 1);
    std::barrier start(static_cast<std::ptrdiff_t>(threads + 1));
    std::barrier done(static_cast<std::ptrdiff_t>(threads + 1));
    std::atomic<bool> finished{false};
    std::vector<std::jthread> readers;
    for (std::size_t i = 0; i < threads; ++i) {
        readers.emplace_back([&, i] {
            const std::size_t begin = words * i / threads;
            const std::size_t end = words * (i + 1) / threads;
            for (;;) {
                start.arrive_and_wait();
                if (finished.load()) {
                    return;
                }
                std::uint64_t a = 0, b = 0, c = 0, d = 0;
                for (std::size_t w = begin; w + 4 <= end; w += 4) {
                    a += buffer[w];
                    b += buffer[w + 1];
                    c += buffer[w + 2];
                    d += buffer[w + 3];
                }
                benchmark::DoNotOptimize(a + b + c + d);
                done.arrive_and_wait();
            }
        });
    }
    double best = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        start.arrive_and_wait();
        done.arrive_and_wait();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.SetIterationTime(seconds);
        best = std::max(best, static_cast<double>(words * sizeof(std::uint64_t)) / seconds);
    }
    finished.store(true);
    start.arrive_and_wait();
    readers.clear();
    state.counters["read_GB_s"] = best / 1e9;
    state.counters["load"] = zorva::bench::loadAverage();
}

// A prompt batch's 8-bit inputs prepared for a 4-bit matrix (groups of 64) of the 1B shape's
// widths: 256 tokens of 2,048 (attention and feed-forward inputs) or 8,192 (down projection)
// on 1, 2 and 8 threads. Preparation reads only the matrix's form, not its codes.
void inputPreparation(benchmark::State &state) {
    const auto cols = static_cast<std::size_t>(state.range(0));
    ThreadPool pool(static_cast<std::size_t>(state.range(1)));
    const std::size_t tokens = 256;
    const Matrix matrix{1,       static_cast<std::int64_t>(cols), DType::bf16,
                        nullptr, QuantizationSpec{4, 64},         nullptr,
                        nullptr};
    std::vector<float> x(tokens * cols);
    std::uint32_t seed = 7;
    for (auto &value : x) {
        seed = seed * 1664525u + 1013904223u;
        value = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    kernels::PreparedInput input;
    for (auto _ : state) {
        kernels::prepareInput(matrix, x.data(), tokens, input, kernels::InputPrecision::int8, pool);
        benchmark::DoNotOptimize(input.activations.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tokens * cols));
}

// `count` values in [-1, 1) from a 32-bit LCG, `seed` running on.
std::vector<float> lcgValues(std::size_t count, std::uint32_t &seed) {
    std::vector<float> values(count);
    for (auto &value : values) {
        seed = seed * 1664525u + 1013904223u;
        value = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    return values;
}

// One thread's quantised product over 8-bit inputs (groups of 64, bf16 scales), for one token
// (decode) and batches of 64 and 256 (prompt), on a 2,048 × 2,048 matrix and on the 0.5B
// shape's feed-forward (4,864 × 896): multiply-adds per second of CPU time.
void quantProduct(benchmark::State &state) {
    const auto bits = static_cast<int>(state.range(0));
    const auto tokens = static_cast<std::size_t>(state.range(1));
    const std::int64_t rows = state.range(2);
    const std::int64_t cols = state.range(3);
    std::uint32_t seed = 11;
    const auto weights = lcgValues(static_cast<std::size_t>(rows * cols), seed);
    const QuantizationSpec spec{bits, 64};
    const QuantizedData data = quantize(weights, rows, cols, spec, DType::bf16);
    const Matrix matrix{
        rows, cols, DType::bf16, data.codes.data(), spec, data.scales.data(), data.biases.data()};
    const auto x = lcgValues(tokens * static_cast<std::size_t>(cols), seed);
    kernels::PreparedInput input;
    kernels::prepareInput(matrix, x.data(), tokens, input, kernels::InputPrecision::int8);
    std::vector<float> y(tokens * static_cast<std::size_t>(rows));
    for (auto _ : state) {
        kernels::matmulRows(matrix, input, 0, static_cast<std::size_t>(rows), y.data(),
                            static_cast<std::size_t>(rows));
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["GMAC_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) *
                               static_cast<double>(rows * cols) * static_cast<double>(tokens) / 1e9,
                           benchmark::Counter::kIsRate);
}

// One thread's product of a batch of float inputs over dense bf16 weights in packed panels (the
// vision encoders' and dense prompts' path), as the vision tower of SmolVLM has them: 1,024
// tokens through 768 × 768 and 3,072 × 768. GFLOP per second of CPU time.
void packedProduct(benchmark::State &state) {
    const auto tokens = static_cast<std::size_t>(state.range(0));
    const std::int64_t rows = state.range(1);
    const std::int64_t cols = state.range(2);
    std::uint32_t seed = 17;
    const StoredMatrix stored(lcgValues(static_cast<std::size_t>(rows * cols), seed), rows, cols,
                              DType::bf16, std::nullopt);
    const Matrix &matrix = stored.matrix;
    const auto x = lcgValues(tokens * static_cast<std::size_t>(cols), seed);
    std::vector<float> y(tokens * static_cast<std::size_t>(rows));
    for (auto _ : state) {
        kernels::packedMatmulRows(matrix, x.data(), tokens, 0, static_cast<std::size_t>(rows),
                                  y.data(), static_cast<std::size_t>(rows));
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["GFLOP_s"] =
        benchmark::Counter(2.0 * static_cast<double>(state.iterations()) *
                               static_cast<double>(rows * cols) * static_cast<double>(tokens) / 1e9,
                           benchmark::Counter::kIsRate);
    state.counters["load"] = zorva::bench::loadAverage();
}

void modelArguments(benchmark::internal::Benchmark *benchmark) {
    for (const int threads : {2, 8}) {
        for (int model = 0; model < 4; ++model) {
            benchmark->Args({model, threads});
        }
    }
    benchmark->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
}

// Prompts with 8-bit inputs (1) and, to compare, float inputs (0).
void promptArguments(benchmark::internal::Benchmark *benchmark) {
    for (const int threads : {2, 8}) {
        for (int model = 0; model < 4; ++model) {
            for (const int int8 : {1, 0}) {
                benchmark->Args({model, threads, int8});
            }
        }
    }
    benchmark->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
}

} // namespace

BENCHMARK(readBandwidth)->Arg(2)->Arg(8)->Iterations(10)->UseManualTime();
BENCHMARK(inputPreparation)
    ->ArgsProduct({{2048, 8192}, {1, 2, 8}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(quantProduct)
    ->ArgsProduct({{4, 8}, {1, 64, 256}, {2048}, {2048}})
    ->ArgsProduct({{4, 8}, {1, 256}, {4864}, {896}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(packedProduct)
    ->Args({1024, 768, 768})
    ->Args({1024, 3072, 768})
    ->Args({256, 2048, 2048})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(decode)->Apply(modelArguments);
BENCHMARK(promptProcessing)->Apply(promptArguments);
BENCHMARK(secondTurn)->Apply(modelArguments);
BENCHMARK(contextCurve)
    ->ArgsProduct({{0, 1, 2, 3}, {2, 8}, {32, 512, 2000, 4000}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
