#include "ZorvaCore/CodeDiff/CodeDiff.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string numberedLines(int count, const char *suffix) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += "    let value" + std::to_string(i) + " = compute(" + std::to_string(i) + ")" +
                suffix + "\n";
    }
    return text;
}

// The largest full comparison: 2000 lines per side, none matching, so the whole table is built.
void diffWorstCase(benchmark::State &state) {
    const std::string oldText = numberedLines(2000, "");
    const std::string newText = numberedLines(2000, " // changed");
    for (auto _ : state) {
        auto lines = zorva::core::CodeDiff::lines(oldText, newText);
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(diffWorstCase)->Unit(benchmark::kMillisecond);

// The usual case: a few edited lines in a long block.
void diffFewEdits(benchmark::State &state) {
    const std::string oldText = numberedLines(2000, "");
    std::string newText = oldText;
    newText.replace(newText.find("value1000 "), 10, "renamed1000 ");
    for (auto _ : state) {
        auto lines = zorva::core::CodeDiff::lines(oldText, newText);
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(diffFewEdits)->Unit(benchmark::kMillisecond);

} // namespace
