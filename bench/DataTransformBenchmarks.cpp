// data_transform at its input limit: a CSV of 10,000 rows by 40 columns just under 1 MB, read,
// sorted by two keys and grouped with three aggregates (time and peak heap).
#include "HeapCounter.hpp"
#include "ZorvaAgents/Tools/DataTransform.hpp"
#include "ZorvaAgents/Tools/DataTransformTool.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

using namespace zorva;
using bench::liveBytes;
using bench::peakBytes;
using core::JSONValue;

constexpr std::size_t rows = 10'000;
constexpr std::size_t columns = 40;

// Columns c0 (8 region letters), c1 (a digit) and 38 short numbers; 99 bytes a line.
std::string table() {
    std::string out;
    for (std::size_t c = 0; c < columns; ++c) {
        out += (c ? ",c" : "c") + std::to_string(c);
    }
    out += '\n';
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (std::size_t r = 0; r < rows; ++r) {
        out += static_cast<char>('a' + next() % 8);
        out += ',';
        out += static_cast<char>('0' + next() % 10);
        for (std::size_t c = 2; c < columns; ++c) {
            out += ',';
            // 19 two-digit cells and 19 one-digit cells per row.
            out += c % 2 == 0 ? std::to_string(10 + next() % 90) : std::to_string(next() % 10);
        }
        out += '\n';
    }
    return out;
}

JSONValue sortByTwoKeys() {
    return JSONValue::object({{"op", "sort"}, {"by", JSONValue::array({"c0", "c1"})}});
}

void run(benchmark::State &state, const JSONValue &arguments) {
    const agents::DataTransformTool tool;
    double peak = 0;
    std::size_t outputBytes = 0;
    for (auto _ : state) {
        const std::size_t before = liveBytes.load();
        peakBytes.store(before);
        auto output = tool.run(arguments, {}, {});
        peak = static_cast<double>(peakBytes.load() - before);
        outputBytes = output.text.size();
        benchmark::DoNotOptimize(output);
    }
    const auto *input = arguments["input"]->stringValue();
    state.counters["inputBytes"] = static_cast<double>(input->size());
    state.counters["outputBytes"] = static_cast<double>(outputBytes);
    state.counters["peakHeapMiB"] = peak / (1024.0 * 1024.0);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(input->size()));
}

// Read, sort by two keys, group by one with three aggregates, write the groups.
void BM_DataTransformSortGroup(benchmark::State &state) {
    const auto aggregates =
        JSONValue::array({JSONValue::object({{"function", "sum"}, {"column", "c2"}}),
                          JSONValue::object({{"function", "mean"}, {"column", "c3"}}),
                          JSONValue::object({{"function", "max"}, {"column", "c4"}})});
    run(state,
        JSONValue::object(
            {{"input", table()},
             {"operations", JSONValue::array({sortByTwoKeys(),
                                              JSONValue::object({{"op", "group_by"},
                                                                 {"by", JSONValue::array({"c0"})},
                                                                 {"aggregates", aggregates}})})}}));
}
BENCHMARK(BM_DataTransformSortGroup)->Unit(benchmark::kMillisecond);

// Read, sort by two keys and write the whole table back.
void BM_DataTransformSortRender(benchmark::State &state) {
    const auto format = state.range(0) == 0 ? "csv" : "json";
    run(state, JSONValue::object({{"input", table()},
                                  {"output_format", format},
                                  {"operations", JSONValue::array({sortByTwoKeys()})}}));
    state.SetLabel(format);
}
BENCHMARK(BM_DataTransformSortRender)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
