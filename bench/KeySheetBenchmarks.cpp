// The key sheet and the Models tab's cloud section on the offscreen platform, on an
// application model whose providers answer slowly: a key saved while its check takes 10 s
// (the GUI thread's longest step must stay under one 16 ms frame), and a refresh of ten keyed
// providers of which one never answers (when the nine others show their status).
#include "BenchRunner.hpp"
#include "GuiWaits.hpp"
#include "MachineLoad.hpp"
#include "ResolvedAppModel.hpp"
#include "ScratchFolder.hpp"
#include "TimedApplication.hpp"
#include "ZorvaCore/Credentials/InMemoryCredentialStore.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/ModelLibrary/Keys/ProviderKeys.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Models/ModelsScreen/ModelsScreen.hpp"
#include "ZorvaUI/Models/ProviderKeySheet/ProviderKeySheet.hpp"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>

namespace {

using namespace zorva;
using core::ProviderKind;

// A provider whose check takes `delay` seconds (a stop ends the wait).
class SlowProvider final : public core::ChatProvider {
public:
    // The delay is fixed at construction, so one provider object takes the same time for each
    // check.
    SlowProvider(ProviderKind kind, double delay)
        : m_kind(kind)
        , m_delay(delay) {}
    ProviderKind kind() const override { return m_kind; }
    // Answers at once with a single placeholder model, so the only slow step is `verify`.
    std::vector<core::ModelInfo> listModels(std::stop_token) const override {
        return {core::ModelInfo{.ref = core::ModelRef(m_kind, "model"),
                                .displayName = "Model",
                                .source = core::MetadataSource::unknown()}};
    }
    // Blocks the calling thread for the whole delay and then reports the key as accepted. Called
    // on the GUI thread, it would show up as one event and one tick gap of that length.
    core::ConnectionStatus verify(std::stop_token stop) const override {
        core::sleepFor(m_delay, stop);
        return core::ConnectionStatus{true, "Key accepted.", 1, std::nullopt, core::now()};
    }
    void stream(const core::GenerationRequest &, const core::EventSink &,
                std::stop_token) const override {
        // Thrown before the sink is touched: neither benchmark generates text, and one that tried
        // would get an error, not an empty answer.
        throw core::ZorvaError::unsupported("benchmark provider");
    }

private:
    ProviderKind m_kind;
    double m_delay;
};

// An application model over a scratch data folder whose providers take `delay(kind)` seconds
// to check a key.
struct SlowApp {
    // Declared before `model`, so it is destroyed after this struct has let go of the model whose
    // paths lie inside it.
    bench::ScratchFolder scratch{"zorva-bench-keysheet", bench::scratchBase()};
    std::shared_ptr<ui::AppModel> model;

    SlowApp(std::unordered_map<std::string, std::string> keys,
            std::function<double(ProviderKind)> delay) {
        auto store = std::make_shared<persistence::ZorvaStore>(
            persistence::ZorvaStore::inMemory, persistence::ZorvaStore::Options(1 << 20, 50));
        // The resolver keeps its own copy of `delay`, since it is called long after the
        // constructor's parameter is gone. It builds a new provider on each call, with the delay
        // looked up by the provider's kind.
        model = bench::resolvedAppModel(
            store, scratch.path() / "Models",
            [delay](const core::ModelRef &ref,
                    std::stop_token) -> std::shared_ptr<const core::ChatProvider> {
                return std::make_shared<SlowProvider>(ref.provider, delay(ref.provider));
            },
            std::make_shared<core::InMemoryCredentialStore>(std::move(keys)));
        // The library is loaded before the constructor returns, so loading is not part of what the
        // benchmarks time.
        bench::awaited(model->library().load());
    }
};

// The longest gap between two ticks of a 1 ms timer while it runs.
class TickGaps {
public:
    TickGaps() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        // The lambda holds `this`, which stays valid because the QTimer member makes the object
        // neither copyable nor movable. A tick needs the event loop: if one step holds the GUI
        // thread for 40 ms, the next tick records a gap of about 40 ms.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_since.nsecsElapsed());
            m_since.restart();
        });
        m_since.start();
        m_timer.start();
    }
    // Covers completed gaps only; time since the last tick is not counted until another tick
    // arrives.
    [[nodiscard]] double longestMs() const { return static_cast<double>(m_longest) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

void BM_KeySaveAgainstATenSecondCheck(benchmark::State &state) {
    SlowApp app({}, [](ProviderKind) { return 10.0; });
    double longestGap = 0;
    bench::TimedApplication::longestEventNs = 0;
    for (auto _ : state) {
        ui::ProviderKeySheet sheet(ProviderKind::openAI, *app.model);
        sheet.resize(620, 680);
        sheet.show();
        // The predicate is never true, so events run for the full 50 ms and the sheet's first
        // paint falls before the measurement.
        bench::runUntil([] { return false; }, std::chrono::milliseconds(50));
        // Drops the longest event seen while the sheet was built and shown.
        bench::TimedApplication::longestEventNs = 0;
        // Started before `save()`, so work that `save()` does synchronously counts towards the
        // first gap.
        const TickGaps gaps;
        sheet.findChild<QLineEdit *>(QStringLiteral("key-field"))
            ->setText(QStringLiteral("sk-bench-000000000000000001"));
        sheet.save();
        // The limit is three times the 10 s check, so a slow machine does not fail the run.
        if (!bench::runUntil([&] { return !sheet.working(); }, std::chrono::seconds(30))) {
            state.SkipWithError("the save did not finish");
            return;
        }
        longestGap = std::max(longestGap, gaps.longestMs());
    }
    // Reset in each iteration, so this figure speaks for the last one, while `longestGap` is the
    // maximum over them all. With one iteration both cover the same save.
    state.counters["longestGuiStepMs"] =
        static_cast<double>(bench::TimedApplication::longestEventNs) / 1e6;
    state.counters["longestTickGapMs"] = longestGap;
}
// Wall time is reported because the run is nearly all waiting, which CPU time would not show.
BENCHMARK(BM_KeySaveAgainstATenSecondCheck)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_RefreshTenKeyedOneNeverAnswering(benchmark::State &state) {
    std::unordered_map<std::string, std::string> keys;
    for (const auto kind : core::cloudKeyed) {
        keys["provider." + std::string(core::rawValue(kind))] = "sk-bench-0000000000000";
    }
    // Stopped when the model goes.
    SlowApp app(keys,
                [](ProviderKind kind) { return kind == ProviderKind::deepSeek ? 86'400.0 : 0.2; });
    ui::ModelsScreen screen(*app.model);
    screen.resize(700, 1400);
    screen.show();
    // The window's first expose paints the whole screen: not part of the refresh.
    bench::runUntil([] { return false; }, std::chrono::milliseconds(300));
    // Counts providers that have a status and are not loading, so an older status under a running
    // check does not count.
    const auto answered = [&] {
        int count = 0;
        for (const auto &[kind, provider] : app.model->library().providers()) {
            count += provider.status.has_value() && !provider.isLoading ? 1 : 0;
        }
        return count;
    };
    double longestGap = 0;
    bench::TimedApplication::longestEventNs = 0;
    double guiCPU = 0;
    for (auto _ : state) {
        const TickGaps gaps;
        const double cpuBefore = bench::threadCPUMilliseconds();
        (void)ui::refreshAllKeyed(app.model->library());
        // Nine checks of 0.2 s take at least 1.8 s one after another, but can finish in little
        // over 0.2 s side by side. The tenth waits 86,400 s, far past this 30 s limit, so waiting
        // for ten would always fail.
        if (!bench::runUntil([&] { return answered() >= 9; }, std::chrono::seconds(30))) {
            state.SkipWithError("the nine answering providers did not finish");
            return;
        }
        // CPU time of this thread alone: the providers' waits add nothing to it.
        guiCPU = bench::threadCPUMilliseconds() - cpuBefore;
        longestGap = std::max(longestGap, gaps.longestMs());
    }
    state.counters["guiCpuMs"] = guiCPU;
    state.counters["load1"] = bench::loadAverage();
    state.SetLabel(std::string("longest: ") + bench::TimedApplication::longestEventClass + " " +
                   std::to_string(bench::TimedApplication::longestEventType));
    // 1 while the unanswered check is still pending, 0 if it has ended.
    state.counters["stillLoading"] =
        static_cast<double>(app.model->library().providers().at(ProviderKind::deepSeek).isLoading);
    state.counters["longestGuiStepMs"] =
        static_cast<double>(bench::TimedApplication::longestEventNs) / 1e6;
    state.counters["longestTickGapMs"] = longestGap;
}
BENCHMARK(BM_RefreshTenKeyedOneNeverAnswering)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

int main(int argc, char **argv) {
    // The benchmarks create widgets, which need an application object first, and read the event
    // figures kept by `TimedApplication`.
    return zorva::bench::runOnTimedApplication(argc, argv);
}
