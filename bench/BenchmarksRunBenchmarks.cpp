// What the benchmarks page costs a run, offscreen: the runtime benchmark's 0.5B model (4-bit,
// written by bench/make-local-models, folder in ZORVA_LOCAL_MODELS) installed in a scratch data
// folder, the application model booted over it and the benchmarks page shown. Runs of the
// general set through the page's controller (progress watcher, page updates, saved records)
// interleave with direct LocalBenchmark::run calls on the same engine, the order alternating;
// the figure is the median ratio of their warm decode tokens per second, with the machine's
// load average beside it.
#include "ConversationCorpus.hpp"
#include "GuiWaits.hpp"
#include "InstalledModel.hpp"
#include "MachineLoad.hpp"
#include "OfflineBoot.hpp"
#include "ScratchFolder.hpp"
#include "TimedApplication.hpp"
#include "ZorvaLocal/LocalBenchmark/LocalBenchmark.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngine.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksLabView.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksPageController.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/LocalBenchmarkController.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zorva;
using namespace std::chrono_literals;
using bench::percentile;
using local::LocalBenchmark;

const std::string modelName = "qwen2-0.5b-4bit";
const std::string modelID = "bench-qwen2-0.5b";

struct RunSetup {
    bench::ScratchFolder scratch{"zorva-bench-benchmarks-run", bench::scratchBase()};
    std::shared_ptr<ui::AppModel> model;
    std::unique_ptr<ui::BenchmarksLabView> page;

    RunSetup() {
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        local::bench::installModel(modelName, modelID, "Bench Qwen2 0.5B",
                                   local::ModelStore::defaultRoot());
        model = bench::bootedOffline();
        bench::runUntil(
            [&] {
                return model->local().registry().entry(modelID) != nullptr &&
                       model->local().registry().entry(modelID)->isInstalled;
            },
            60s);
        page = std::make_unique<ui::BenchmarksLabView>(*model);
        page->resize(900, 1000);
        page->show();
        bench::runUntil([] { return false; }, 200ms);
    }
    ~RunSetup() {
        page.reset();
        bench::runUntil([] { return false; }, 100ms);
        model.reset();
    }
    RunSetup(const RunSetup &) = delete;
    RunSetup &operator=(const RunSetup &) = delete;
};

// The warm decode figure of one run through the page's controller; absent when it failed.
std::optional<double> throughPage(RunSetup &s, std::string &failure) {
    ui::LocalBenchmarkController &local = s.page->controller().local();
    local.setModelID(modelID);
    local.run(*s.model);
    if (!local.state().isRunning) {
        failure = "the page's run did not start";
        return std::nullopt;
    }
    bench::runUntil([&] { return !local.state().isRunning; }, 600s);
    if (!local.state().result) {
        failure = local.state().error ? local.state().error->message() : "no result";
        return std::nullopt;
    }
    return local.state().result->warmDecodeTokensPerSecond();
}

// The same run called directly on a worker, the GUI thread waiting.
std::optional<double> direct(RunSetup &s, std::string &failure) {
    const auto engine = s.model->local().engine();
    auto running = std::async(std::launch::async, [&] {
        return LocalBenchmark(LocalBenchmark::PromptSet::general)
            .run(modelID, *engine, std::nullopt, s.page->controller().local().state().reload);
    });
    bench::runUntil([&] { return running.wait_for(0s) == std::future_status::ready; }, 600s);
    try {
        return running.get().warmDecodeTokensPerSecond();
    } catch (const std::exception &error) {
        failure = error.what();
        return std::nullopt;
    }
}

void BM_PageRunOverDirectRun(benchmark::State &state) {
    RunSetup s;
    if (s.model->local().registry().entry(modelID) == nullptr) {
        state.SkipWithError("the model was not installed: run bench/make-local-models first");
        return;
    }
    std::vector<double> ratios;
    std::vector<double> pageRates;
    std::vector<double> directRates;
    const double loadBefore = bench::loadAverage();
    int pair = 0;
    for (auto _ : state) {
        std::string failure;
        const bool directFirst = pair++ % 2 == 1;
        std::optional<double> directRate = directFirst ? direct(s, failure) : std::nullopt;
        const std::optional<double> pageRate = throughPage(s, failure);
        if (!directFirst) {
            directRate = direct(s, failure);
        }
        if (!pageRate || !directRate) {
            state.SkipWithError(failure.empty() ? "a run gave no decode figure" : failure.c_str());
            return;
        }
        pageRates.push_back(*pageRate);
        directRates.push_back(*directRate);
        ratios.push_back(*pageRate / *directRate);
    }
    state.counters["pageOverDirectP50"] = percentile(ratios, 0.5);
    state.counters["pageOverDirectMin"] = percentile(ratios, 0);
    state.counters["pageDecodeTokS"] = percentile(pageRates, 0.5);
    state.counters["directDecodeTokS"] = percentile(directRates, 0.5);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_PageRunOverDirectRun)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(4);

} // namespace

int main(int argc, char **argv) {
    return zorva::bench::runOnTimedApplication(argc, argv);
}
