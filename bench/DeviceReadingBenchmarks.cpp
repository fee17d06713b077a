/*
 * Times reading this machine's memory, heat and pressure stall, first together and then memory and
 * heat alone, which shows what each adds to a snapshot. Two further runs take no live reading
 * inside their loops: one computes a context limit, the other records metrics into a monitor.
 */
#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"
#include "ZorvaLocal/Governors/MemoryGovernor.hpp"
#include "ZorvaLocal/Governors/MemoryPressureSource.hpp"
#include "ZorvaLocal/LocalRuntimeMonitor/LocalRuntimeMonitor.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace zorva::local;

// The live readings an engine snapshot takes: memory, heat and pressure from this machine.
void BM_SnapshotReadings(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(MemoryReading::current());
        benchmark::DoNotOptimize(currentThermalLevel());
        benchmark::DoNotOptimize(readPressureStall());
    }
}
BENCHMARK(BM_SnapshotReadings)->Unit(benchmark::kMicrosecond);

void BM_MemoryReading(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(MemoryReading::current());
    }
}
BENCHMARK(BM_MemoryReading)->Unit(benchmark::kMicrosecond);

void BM_ThermalLevel(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(currentThermalLevel());
    }
}
BENCHMARK(BM_ThermalLevel)->Unit(benchmark::kMicrosecond);

void BM_FitVerdict(benchmark::State &state) {
    const MemoryGovernor governor(DeviceFacts::Platform::linux);
    const ModelMemoryProfile profile{2'000'000'000, std::nullopt, 3'000'000'000, 32768};
    // Taken once before the loop, so only the calculation is timed, though its input still depends
    // on the memory in use at the start.
    const MemoryReading reading = MemoryReading::current();
    for (auto _ : state) {
        benchmark::DoNotOptimize(governor.recommendedMaxContext(profile, reading));
    }
}
BENCHMARK(BM_FitVerdict);

void BM_MonitorRecord(benchmark::State &state) {
    const auto monitor = std::make_shared<LocalRuntimeMonitor>(50);
    // Held for the whole loop but not read, so record is timed with one idle subscriber.
    auto updates = monitor->updates();
    const LocalGenerationMetrics metrics("m", zorva::core::now(), 1,
                                         zorva::core::StopReason::endOfTurn);
    for (auto _ : state) {
        monitor->record(metrics);
    }
}
BENCHMARK(BM_MonitorRecord);

} // namespace

// Supplies the program's main, which also runs benchmarks registered by other sources linked into
// it.
BENCHMARK_MAIN();
