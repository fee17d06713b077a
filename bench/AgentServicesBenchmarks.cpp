// The agents' services on the application model booted over a store file, offscreen.
//
// Shared files: 20 files shared with a run and a PDF just under the 20 MiB limit read at the
// read_file tool's budget on an engine thread, while the main window, showing the Agents tab,
// repaints every 16 ms. The GUI thread's frame time is its busy time from one frame's start to
// the next's (the frame's paint and every other step in between); beside it the paint alone,
// the gaps between frames, the longest step, and the read and share times.
//
// Profiles: AgentsController::load() over 300 stored profiles with their extras and both
// starter flags set, from the call to the profiles assigned: wall time, and each step the GUI
// thread handled meanwhile.
//
// Every figure carries the machine's load average: other builds share it.
#include "GuiWaits.hpp"
#include "MachineLoad.hpp"
#include "NoNetwork.hpp"
#include "OfflineBoot.hpp"
#include "OuterSteps.hpp"
#include "ScratchFolder.hpp"
#include "TimedApplication.hpp"
#include "ZorvaAgents/Tools/DocumentTools.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Agents/AgentFileAccess.hpp"
#include "ZorvaUI/Agents/AgentFileReader.hpp"
#include "ZorvaUI/Agents/AgentProfileExtras.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Bootstrap/Bootstrap.hpp"
#include "ZorvaUI/App/Bootstrap/BootstrapSeams.hpp"
#include "ZorvaUI/App/LaunchOptions.hpp"
#include "ZorvaUI/Shell/MainView.hpp"
#include "ZorvaUI/Tests/AttachmentSamples.hpp"

#include <QEventLoop>
#include <QMainWindow>
#include <QPromise>
#include <QTimer>
#include <QToolBar>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zorva;
using bench::Steps;
using bench::TimedApplication;
using Clock = std::chrono::steady_clock;

constexpr int profileCount = 300;

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// One profile as a user might have made it: long instructions, several tools and hosts.
agents::AgentProfile profile(int index) {
    std::string instructions = "You are agent " + std::to_string(index) + ".";
    while (instructions.size() < 600) {
        instructions += " Keep answers short, cite what you read, and ask before saving.";
    }
    agents::AgentProfile made(core::UUID::random().uuidString(),
                              "Agent " + std::to_string(1000 + index), instructions,
                              core::ModelRef(core::ProviderKind::openAI, "gpt-bench"),
                              {"calculator", "datetime", "read_file", "write_file", "web_fetch"});
    made.preApprovedWebHosts = {"example.com", "docs.example.org", "news.example.net"};
    made.planningEnabled = index % 2 == 0;
    return made;
}

// A data folder of a store with the profiles, their extras and both starter flags.
void writeProfiles(const fs::path &support) {
    const fs::path data = support / "TEVK Zorva" / "Data";
    fs::create_directories(data);
    const auto store = persistence::ZorvaStore::open(
        data / "zorva.sqlite", std::nullopt, persistence::ZorvaStore::Options(26'214'400, 500));
    for (int i = 0; i < profileCount; ++i) {
        const agents::AgentProfile made = profile(i);
        persistence::saveAgentProfile(*store, ui::storedProfileRecord(made, core::now()),
                                      core::now());
        ui::AgentProfileExtras extras = ui::AgentProfileExtras::of(made);
        extras.maxTotalTokens = 200'000;
        extras.wallClockLimit = 900;
        persistence::setSetting(*store, ui::AgentProfileExtras::key(made.id), extras);
    }
    persistence::setSetting(*store, ui::AgentsController::startersSeededKey, true);
    persistence::setSetting(*store, ui::AgentsController::researcherSeededKey, true);
}

struct Setup {
    bench::ScratchFolder scratch{"zorva-bench-agentservices", bench::scratchBase()};
    std::shared_ptr<ui::AppModel> model;

    Setup() {
        const fs::path support = scratch.path() / "data";
        ::setenv("XDG_DATA_HOME", support.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);
        writeProfiles(support);
        model = bench::bootedOffline();
        model->setOnboardingDone(true);
        // The boot's follow-up work (installed models, catalogue) ends before anything is timed.
        bench::runUntil([] { return false; }, std::chrono::seconds(3));
    }
};

std::unique_ptr<Setup> made;

Setup &setup() {
    if (!made) {
        made = std::make_unique<Setup>();
    }
    return *made;
}

// `call` on a thread of its own, as the engine calls the file service; the future finishes when
// it returns.
template <class F>
QFuture<double> timedOnEngineThread(F call, std::optional<std::jthread> &thread) {
    auto promise = std::make_shared<QPromise<double>>();
    promise->start();
    QFuture<double> future = promise->future();
    thread.emplace([promise, call = std::move(call)] {
        const Clock::time_point begun = Clock::now();
        try {
            call();
        } catch (...) {
            promise->setException(std::current_exception());
            promise->finish();
            return;
        }
        promise->addResult(milliseconds(Clock::now() - begun));
        promise->finish();
    });
    return future;
}

// 20 files shared (19 small text files and the PDF), then the PDF read at the tool's budget on
// an engine thread, while the main window on the Agents tab repaints whole every 16 ms.
void BM_ShareAndReadWhileRepainting(benchmark::State &state) {
    Setup &s = setup();
    const bench::ScratchFolder files("zorva-bench-shared", bench::scratchBase());
    std::vector<fs::path> paths;
    for (int i = 0; i < 19; ++i) {
        const fs::path path = files.path() / ("notes-" + std::to_string(i) + ".md");
        std::ofstream(path) << "# Notes " << i << "\n" << std::string(4'000, 'n') << "\n";
        paths.push_back(path);
    }
    const fs::path pdf = files.path() / "manual.pdf";
    int pages = 6'400;
    do {
        ui::testing::writeLongPDF(pdf, ui::testing::markedPages(pages, 3'000));
        pages -= 100;
    } while (static_cast<std::int64_t>(fs::file_size(pdf)) > ui::AgentFileReader::maxPDFBytes);
    paths.push_back(pdf);

    s.model->setTab(ui::AppTab::agents);
    QMainWindow window;
    auto *toolbar = new QToolBar(&window);
    window.addToolBar(toolbar);
    window.setCentralWidget(new ui::MainView(*s.model, *toolbar, &window));
    window.resize(1180, 780);
    window.show();
    bench::runUntil([] { return false; }, std::chrono::milliseconds(500));

    ui::AgentFileAccess &access = ui::AgentsController::shared(*s.model).files();
    const std::shared_ptr<const agents::FileAccessing> service = access.service();
    Steps steps;
    std::vector<double> frames;
    std::vector<double> paints;
    std::vector<double> gaps;
    std::vector<double> reads;
    std::vector<double> shares;
    double longest = 0;
    std::string longestEvent;
    std::size_t readBytes = 0;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        access.releaseAll();
        QTimer ticks;
        ticks.setTimerType(Qt::PreciseTimer);
        ticks.setInterval(16);
        std::optional<Clock::time_point> lastStart;
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            const Clock::time_point begun = Clock::now();
            const double busy = steps.mark();
            if (lastStart) {
                frames.push_back(busy);
                gaps.push_back(milliseconds(begun - *lastStart));
            }
            lastStart = begun;
            window.repaint();
            paints.push_back(milliseconds(Clock::now() - begun));
        });
        TimedApplication::longestEventNs = 0;
        ticks.start();
        // A first frame, so that every share and read step falls within a measured one.
        bench::runUntil([&] { return lastStart.has_value(); }, std::chrono::seconds(5));

        const Clock::time_point shareBegun = Clock::now();
        const std::vector<std::string> refused = bench::awaited(access.grant(paths));
        shares.push_back(milliseconds(Clock::now() - shareBegun));
        if (!refused.empty() || access.state().granted.size() != paths.size()) {
            state.SkipWithError("not every file was shared");
            return;
        }
        const std::string pdfID = access.state().granted.back().id;
        std::optional<std::jthread> engine;
        const double read = bench::awaited(timedOnEngineThread(
            [&] {
                readBytes =
                    service->readText(pdfID, agents::ReadFileTool::maxBytes, std::stop_token())
                        .text.size();
            },
            engine));
        reads.push_back(read);
        // The frame after the read has ended counts it.
        const std::size_t framesBefore = frames.size();
        bench::runUntil([&] { return frames.size() > framesBefore; }, std::chrono::seconds(5));
        ticks.stop();
        if (static_cast<double>(TimedApplication::longestEventNs) / 1e6 > longest) {
            longest = static_cast<double>(TimedApplication::longestEventNs) / 1e6;
            longestEvent = std::string(TimedApplication::longestEventClass) + "/" +
                           std::to_string(TimedApplication::longestEventType);
        }
    }
    access.releaseAll();
    state.SetLabel("longest: " + longestEvent);
    state.counters["frameP50ms"] = percentile(frames, 0.5);
    state.counters["frameP99ms"] = percentile(frames, 0.99);
    state.counters["frameMaxms"] = percentile(frames, 1);
    state.counters["paintP50ms"] = percentile(paints, 0.5);
    state.counters["paintP99ms"] = percentile(paints, 0.99);
    state.counters["frameGapP50ms"] = percentile(gaps, 0.5);
    state.counters["frameGapP99ms"] = percentile(gaps, 0.99);
    state.counters["longestGuiStepMs"] = longest;
    state.counters["frames"] = static_cast<double>(frames.size());
    state.counters["readP50ms"] = percentile(reads, 0.5);
    state.counters["readMaxms"] = percentile(reads, 1);
    state.counters["shareP50ms"] = percentile(shares, 0.5);
    state.counters["pdfMiB"] = static_cast<double>(fs::file_size(pdf)) / (1 << 20);
    state.counters["readKB"] = static_cast<double>(readBytes) / 1e3;
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_ShareAndReadWhileRepainting)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(30);

// A first load of the controller over the stored profiles, from the call to the profiles
// assigned; each iteration on a new controller of the same model. The call itself is one step
// of the GUI thread, as it is when a view asks for it.
void BM_LoadProfiles(benchmark::State &state) {
    Setup &s = setup();
    Steps steps;
    std::vector<double> walls;
    std::vector<double> calls;
    std::size_t loaded = 0;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        s.model->agentsHolder().reset();
        ui::AgentsController &controller = ui::AgentsController::shared(*s.model);
        std::optional<Clock::time_point> assigned;
        QEventLoop loop;
        const QMetaObject::Connection watch = QObject::connect(
            &controller, &ui::AgentsController::changed,
            [&](ui::AgentsController::Changes changes) {
                if (changes.testFlag(ui::AgentsController::Change::profiles) && !assigned) {
                    assigned = Clock::now();
                    loop.quit();
                }
            });
        QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
        steps.count(true);
        const Clock::time_point begun = Clock::now();
        QFuture<void> done = controller.load();
        calls.push_back(milliseconds(Clock::now() - begun));
        if (!assigned) {
            loop.exec();
        }
        // The step that assigned the profiles has ended: it counts.
        steps.count(false);
        if (!assigned) {
            state.SkipWithError("the profiles were not assigned");
            return;
        }
        walls.push_back(milliseconds(*assigned - begun));
        state.SetIterationTime(walls.back() / 1e3);
        bench::awaited(done);
        QObject::disconnect(watch);
        loaded = controller.state().profiles.size();
        if (controller.state().loadError) {
            state.SkipWithError(controller.state().loadError->c_str());
            return;
        }
    }
    std::vector<double> all = steps.milliseconds();
    all.insert(all.end(), calls.begin(), calls.end());
    state.counters["wallP50ms"] = percentile(walls, 0.5);
    state.counters["wallP99ms"] = percentile(walls, 0.99);
    state.counters["stepP50ms"] = percentile(all, 0.5);
    state.counters["stepP99ms"] = percentile(all, 0.99);
    state.counters["stepMaxms"] = percentile(all, 1);
    state.counters["loadCallP50ms"] = percentile(calls, 0.5);
    state.counters["steps"] = static_cast<double>(all.size());
    state.counters["profiles"] = static_cast<double>(loaded);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_LoadProfiles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);

} // namespace

int main(int argc, char **argv) {
    return bench::runOnTimedApplication(argc, argv, [] { made.reset(); });
}
