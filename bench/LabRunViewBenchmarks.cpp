// A measured run's view on a Lab page, offscreen, over the application model booted on a scratch
// data folder: a 20 KB and a 50 KB Markdown answer published into a text-showing
// LabRunResultView 25 times a second, as the run controller publishes a streaming answer. Each
// refresh counts from its publication to the end of the window's next frame (the page whole:
// its starfield, its scroll bar and the view); the GUI thread's busy share of the wall time is
// the share of a core. Every figure carries the machine's load average: other builds share it.
#include "ConversationCorpus.hpp"
#include "GuiWaits.hpp"
#include "MachineLoad.hpp"
#include "NoNetwork.hpp"
#include "OfflineBoot.hpp"
#include "PaintClock.hpp"
#include "ScratchFolder.hpp"
#include "TimedApplication.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Bootstrap/BootstrapSeams.hpp"
#include "ZorvaUI/App/LaunchOptions.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunController.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunResultView.hpp"
#include "ZorvaUI/Shared/LabPage.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zorva::ui {

// Publishes a state as the controller's run would; the benchmark has no stream of its own.
struct LabRunProbe {
    static void publish(LabRunController &run, std::string text) {
        run.m_state.text = std::move(text);
        Q_EMIT run.changed(LabRunChange::text);
    }
    static void start(LabRunController &run) {
        run.m_state = LabRunState{};
        run.m_state.phase = LabRunPhase::running;
        run.m_state.model = core::ModelRef(core::ProviderKind::openAI, "bench");
        Q_EMIT run.changed(~LabRunChanges());
    }
};

} // namespace zorva::ui

namespace {

using namespace zorva;
using bench::Clock;
using bench::milliseconds;
using bench::PaintClock;
using bench::percentile;
using bench::TimedApplication;

constexpr auto refreshInterval = std::chrono::milliseconds(40);
constexpr int refreshes = 100;

// A Markdown answer of about `bytes`: headings, paragraphs, lists and code blocks in turn.
std::string answerOf(std::size_t bytes) {
    std::string text;
    for (int part = 1; text.size() < bytes; ++part) {
        text += fmt::format("## Part {}\n\nThe lighthouse keeper counted **{} waves** before the "
                            "fog lifted, and wrote each one down in the log with `care`.\n\n",
                            part, part * 7);
        text += "- the lamp was trimmed\n- the lens was polished\n- the stairs were swept\n\n";
        text += fmt::format("```cpp\nint waves = {};\nfor (int i = 0; i < waves; ++i) {{\n    "
                            "log(i);\n}}\n```\n\n",
                            part);
    }
    text.resize(bytes);
    return text;
}

struct ViewSetup {
    bench::ScratchFolder scratch{"zorva-bench-lab-run-view", bench::scratchBase()};
    std::shared_ptr<ui::AppModel> model;

    ViewSetup() {
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        model = bench::bootedOffline();
    }
    ~ViewSetup() { model.reset(); }
    ViewSetup(const ViewSetup &) = delete;
    ViewSetup &operator=(const ViewSetup &) = delete;
};

std::unique_ptr<ViewSetup> made;

ViewSetup &setup() {
    if (!made) {
        made = std::make_unique<ViewSetup>();
    }
    return *made;
}

// Arg: the answer's bytes.
void BM_StreamIntoTheView(benchmark::State &state) {
    ViewSetup &s = setup();
    const std::string answer = answerOf(static_cast<std::size_t>(state.range(0)));
    const double loadBefore = bench::loadAverage();
    std::vector<double> frames;
    double busyShare = 0;
    for (auto _ : state) {
        ui::LabRunController run(*s.model);
        ui::LabPage page(QStringLiteral("Prompt studio"));
        page.resize(900, 700);
        auto *view = new ui::LabRunResultView(*s.model, run, true, false);
        page.addSection(view);
        ui::LabRunProbe::start(run);
        page.show();
        PaintClock frame(page, QEvent::UpdateRequest);
        bench::runUntil([&] { return frame.paints() > 0; });

        frames.clear();
        TimedApplication::outerBusyNs = 0;
        const Clock::time_point begun = Clock::now();
        for (int i = 1; i <= refreshes; ++i) {
            const Clock::time_point due = begun + refreshInterval * i;
            bench::runUntil([&] { return Clock::now() >= due; });
            const int before = frame.paints();
            const Clock::time_point published = Clock::now();
            ui::LabRunProbe::publish(
                run, answer.substr(0, answer.size() * static_cast<std::size_t>(i) / refreshes));
            if (!bench::runUntil([&] { return frame.paints() > before; })) {
                state.SkipWithError("the page was not drawn");
                return;
            }
            frames.push_back(milliseconds(frame.lastPainted() - published));
        }
        const double wallNs = static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - begun).count());
        busyShare = 100 * static_cast<double>(TimedApplication::outerBusyNs) / wallNs;
    }
    state.counters["frameP50ms"] = percentile(frames, 0.5);
    state.counters["frameP99ms"] = percentile(frames, 0.99);
    state.counters["frameMaxms"] = percentile(frames, 1);
    state.counters["guiCorePct"] = busyShare;
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_StreamIntoTheView)
    ->Arg(20'000)
    ->Arg(50'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    return zorva::bench::runOnTimedApplication(argc, argv, [] { made.reset(); });
}
