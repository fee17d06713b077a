/*
 * Times two decisions made before a request: choosing a model from a library and classifying a
 * prompt. The library is generated from the index alone, so every run sees the same mix of
 * devices, prices, recencies and measurements. It is built outside the timed loop, and each mode
 * then decides on the same task over it.
 */
#include "ZorvaCore/Router/ModelRouter.hpp"
#include "ZorvaCore/Router/TaskClassifier.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace zorva::core;

// A library of `count` models: every fourth on the device, some measured, some priced.
std::vector<RouteCandidate> library(std::size_t count) {
    std::vector<RouteCandidate> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const bool onDevice = i % 4 == 0;
        // Appended rather than concatenated: GCC 12 warns falsely on `"literal" + string` at -O3.
        std::string name = "Model ";
        // 7919 is prime and divides neither 20 nor 500, so each number below `count` occurs once
        // but out of order: with 20 models, i = 1 gives 19 and i = 2 gives 18.
        name += std::to_string((i * 7919) % count);
        std::string modelID = "m";
        modelID += std::to_string(i);
        std::optional<Pricing> pricing;
        // Half of the models get a price: 1, 2, 5, 7, 10 and 11 of the first twelve. Some figures
        // are zero, such as the first one at i = 11.
        if (!onDevice && i % 3 != 0) {
            pricing = Pricing{static_cast<double>(i % 11),
                              static_cast<double>(i % 13),
                              std::nullopt,
                              std::nullopt,
                              "2025-01-01",
                              std::nullopt};
        }
        RouteCandidate candidate{
            .info = ModelInfo{ModelRef(onDevice ? ProviderKind::mlx : ProviderKind::openRouter,
                                       modelID),
                              name,
                              {},
                              128000,
                              {},
                              {Capability::text, Capability::tools},
                              MetadataSource::unknown(),
                              pricing,
                              {},
                              {},
                              {}},
            .isFavorite = i % 17 == 0,
        };
        // Only 0, 5, 10 and 15 come up here, so a large library has many ties in recency.
        if (i % 5 == 0) {
            candidate.recency = static_cast<std::int64_t>(i % 20);
        }
        if (i % 2 == 0) {
            candidate.observed = ObservedPerformance(5, 0.4, static_cast<double>(i % 50));
        }
        out.push_back(std::move(candidate));
    }
    return out;
}

void decide(benchmark::State &state, RoutingMode mode) {
    const auto candidates = library(static_cast<std::size_t>(state.range(0)));
    const TaskRequirements task(TaskKind::coding, TaskRequirements::NeedsVision::no,
                                TaskRequirements::NeedsTools::no, 4000, 1024);
    for (auto _ : state) {
        auto decision = ModelRouter::decide(mode, task, candidates, {});
        benchmark::DoNotOptimize(decision);
    }
}
// Two sizes show how the cost grows with the library; the other modes run at the larger one only.
BENCHMARK_CAPTURE(decide, balanced, RoutingMode::balanced)->Arg(20)->Arg(500);
BENCHMARK_CAPTURE(decide, costOptimized, RoutingMode::costOptimized)->Arg(500);
BENCHMARK_CAPTURE(decide, performanceOptimized, RoutingMode::performanceOptimized)->Arg(500);

void classify(benchmark::State &state) {
    // The request stands once at the start, and 30 copies of the filler bring the text to 2012
    // bytes.
    std::string text = "Please summarize the following notes and list the key points. ";
    while (text.size() < 2000) {
        text += "The meeting covered the roadmap, the budget and the hiring plan. ";
    }
    for (auto _ : state) {
        auto kind = TaskClassifier::classify(text, TaskClassifier::HasImages::no,
                                             TaskClassifier::HasTools::no);
        benchmark::DoNotOptimize(kind);
    }
}
BENCHMARK(classify);

} // namespace
