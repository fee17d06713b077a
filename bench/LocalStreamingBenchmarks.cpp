// The per-chunk cost of the on-device answer filters over long answers: the first thousand
// chunks against the last thousand (the argument is how many chunks went before).
#include "ZorvaLocal/MLXRuntime/StopFilter.hpp"
#include "ZorvaLocal/ReasoningParser/ReasoningParser.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using zorva::local::ReasoningParser;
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

} // namespace
