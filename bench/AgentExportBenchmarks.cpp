// The audit trail's Markdown export over stored runs of 100, 200 and 300 steps of about 12 KB
// each (tool calls with a 12 KB output, among them runs of backticks the fences must outgrow,
// and model messages of 12 KB of Markdown), read with the store's own calls as the audit page
// reads them: the document's build (on the GUI thread in the page), the file's write (on a
// worker), and the peak heap above the start of each, from a counting operator new. Per step
// count, the time and the peak per megabyte of document show whether both grow linearly. Every
// figure carries the machine's load average: other builds share it.
#include "HeapCounter.hpp"
#include "MachineLoad.hpp"
#include "ScratchFolder.hpp"
#include "TimedApplication.hpp"
#include "ZorvaAgents/AgentModel/AgentProfile.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Agents/AgentAuditScreen.hpp"
#include "ZorvaUI/Agents/AgentProfileExtras.hpp"
#include "ZorvaUI/App/ExportSweeper.hpp"
#include "ZorvaUI/Shared/ExportedFile.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zorva;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t stepBytes = 12'000;
constexpr int largestRun = 300;

// A fetched page's text of about `bytes`, with lines of backticks inside.
std::string toolOutput(std::size_t bytes, int step) {
    std::string text;
    for (int line = 0; text.size() < bytes; ++line) {
        text +=
            fmt::format("Row {}: the quarterly figures follow, café and naïve included.\n", step);
        if (line % 40 == 39) {
            text += "````\nnot the end of the block\n````\n";
        }
    }
    return text;
}

// A model's message of about `bytes` of Markdown.
std::string modelMessage(std::size_t bytes, int step) {
    std::string text;
    while (text.size() < bytes) {
        text += fmt::format("## Finding {}\n\nThe notes list **three** open items; the `total()` "
                            "check gives $x_{}$.\n\n- first\n- second\n\n",
                            step, step);
    }
    return text;
}

persistence::AgentStepDraft step(int index, core::Date at) {
    const core::Date when = at + std::chrono::seconds(index);
    if (index % 2 == 0) {
        return {
            persistence::AgentStepKind::toolCall,
            std::string("web_fetch"),
            "",
            core::JSONValue::object({{"url", fmt::format("https://example.com/report/{}", index)}}),
            core::JSONValue::object({{"text", toolOutput(stepBytes, index)}, {"isError", false}}),
            std::nullopt,
            std::nullopt,
            std::nullopt,
            when,
            when + 1s};
    }
    return {persistence::AgentStepKind::modelMessage,
            std::nullopt,
            modelMessage(stepBytes, index),
            std::nullopt,
            std::nullopt,
            std::nullopt,
            std::nullopt,
            std::nullopt,
            when,
            when + 1s};
}

// A store of three finished runs of 100, 200 and 300 steps.
struct ExportSetup {
    bench::ScratchFolder scratch{"zorva-bench-agentexport", bench::scratchBase()};
    std::shared_ptr<persistence::ZorvaStore> store;
    std::map<int, std::string> runs;

    ExportSetup() {
        ::setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (scratch.path() / "cache").c_str(), 1);
        store = std::make_shared<persistence::ZorvaStore>(
            scratch.path() / "zorva.sqlite", std::nullopt,
            persistence::ZorvaStore::Options(26'214'400, 500));
        const agents::AgentProfile profile("bench-export-agent", "Bench", "Do the task.",
                                           core::ModelRef(core::ProviderKind::openAI, "gpt-bench"),
                                           {"web_fetch"});
        const core::Date start = core::now() - std::chrono::hours(24);
        const auto record = ui::storedProfileRecord(profile, start);
        persistence::saveAgentProfile(*store, record, start);
        for (const int count : {100, 200, largestRun}) {
            const auto run = persistence::startAgentRun(
                *store, record, fmt::format("Read the {} reports and sum them up.", count), start);
            for (int i = 0; i < count; ++i) {
                (void)persistence::appendAgentStep(*store, run.id, step(i, start));
            }
            persistence::setAgentRunStatus(*store, run.id, persistence::AgentRunStatus::completed,
                                           std::string("The reports agree."), std::nullopt,
                                           start + 1h);
            runs[count] = run.id;
        }
    }
    ~ExportSetup() { ui::ExportSweeper::sweep(); }
    ExportSetup(const ExportSetup &) = delete;
    ExportSetup &operator=(const ExportSetup &) = delete;
};

std::unique_ptr<ExportSetup> made;

ExportSetup &setup() {
    if (!made) {
        made = std::make_unique<ExportSetup>();
    }
    return *made;
}

double msSince(Clock::time_point begun) {
    return std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
}

// Arg: the run's steps. The run and its steps read once; each iteration builds the document and
// writes its file as "Export as Markdown" does.
void BM_AuditMarkdownExport(benchmark::State &state) {
    ExportSetup &s = setup();
    const int count = static_cast<int>(state.range(0));
    const auto run = persistence::agentRun(*s.store, s.runs.at(count));
    const auto steps = persistence::agentSteps(*s.store, s.runs.at(count));
    if (!run || steps.size() != static_cast<std::size_t>(count)) {
        state.SkipWithError("the run was not stored");
        return;
    }
    std::vector<double> builds;
    std::vector<double> writes;
    std::size_t buildPeak = 0;
    std::size_t exportPeak = 0;
    std::size_t bytes = 0;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        const std::size_t before = bench::liveBytes.load();
        bench::peakBytes = before;
        const Clock::time_point begun = Clock::now();
        const std::string document = ui::AgentAuditScreen::markdown(*run, steps);
        builds.push_back(msSince(begun));
        buildPeak = std::max(buildPeak, bench::peakBytes.load() - before);
        const Clock::time_point writing = Clock::now();
        const ui::ExportedFile file = ui::ExportedFile::write(document, "agent-run-Bench", "md");
        writes.push_back(msSince(writing));
        exportPeak = std::max(exportPeak, bench::peakBytes.load() - before);
        bytes = document.size();
        benchmark::DoNotOptimize(file);
        state.PauseTiming();
        ui::ExportSweeper::sweep();
        state.ResumeTiming();
    }
    const double documentMB = static_cast<double>(bytes) / 1e6;
    std::sort(builds.begin(), builds.end());
    std::sort(writes.begin(), writes.end());
    const double buildP50 = builds[builds.size() / 2];
    state.counters["steps"] = count;
    state.counters["documentMB"] = documentMB;
    state.counters["buildP50ms"] = buildP50;
    state.counters["buildMaxms"] = builds.back();
    state.counters["writeP50ms"] = writes[writes.size() / 2];
    state.counters["buildPeakHeapMB"] = static_cast<double>(buildPeak) / 1e6;
    state.counters["exportPeakHeapMB"] = static_cast<double>(exportPeak) / 1e6;
    // Constant across the step counts when the growth is linear.
    state.counters["buildMsPerDocMB"] = buildP50 / documentMB;
    state.counters["peakPerDocMB"] = static_cast<double>(exportPeak) / 1e6 / documentMB;
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_AuditMarkdownExport)
    ->Arg(100)
    ->Arg(200)
    ->Arg(largestRun)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

} // namespace

int main(int argc, char **argv) {
    return zorva::bench::runOnTimedApplication(argc, argv, [] { made.reset(); });
}
