// The arena's pre-run estimate, which the setup form makes again on every keystroke: a 200 KB
// prompt against four contenders (cloud and on-device, none described, so each row sizes its
// window and prices its bound from the defaults).

#include "ArenaPrompt.hpp"
#include "MachineLoad.hpp"
#include "ZorvaCore/Credentials/InMemoryCredentialStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Arena/ArenaPreflight.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Shared/Runner.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zorva;

void preflightOf200KB(benchmark::State &state) {
    ui::Runner runner(2);
    auto store = std::make_shared<persistence::ZorvaStore>(
        persistence::ZorvaStore::inMemory, persistence::ZorvaStore::Options(1 << 20, 50));
    ui::ModelLibrary library(store,
                             std::make_shared<core::InMemoryCredentialStore>(
                                 std::unordered_map<std::string, std::string>{}),
                             {}, runner);
    const std::vector<core::ModelRef> competitors{
        core::ModelRef(core::ProviderKind::openAI, "bench-a"),
        core::ModelRef(core::ProviderKind::anthropic, "bench-b"),
        core::ModelRef(core::ProviderKind::google, "bench-c"),
        core::ModelRef(core::ProviderKind::mlx, "bench/local-d"),
    };
    const std::string prompt = bench::longPrompt(200 * 1024);
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            ui::ArenaPreflight::make(prompt, "Be brief.", {}, competitors, library));
    }
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(preflightOf200KB)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
