// The benchmarks page over 5,000 stored records (half measured here, a quarter on another
// machine, a quarter cloud probes), offscreen, on the application model booted over a scratch
// data folder with a loopback endpoint. Every figure carries the machine's load average: other
// builds share it.
//
// The page opened over them: from its show to the end of the first paint over every record.
// A commit of one more record to the end of the frame that painted the page again (the read,
// the partition, the notes, the chart and the cards); the page scrolled by wheel steps, each
// frame painting the whole page; and the click on "Measure latency" to the end of the frame
// that painted the probe's "Measuring…" result.
#include "ConversationCorpus.hpp"
#include "FrameWatch.hpp"
#include "GuiWaits.hpp"
#include "LocalHTTPServer.hpp"
#include "MachineLoad.hpp"
#include "ScratchFolder.hpp"
#include "ServedModelStream.hpp"
#include "TimedApplication.hpp"
#include "ZorvaCore/Credentials/EndpointProfile.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"
#include "ZorvaPersistence/Benchmarks/BenchmarkStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Bootstrap/Bootstrap.hpp"
#include "ZorvaUI/App/Bootstrap/BootstrapSeams.hpp"
#include "ZorvaUI/App/LaunchOptions.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarkNotes.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksLabView.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksPageController.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunController.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/ModelLibrary/CachedModels.hpp"

#include <QAbstractButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zorva;
using namespace std::chrono_literals;
using bench::Clock;
using bench::FrameWatch;
using bench::milliseconds;
using bench::percentile;
using bench::TimedApplication;

// ZORVA_BENCH_BENCHMARK_RECORDS sets another count, for a look at how the figures grow.
const int recordCount = std::getenv("ZORVA_BENCH_BENCHMARK_RECORDS") != nullptr
                            ? std::atoi(std::getenv("ZORVA_BENCH_BENCHMARK_RECORDS"))
                            : 5'000;

const core::ModelRef served(core::ProviderKind::custom, "served-model", "ep-bench");

// Answers every completion after 150 ms, so a probe stays in its running phase for a while.
class QuickServer {
public:
    QuickServer() {
        m_server.routes().Post("/v1/chat/completions",
                               [](const httplib::Request &, httplib::Response &response) {
                                   std::this_thread::sleep_for(150ms);
                                   response.set_content(bench::deltaEvent("OK") +
                                                            std::string(bench::closingEvents),
                                                        "text/event-stream");
                               });
        m_server.start();
    }
    [[nodiscard]] std::string baseURL() const { return m_server.url("/v1"); }

private:
    testsupport::LocalHTTPServer m_server;
};

// The record `index` of the seeded history: newest first by index.
persistence::BenchmarkRecord seeded(int index, const std::string &here, core::Date newest) {
    const core::Date createdAt = newest - std::chrono::minutes(index);
    const bool cold = index % 2 == 1;
    const std::string id = fmt::format("bench-{:05}", index);
    switch (index % 4) {
    case 0:
    case 1: {
        ui::BenchmarkNotes notes;
        notes.summary = fmt::format("{:.1f} tokens per second", 20.0 + index % 17);
        notes.promptSet = "general";
        notes.warmSamples = cold ? std::nullopt : std::optional<std::int64_t>(7);
        notes.promptID = cold ? std::optional<std::string>("greeting") : std::nullopt;
        notes.loadTime = 1.25;
        notes.prefillTokensPerSecond = 410.0;
        notes.totalTime = 12.5;
        notes.tokensGenerated = 160;
        notes.contextLength = 32'768;
        notes.thermalBefore = "nominal";
        notes.thermalAfter = "fair";
        notes.weightsMemoryBytes = 350'000'000;
        notes.architecture = "qwen2";
        notes.quantization = "4-bit";
        notes.measuredOn = here;
        notes.platform = "linux";
        return {id,
                core::ModelRef(core::ProviderKind::mlx, fmt::format("bench-model-{}", index % 8)),
                here,
                "Linux 6.8",
                std::string(40, 'a'),
                cold,
                0.2 + 0.01 * (index % 13),
                20.0 + index % 17,
                48,
                160,
                400'000'000 + index,
                "nominal",
                createdAt,
                notes.encoded()};
    }
    case 2:
        return {id,
                core::ModelRef(core::ProviderKind::mlx, "bench-model-1"),
                "Mac15,3",
                "macOS 15.1",
                std::string(40, 'b'),
                false,
                0.15,
                55.0 + index % 11,
                48,
                160,
                420'000'000,
                "nominal",
                createdAt,
                "Measured elsewhere."};
    default:
        return {id,     core::ModelRef(core::ProviderKind::openAI, "gpt-4o-mini"),
                here,   "Linux 6.8",
                {},     false,
                0.42,   40.0 + index % 9,
                12,     2,
                {},     "nominal",
                createdAt, "First token in 0.42 s, 40.0 tokens per second."};
    }
}

// The application model booted over a data folder with a loopback endpoint and 5,000 records,
// and the benchmarks page shown on them.
struct PageSetup {
    bench::ScratchFolder scratch{"zorva-bench-benchmarks-page", bench::scratchBase()};
    QuickServer server;
    std::shared_ptr<ui::AppModel> model;
    std::unique_ptr<ui::BenchmarksLabView> page;
    int next = recordCount;
    // From showing the page to the end of the first paint over every record.
    double openMs = 0;
    double openLoad1 = 0;

    PageSetup() {
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        const auto database = ui::AppModel::databaseURL();
        std::filesystem::create_directories(database.parent_path());
        {
            const persistence::ZorvaStore store(database, std::nullopt,
                                                persistence::ZorvaStore::Options(26'214'400, 500));
            const core::EndpointProfile profile{.id = std::string(*served.endpointID),
                                                .name = "Loopback",
                                                .baseURL = server.baseURL(),
                                                .allowInsecureHTTP = true,
                                                .extraHeaders = {},
                                                .createdAt = {}};
            persistence::saveEndpoint(store, profile);
            persistence::setSetting(
                store, ui::librarySettings::endpointCache(profile.id),
                ui::CachedModels{core::now(),
                                 {core::ModelInfo{.ref = served,
                                                  .displayName = "Served",
                                                  .contextLength = 128'000,
                                                  .source = core::MetadataSource::unknown()}}});
        }
        // The real transport: the probe reaches the loopback endpoint.
        model = bench::awaited(ui::bootstrap(ui::LaunchOptions{}, ui::BootstrapSeams{}));
        const std::string here = model->local().device().modelIdentifier;
        const core::Date newest = core::now() - std::chrono::hours(1);
        for (int index = 0; index < recordCount; ++index) {
            persistence::saveBenchmark(*model->sharedStore(), seeded(index, here, newest));
        }
        page = std::make_unique<ui::BenchmarksLabView>(*model);
        page->resize(900, 1000);
        const double loadBefore = bench::loadAverage();
        const Clock::time_point opened = Clock::now();
        page->show();
        bench::runUntil([&] { return records() == static_cast<std::size_t>(recordCount); }, 900s);
        page->repaint();
        openMs = milliseconds(Clock::now() - opened);
        openLoad1 = (loadBefore + bench::loadAverage()) / 2;
        bench::runUntil([] { return false; }, 200ms);
    }
    ~PageSetup() {
        page.reset();
        bench::runUntil([] { return false; }, 100ms);
        model.reset();
    }
    PageSetup(const PageSetup &) = delete;
    PageSetup &operator=(const PageSetup &) = delete;

    [[nodiscard]] std::size_t records() const {
        const auto &state = page->controller().state();
        return state.records ? state.records->size() : 0;
    }
    [[nodiscard]] std::string newestID() const {
        const auto &state = page->controller().state();
        return state.records && !state.records->empty() ? state.records->front().record.id
                                                        : std::string();
    }
    // Waits for the reads and repaints that follow the last change.
    void settle() const {
        const std::size_t before = records();
        bench::runUntil([&] { return false; }, 100ms);
        bench::runUntil([&] { return records() == before; }, 10s);
    }
};

std::unique_ptr<PageSetup> made;

PageSetup &setup() {
    if (!made) {
        made = std::make_unique<PageSetup>();
    }
    return *made;
}

bool within(const QWidget *ancestor, const QWidget *widget) {
    return ancestor != nullptr && (ancestor == widget || ancestor->isAncestorOf(widget));
}

// One more record measured here, newest of all, committed on the GUI thread; from the end of
// its commit to the end of the frame that painted the page over the new read: the top of the
// page shows, so the frame draws the run card, the comparison and the chart with it.
void BM_CommitToRepaintedPage(benchmark::State &state) {
    PageSetup &s = setup();
    s.page->scrollArea()->verticalScrollBar()->setValue(0);
    std::string committed;
    FrameWatch watch([&](QWidget *widget) {
        return !committed.empty() && s.newestID() == committed && within(s.page.get(), widget);
    });
    const std::string here = s.model->local().device().modelIdentifier;
    std::vector<double> latencies;
    std::vector<double> cpu;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        state.PauseTiming();
        s.settle();
        auto record = seeded(s.next, here, core::now());
        record.createdAt = core::now();
        record.id = fmt::format("bench-new-{:05}", s.next++);
        committed = record.id;
        watch.arm();
        state.ResumeTiming();
        persistence::saveBenchmark(*s.model->sharedStore(), record);
        const Clock::time_point begun = Clock::now();
        const double cpuBefore = bench::threadCPUMilliseconds();
        if (!bench::runUntil([&] { return watch.frameEnd.has_value(); }, 30s)) {
            state.SkipWithError("the page was not painted again");
            break;
        }
        latencies.push_back(milliseconds(*watch.frameEnd - begun));
        cpu.push_back(watch.cpuAtFrameEnd - cpuBefore);
        state.SetIterationTime(latencies.back() / 1000);
    }
    state.counters["p50ms"] = percentile(latencies, 0.5);
    state.counters["p99ms"] = percentile(latencies, 0.99);
    state.counters["maxms"] = percentile(latencies, 1);
    state.counters["guiCpuP50ms"] = percentile(cpu, 0.5);
    state.counters["records"] = static_cast<double>(s.records());
    state.counters["openMs"] = s.openMs;
    state.counters["openLoad1"] = s.openLoad1;
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_CommitToRepaintedPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// Each frame scrolls the page by a wheel step and paints the whole page at once (backdrop,
// sections, chart, cards and scroll bar), from the top down; at most `frameLimit` frames a pass.
void BM_PageScrolling(benchmark::State &state) {
    constexpr int frameLimit = 3'000;
    PageSetup &s = setup();
    s.settle();
    QScrollArea &scroll = *s.page->scrollArea();
    QScrollBar &bar = *scroll.verticalScrollBar();
    std::vector<double> frames;
    std::vector<double> cpu;
    double longest = 0;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        bar.setValue(0);
        QCoreApplication::processEvents();
        TimedApplication::longestEventNs = 0;
        int count = 0;
        while (bar.value() < bar.maximum() && count++ < frameLimit) {
            const Clock::time_point begun = Clock::now();
            const double cpuBefore = bench::threadCPUMilliseconds();
            bar.setValue(bar.value() + QApplication::wheelScrollLines() * bar.singleStep());
            s.page->repaint();
            frames.push_back(milliseconds(Clock::now() - begun));
            cpu.push_back(bench::threadCPUMilliseconds() - cpuBefore);
            QCoreApplication::processEvents();
        }
        longest = std::max(longest, static_cast<double>(TimedApplication::longestEventNs) / 1e6);
    }
    state.counters["frameP50ms"] = percentile(frames, 0.5);
    state.counters["frameP99ms"] = percentile(frames, 0.99);
    state.counters["frameMaxms"] = percentile(frames, 1);
    state.counters["frameCpuP50ms"] = percentile(cpu, 0.5);
    state.counters["frames"] = static_cast<double>(frames.size());
    state.counters["pageHeightPx"] = static_cast<double>(bar.maximum() + bar.pageStep());
    state.counters["longestGuiEventMs"] = longest;
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_PageScrolling)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The probe of the loopback model: from the click on "Measure latency" to the end of the frame
// that painted its section in the running phase ("Measuring…" and "Stop"). Each probe runs to
// its end and its record's read settles before the next click.
void BM_ProbeClickToMeasuring(benchmark::State &state) {
    PageSetup &s = setup();
    ui::BenchmarksPageController &controller = s.page->controller();
    controller.setProbeModel(served);
    QCoreApplication::processEvents();
    auto *run = s.page->findChild<QAbstractButton *>(QStringLiteral("probe-run"));
    const auto running = [&] {
        return controller.probe() != nullptr &&
               controller.probe()->state().phase == ui::LabRunPhase::running;
    };
    FrameWatch watch([&](QWidget *widget) {
        const auto *section = s.page->findChild<QWidget *>(QStringLiteral("benchmark-probe"));
        return running() && within(section, widget);
    });
    std::vector<double> latencies;
    std::vector<double> cpu;
    int failed = 0;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        state.PauseTiming();
        bench::runUntil([&] { return !running(); }, 30s);
        s.settle();
        // The button near the top of the view, with room below for the result it shows.
        QScrollArea &scroll = *s.page->scrollArea();
        scroll.verticalScrollBar()->setValue(run->mapTo(scroll.widget(), QPoint()).y() - 200);
        QCoreApplication::processEvents();
        watch.arm();
        state.ResumeTiming();
        const Clock::time_point begun = Clock::now();
        const double cpuBefore = bench::threadCPUMilliseconds();
        QTest::mouseClick(run, Qt::LeftButton);
        if (!bench::runUntil([&] { return watch.frameEnd.has_value(); }, 30s)) {
            const auto *probe = controller.probe();
            state.SkipWithError(probe != nullptr && probe->state().error
                                    ? probe->state().error->message().c_str()
                                    : "the probe's running result was not painted");
            break;
        }
        latencies.push_back(milliseconds(*watch.frameEnd - begun));
        cpu.push_back(watch.cpuAtFrameEnd - cpuBefore);
        state.SetIterationTime(latencies.back() / 1000);
        state.PauseTiming();
        bench::runUntil([&] { return !running(); }, 30s);
        failed += controller.probe()->state().phase != ui::LabRunPhase::done ? 1 : 0;
        state.ResumeTiming();
    }
    state.counters["p50ms"] = percentile(latencies, 0.5);
    state.counters["p99ms"] = percentile(latencies, 0.99);
    state.counters["maxms"] = percentile(latencies, 1);
    state.counters["guiCpuP50ms"] = percentile(cpu, 0.5);
    state.counters["failedProbes"] = failed;
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_ProbeClickToMeasuring)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

int main(int argc, char **argv) {
    return zorva::bench::runOnTimedApplication(argc, argv, [] { made.reset(); });
}
