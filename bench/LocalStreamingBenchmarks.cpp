// The per-token work of on-device answers beside the model's pass. The answer filters over long
// answers: the first thousand chunks against the last thousand (the argument is how many chunks
// went before). The draw of the next token over a 151,936-token vocabulary: greedy, the chat's
// default sampling (temperature 0.7, top-p 0.95) and top-k 40 with it, over the flat logits of a
// model with random weights and over peaked ones, each with the machine's load and the CPU.
#include "MachineFacts.hpp"
#include "MachineLoad.hpp"
#include "ZorvaLocal/MLXRuntime/StopFilter.hpp"
#include "ZorvaLocal/ReasoningParser/ReasoningParser.hpp"
#include "ZorvaLocal/Runtime/Generation/Sampler.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using zorva::local::ReasoningParser;
using zorva::local::SamplingParameters;
using zorva::local::StopFilter;

// Word-like pieces of one to three characters, with a little non-ASCII text.
std::vector<std::string> pieces(std::size_t count) {
    static const char *const words[] = {"th",      "e ", "qu", "ick", " b", "r",  "ow", "n ",
                                        "f\u00E9", "x ", "ju", "mp",  "s.", "\n", "<",  "/"};
    std::vector<std::string> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        out.emplace_back(words[(i * 7 + i / 3) % std::size(words)]);
    }
    return out;
}

void StopFilterThousandChunks(benchmark::State &state) {
    const auto before = static_cast<std::size_t>(state.range(0));
    const auto chunks = pieces(before + 1000);
    for (auto _ : state) {
        state.PauseTiming();
        StopFilter filter({"</answer>", "\nUser:", "<|end|>"});
        for (std::size_t i = 0; i < before; ++i) {
            benchmark::DoNotOptimize(filter.consume(chunks[i]));
        }
        state.ResumeTiming();
        for (std::size_t i = before; i < chunks.size(); ++i) {
            benchmark::DoNotOptimize(filter.consume(chunks[i]));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
BENCHMARK(StopFilterThousandChunks)->Arg(0)->Arg(7000)->Unit(benchmark::kMicrosecond);

void ReasoningParserThousandChunks(benchmark::State &state) {
    const auto before = static_cast<std::size_t>(state.range(0));
    const auto chunks = pieces(before + 1000);
    for (auto _ : state) {
        state.PauseTiming();
        ReasoningParser parser({{"<think>", "</think>"}}, true);
        for (std::size_t i = 0; i < before; ++i) {
            benchmark::DoNotOptimize(parser.consume(chunks[i]));
        }
        state.ResumeTiming();
        for (std::size_t i = before; i < chunks.size(); ++i) {
            benchmark::DoNotOptimize(parser.consume(chunks[i]));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
BENCHMARK(ReasoningParserThousandChunks)->Arg(0)->Arg(19000)->Unit(benchmark::kMicrosecond);

// Logits of the vocabulary: normal with the given spread (a model with random weights gives
// nearly flat probabilities, a trained one a few likely tokens).
std::vector<float> logitsOf(float spread) {
    std::vector<float> logits(151'936);
    std::mt19937 random(5);
    std::normal_distribution<float> normal(0.0f, spread);
    for (auto &logit : logits) {
        logit = normal(random);
    }
    return logits;
}

// Args: spread of the logits (tenths), sampling (0 greedy, 1 the chat's default, 2 with top-k 40).
void SamplerDraw(benchmark::State &state) {
    const auto logits = logitsOf(static_cast<float>(state.range(0)) / 10);
    SamplingParameters parameters;
    parameters.seed = 3;
    parameters.temperature = state.range(1) == 0 ? 0.0f : 0.7f;
    parameters.topP = state.range(1) == 0 ? 1.0f : 0.95f;
    parameters.topK = state.range(1) == 2 ? 40 : 0;
    zorva::local::Sampler sampler(parameters);
    std::vector<float> scratch;
    const std::vector<std::int32_t> history(20, 7);
    for (auto _ : state) {
        scratch = logits;
        benchmark::DoNotOptimize(sampler.sample(scratch, history));
    }
    state.counters["load"] = zorva::bench::loadAverage();
    state.SetLabel(zorva::bench::cpuDescription());
}
BENCHMARK(SamplerDraw)->ArgsProduct({{10, 40}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);

} // namespace
