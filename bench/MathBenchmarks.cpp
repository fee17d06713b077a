// The formula typesetter: time per formula over the test corpus at the default block size
// (uncached), a cache hit, and the cache's memory with 600 formulas in it.
#include "ZorvaDesign/Tokens/ZorvaStyle.hpp"
#include "ZorvaUI/Markdown/Math/MathRenderer.hpp"

#include <QApplication>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

using zorva::ui::MathRenderer;

struct Formula {
    std::string tex;
    bool display;
};

// The file is read once, on the first call, and later calls return the same vector. Empty lines
// and lines starting with # are skipped; other lines need at least two characters, because
// substr(2) throws on a shorter one.
const std::vector<Formula> &corpus() {
    static const std::vector<Formula> formulas = [] {
        std::vector<Formula> out;
        std::ifstream in(ZORVA_MATH_CORPUS);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') {
                continue;
            }
            // The first character selects the mode and the second is dropped unread: "D x^2"
            // becomes the display formula "x^2", and a first letter other than D gives an inline
            // one.
            out.push_back({line.substr(2), line[0] == 'D'});
        }
        return out;
    }();
    return formulas;
}

constexpr double blockSize = 19.55;

// Sorts its own copy, so the caller's samples keep their order. The index is rounded down without
// interpolation: for five values, 0.5 picks index 2 and 0.99 picks index 3 (3.96 cut off). Needs
// at least one value.
double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

double threadMicros() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Wall time per formula, and the thread's CPU time (which a loaded machine's preemption does
// not inflate).
void BM_TypesetCorpus(benchmark::State &state) {
    std::vector<double> wall;
    std::vector<double> cpu;
    for (auto _ : state) {
        // Without this, passes after the first could be answered from the cache instead of
        // typesetting.
        MathRenderer::clearCache();
        for (const Formula &formula : corpus()) {
            const auto start = std::chrono::steady_clock::now();
            // The processor clock is read inside the wall interval, so the wall time also holds
            // the cost of both reads and of storing the sample.
            const double cpuStart = threadMicros();
            benchmark::DoNotOptimize(MathRenderer::render(formula.tex, blockSize, formula.display));
            cpu.push_back(threadMicros() - cpuStart);
            wall.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                    .count());
        }
    }
    // The corpus size, not the sample count: the percentiles below pool the samples of all
    // iterations.
    state.counters["formulas"] = static_cast<double>(corpus().size());
    state.counters["median_us"] = percentile(wall, 0.5);
    state.counters["p99_us"] = percentile(wall, 0.99);
    state.counters["cpu_median_us"] = percentile(cpu, 0.5);
    state.counters["cpu_p99_us"] = percentile(cpu, 0.99);
}
BENCHMARK(BM_TypesetCorpus)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_CacheHit(benchmark::State &state) {
    const std::string tex = "\\int_0^\\infty e^{-x^2}\\,dx = \\frac{\\sqrt{\\pi}}{2}";
    // Fills the cache before timing starts, so the first timed call is a hit too.
    benchmark::DoNotOptimize(MathRenderer::render(tex, blockSize, true));
    for (auto _ : state) {
        benchmark::DoNotOptimize(MathRenderer::render(tex, blockSize, true));
    }
}
BENCHMARK(BM_CacheHit);

double residentMB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    // The fields count pages, hence the page size below: 25,600 pages of 4,096 bytes give 100. If
    // the file can't be read, the result is 0.
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// 600 distinct entries: the corpus at several sizes (the transcript's base sizes).
void BM_CacheMemory600(benchmark::State &state) {
    for (auto _ : state) {
        MathRenderer::clearCache();
        const double before = residentMB();
        std::size_t stored = 0;
        // Each pass over the corpus raises the size by one to get new entries. With 250 formulas
        // and a limit of 600, the third pass stops after 100, at size 21.55.
        for (int step = 0; stored < MathRenderer::cacheCountLimit; ++step) {
            for (const Formula &formula : corpus()) {
                if (stored == MathRenderer::cacheCountLimit) {
                    break;
                }
                (void)MathRenderer::render(formula.tex, blockSize + step, formula.display);
                ++stored;
            }
        }
        const auto statistics = MathRenderer::statistics();
        state.counters["entries"] = static_cast<double>(statistics.entries);
        state.counters["cache_MB"] = static_cast<double>(statistics.bytes) / 1048576.0;
        state.counters["rss_growth_MB"] = residentMB() - before;
    }
}
BENCHMARK(BM_CacheMemory600)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt chooses its platform in this constructor, so the variable must be set before it.
    QApplication app(argc, argv);
    zorva::design::applyZorvaStyle();
    zorva::design::settleLayoutsBeforePaint();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
