// The model picker over 5,000 models and the provider models list over 2,000, on the
// application model bootstrapped over a scratch data folder, offscreen.
//
// Picker: from creating the sheet to the end of its list's first paint; a keystroke in the
// search field to the end of the paint that shows the new list; scrolling frames (a wheel step,
// then the list's paint). Provider list: keystroke and scrolling the same way. Every figure
// carries the machine's load average: other builds share it.
#include "ConversationCorpus.hpp"
#include "GuiWaits.hpp"
#include "MachineLoad.hpp"
#include "NoNetwork.hpp"
#include "OfflineBoot.hpp"
#include "PaintClock.hpp"
#include "ScratchFolder.hpp"
#include "TimedApplication.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Bootstrap/BootstrapSeams.hpp"
#include "ZorvaUI/App/LaunchOptions.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Models/ModelPickerSheet.hpp"
#include "ZorvaUI/Models/ProviderModelsList.hpp"

#include <QEvent>
#include <QLineEdit>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zorva;
using bench::Clock;
using bench::milliseconds;
using bench::PaintClock;
using bench::percentile;

// Numbers the entries from 0, so ids and display names are distinct: a count of 3 gives
// "org/model-0" to "org/model-2". Every entry has the mlx provider kind, which the provider list
// benchmarks below ask for.
std::vector<core::ModelInfo> models(int count) {
    std::vector<core::ModelInfo> out;
    for (int i = 0; i < count; ++i) {
        core::ModelInfo info{
            .ref = core::ModelRef(core::ProviderKind::mlx, "org/model-" + std::to_string(i)),
            .displayName = "Model " + std::to_string(i),
            .source = core::MetadataSource::runtime()};
        info.contextLength = 32768;
        info.capabilities = {core::Capability::vision, core::Capability::tools};
        out.push_back(std::move(info));
    }
    return out;
}

struct Setup {
    bench::ScratchFolder scratch{"zorva-bench-picker", bench::scratchBase()};
    std::shared_ptr<ui::AppModel> model;

    // The variable must be set before the boot, which would otherwise run with whatever
    // XDG_DATA_HOME the environment already had; the final 1 overwrites an existing value.
    Setup() {
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        model = bench::bootedOffline();
    }
    // Releases this reference to the model while the scratch folder still exists, since members
    // are destroyed after this body has run.
    ~Setup() { model.reset(); }
    Setup(const Setup &) = delete;
    Setup &operator=(const Setup &) = delete;
};

// Shared by the benchmarks in this file, so the boot is paid for once and outside the timed loops.
std::unique_ptr<Setup> made;

// Boots on the first call, then swaps the model list when its size differs from the one asked for.
// Going from the picker's 5,000 to the provider list's 2,000 replaces the list but keeps the same
// application model. The size alone is compared, so a different list of equal length would stay.
Setup &setup(int count) {
    if (!made) {
        made = std::make_unique<Setup>();
    }
    if (made->model->library().localModels().size() != static_cast<std::size_t>(count)) {
        made->model->library().setLocalModels(models(count));
    }
    return *made;
}

void BM_PickerOpenToFirstPaint(benchmark::State &state) {
    Setup &s = setup(5'000);
    std::vector<double> opened;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        const Clock::time_point begun = Clock::now();
        ui::ModelPickerSheet picker(*s.model, std::nullopt, QStringLiteral("Pick"), {});
        picker.resize(620, 680);
        // Made after the sheet, whose viewport it needs, and before show(), so that the first
        // paint is counted. Being declared later, it is also destroyed before the sheet.
        const PaintClock paints(*picker.list()->viewport());
        picker.show();
        if (!bench::runUntil([&] { return paints.paints() > 0; })) {
            state.SkipWithError("the picker was not painted");
            // SkipWithError does not leave a range-based loop by itself, hence the break.
            break;
        }
        // Ends at the recorded paint rather than at the current time, so the delay before the wait
        // notices the paint stays out of the figure.
        opened.push_back(milliseconds(paints.lastPainted() - begun));
        // The library takes seconds: 12 ms is passed as 0.012. Destroying the sheet happens after
        // this and is not counted.
        state.SetIterationTime(opened.back() / 1000);
    }
    state.counters["p50ms"] = percentile(opened, 0.5);
    state.counters["p90ms"] = percentile(opened, 0.9);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_PickerOpenToFirstPaint)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// Types one character after another ("m", "mo", ... then back to empty), each to the end of
// the paint that shows its list.
template <class Page>
void keystrokes(benchmark::State &state, Page &page) {
    page.resize(620, 680);
    page.show();
    const PaintClock paints(*page.list()->viewport());
    // Lets the opening paint pass first, or it could be taken for the answer to the first
    // keystroke.
    bench::runUntil([&] { return paints.paints() > 0; });
    const QString word = QStringLiteral("model 12");
    std::vector<double> latencies;
    const double loadBefore = bench::loadAverage();
    int typed = 0;
    for (auto _ : state) {
        // The word has 8 characters, so the length runs 1, 2, ... 8, 0 and repeats every 9
        // iterations; 45 iterations make five full rounds.
        typed = (typed + 1) % (static_cast<int>(word.size()) + 1);
        // Read before the text changes, so that a paint made during setText() itself still counts
        // as new.
        const int before = paints.paints();
        const Clock::time_point begun = Clock::now();
        page.searchField()->setText(word.left(typed));
        if (!bench::runUntil([&] { return paints.paints() > before; })) {
            state.SkipWithError("the list was not painted again");
            break;
        }
        latencies.push_back(milliseconds(paints.lastPainted() - begun));
        state.SetIterationTime(latencies.back() / 1000);
    }
    state.counters["p50ms"] = percentile(latencies, 0.5);
    state.counters["p90ms"] = percentile(latencies, 0.9);
    state.counters["p99ms"] = percentile(latencies, 0.99);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}

// Each frame scrolls by a wheel step (three rows) and paints the list at once.
template <class Page>
void scrolling(benchmark::State &state, Page &page) {
    page.resize(620, 680);
    page.show();
    QCoreApplication::processEvents();
    QListView &list = *page.list();
    QScrollBar &bar = *list.verticalScrollBar();
    std::vector<double> frames;
    double longest = 0;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        bar.setValue(0);
        // Handles what the jump back to the top posted before the longest event is reset, keeping
        // that work out of the scrolling figure.
        QCoreApplication::processEvents();
        bench::TimedApplication::longestEventNs = 0;
        // Ends at the bottom of the list or after 1,000 frames, whichever comes first. The bar
        // clamps its value to the maximum, so the last step may be shorter than three rows.
        for (int frame = 0; frame < 1'000 && bar.value() < bar.maximum(); ++frame) {
            const Clock::time_point begun = Clock::now();
            bar.setValue(bar.value() + 3 * bar.singleStep());
            // Unlike update(), repaint() paints before it returns, so the clock read below
            // includes the painting.
            list.viewport()->repaint();
            frames.push_back(milliseconds(Clock::now() - begun));
            // Runs outside the frame's own time, though slow events handled here can still show up
            // in the longest event.
            QCoreApplication::processEvents();
        }
        // Keeps the worst event over all passes, converted from nanoseconds: 5,000,000 becomes 5
        // ms.
        longest =
            std::max(longest, static_cast<double>(bench::TimedApplication::longestEventNs) / 1e6);
    }
    state.counters["frames"] = static_cast<double>(frames.size());
    state.counters["frameP50ms"] = percentile(frames, 0.5);
    state.counters["frameP99ms"] = percentile(frames, 0.99);
    state.counters["frameMaxms"] = percentile(frames, 1);
    state.counters["longestGuiEventMs"] = longest;
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}

void BM_PickerKeystrokeToPaint(benchmark::State &state) {
    Setup &s = setup(5'000);
    // Built before the timed loop, so the keystroke figures leave out the cost of opening the
    // sheet.
    ui::ModelPickerSheet picker(*s.model, std::nullopt, QStringLiteral("Pick"), {});
    keystrokes(state, picker);
}
BENCHMARK(BM_PickerKeystrokeToPaint)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(45);

void BM_PickerScrolling(benchmark::State &state) {
    Setup &s = setup(5'000);
    ui::ModelPickerSheet picker(*s.model, std::nullopt, QStringLiteral("Pick"), {});
    scrolling(state, picker);
}
// An iteration is a whole pass down the list, so the reported time covers up to 1,000 frames; the
// cost of a single frame is in the counters.
BENCHMARK(BM_PickerScrolling)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_ProviderListKeystrokeToPaint(benchmark::State &state) {
    Setup &s = setup(2'000);
    ui::ProviderModelsList page(*s.model, core::ProviderKind::mlx);
    keystrokes(state, page);
}
BENCHMARK(BM_ProviderListKeystrokeToPaint)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(45);

void BM_ProviderListScrolling(benchmark::State &state) {
    Setup &s = setup(2'000);
    ui::ProviderModelsList page(*s.model, core::ProviderKind::mlx);
    scrolling(state, page);
}
BENCHMARK(BM_ProviderListScrolling)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char **argv) {
    // Hands the runner a way to release the shared model, which would otherwise last until static
    // destruction, after main has returned.
    return zorva::bench::runOnTimedApplication(argc, argv, [] { made.reset(); });
}
