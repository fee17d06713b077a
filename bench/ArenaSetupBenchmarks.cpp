// The arena's setup form on the application model booted offscreen: a keystroke in a 200 KB
// prompt with four contenders (three priced cloud models and an on-device one), which makes the
// form recompute the preflight, the estimate and the cost section, to the end of the window's
// next painted frame. Beside it the key's own handling, the preflight alone, and the machine's
// load average: other builds share it. Its own main makes the timed application.
#include "ArenaPrompt.hpp"
#include "GuiWaits.hpp"
#include "KeyPress.hpp"
#include "MachineLoad.hpp"
#include "NoNetwork.hpp"
#include "OfflineBoot.hpp"
#include "PaintClock.hpp"
#include "ScratchFolder.hpp"
#include "TimedApplication.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Bootstrap/Bootstrap.hpp"
#include "ZorvaUI/App/Bootstrap/BootstrapSeams.hpp"
#include "ZorvaUI/App/LaunchOptions.hpp"
#include "ZorvaUI/Arena/ArenaPreflight.hpp"
#include "ZorvaUI/Arena/ArenaScreen.hpp"
#include "ZorvaUI/Arena/ArenaSetupView.hpp"
#include "ZorvaUI/Arena/ArenaWorkspace.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"
#include "ZorvaUI/Shared/LabTextArea.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zorva;
using bench::Clock;
using bench::milliseconds;
using bench::PaintClock;
using bench::percentile;
using bench::press;

core::ModelInfo priced(const core::ModelRef &ref) {
    return core::ModelInfo{
        .ref = ref,
        .displayName = ref.modelID,
        .contextLength = 128'000,
        .maxOutputTokens = 16'384,
        .source = core::MetadataSource::unknown(),
        .pricing = core::Pricing{.inputPerMTok = 3, .outputPerMTok = 15, .asOf = "2026-01-01"}};
}

// The application model booted over an empty data folder with no network, three keyed cloud
// providers listing one priced model each and an installed on-device model, and the arena
// screen shown with the four in its draft under a 200 KB prompt.
struct SetupForm {
    bench::ScratchFolder scratch{"zorva-bench-arena-setup", bench::scratchBase()};
    std::shared_ptr<ui::AppModel> model;
    std::unique_ptr<ui::ArenaScreen> screen;
    ui::LabTextArea *prompt = nullptr;
    const std::vector<core::ModelRef> competitors{
        core::ModelRef(core::ProviderKind::openAI, "bench-a"),
        core::ModelRef(core::ProviderKind::anthropic, "bench-b"),
        core::ModelRef(core::ProviderKind::google, "bench-c"),
        core::ModelRef(core::ProviderKind::mlx, "bench/local-d"),
    };

    SetupForm() {
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);
        model = bench::bootedOffline();
        // The boot's follow-up work (installed models, catalogue) ends before the models are
        // listed.
        bench::runUntil([] { return false; }, std::chrono::seconds(3));
        for (std::size_t i = 0; i < 3; ++i) {
            ui::LibraryAccess::updateProvider(model->library(), competitors[i].provider,
                                              [&](ui::ProviderState &state) {
                                                  state.hasKey = true;
                                                  state.models = {priced(competitors[i])};
                                              });
        }
        model->library().setLocalModels(
            {core::ModelInfo{.ref = competitors[3],
                             .displayName = "local-d",
                             .contextLength = 32'768,
                             .source = core::MetadataSource::unknown()}});
        ui::ArenaWorkspace &workspace = ui::ArenaWorkspace::shared(*model);
        ui::ArenaDraft draft = workspace.draft();
        draft.competitors = competitors;
        draft.prompt = bench::longPrompt(200 * 1024);
        draft.system = "Be brief.";
        workspace.setDraft(draft);
        screen = std::make_unique<ui::ArenaScreen>(*model);
        screen->resize(900, 900);
        screen->show();
        prompt = screen->findChild<ui::LabTextArea *>(QStringLiteral("arena-prompt"));
        // The stored budget's read and the first frames are done before the keys.
        bench::runUntil([] { return false; }, std::chrono::milliseconds(500));
    }
    ~SetupForm() {
        screen.reset();
        model.reset();
    }
    SetupForm(const SetupForm &) = delete;
    SetupForm &operator=(const SetupForm &) = delete;
};

// One key at the end of the prompt, a letter and a backspace by turns so the prompt stays at
// 200 KB, to the end of the next frame the window painted.
void BM_KeystrokeIn200KBPrompt(benchmark::State &state) {
    SetupForm form;
    if (form.prompt == nullptr) {
        state.SkipWithError("no prompt field");
        return;
    }
    form.prompt->setFocus();
    form.prompt->moveCursor(QTextCursor::End);
    const PaintClock frames(*form.screen, QEvent::UpdateRequest);
    std::vector<double> toFrame;
    std::vector<double> handling;
    std::vector<double> preflight;
    const double loadBefore = bench::loadAverage();
    bool letter = true;
    for (auto _ : state) {
        const int before = frames.paints();
        const Clock::time_point pressed = Clock::now();
        if (letter) {
            press(form.prompt, Qt::Key_A, QStringLiteral("a"));
        } else {
            press(form.prompt, Qt::Key_Backspace, QString());
        }
        letter = !letter;
        const Clock::time_point handled = Clock::now();
        if (!bench::runUntil([&] { return frames.paints() > before; }, std::chrono::seconds(10))) {
            state.SkipWithError("no frame after the key");
            return;
        }
        toFrame.push_back(milliseconds(frames.lastPainted() - pressed));
        handling.push_back(milliseconds(handled - pressed));
        state.SetIterationTime(toFrame.back() / 1000);
    }
    // The preflight the form makes on each key, alone, over as many runs.
    for (std::size_t i = 0; i < toFrame.size(); ++i) {
        const Clock::time_point begun = Clock::now();
        benchmark::DoNotOptimize(form.screen->setup().preflight());
        preflight.push_back(milliseconds(Clock::now() - begun));
    }
    state.counters["p50ms"] = percentile(toFrame, 0.5);
    state.counters["p99ms"] = percentile(toFrame, 0.99);
    state.counters["maxms"] = percentile(toFrame, 1);
    state.counters["keyP50ms"] = percentile(handling, 0.5);
    state.counters["keyP99ms"] = percentile(handling, 0.99);
    state.counters["preflightP50ms"] = percentile(preflight, 0.5);
    state.counters["preflightP99ms"] = percentile(preflight, 0.99);
    // What the cost section showed: the rows, those priced and the cloud ones without prices.
    const ui::ArenaPreflight shown = form.screen->setup().preflight();
    state.counters["rows"] = static_cast<double>(shown.rows.size());
    state.counters["priced"] = static_cast<double>(shown.pricedCount());
    state.counters["unpriced"] = static_cast<double>(shown.unknownCount());
    state.counters["promptKB"] =
        static_cast<double>(form.screen->workspace().draft().prompt.size()) / 1024;
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_KeystrokeIn200KBPrompt)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(400);

} // namespace

int main(int argc, char **argv) {
    return bench::runOnTimedApplication(argc, argv);
}
