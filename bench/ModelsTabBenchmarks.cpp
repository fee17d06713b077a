// The Models tab and its advisor over a catalogue of 1,000 entries, on the application model
// bootstrapped over a scratch data folder, offscreen, with no network.
//
// Tab: a category change and a search keystroke to the end of the frame that shows the new
// list, with the fit of every entry cached and with none cached (each assessed when asked); the
// reports' assessment on showing the tab; the GUI thread's share of a core while a download
// publishes 10 statuses a second, and the cards made again per status. Advisor: a goal's click
// to the end of the frame that shows its result, and five goals clicked at once: the computations
// that ran and the last click to its painted result. Every figure gives the GUI thread's CPU
// time beside the wall time and the machine's load average: other builds share it.
#include "CatalogCards.hpp"
#include "ConversationCorpus.hpp"
#include "GuiWaits.hpp"
#include "MachineLoad.hpp"
#include "NoNetwork.hpp"
#include "PaintClock.hpp"
#include "ScratchFolder.hpp"
#include "TimedApplication.hpp"
#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"
#include "ZorvaLocal/ModelAdvisor/ModelAdvisor.hpp"
#include "ZorvaLocal/Runtime/RuntimeSupport.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Bootstrap/BootstrapSeams.hpp"
#include "ZorvaUI/App/LaunchOptions.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/Models/Advisor/ModelAdvisorController.hpp"
#include "ZorvaUI/Models/Advisor/ModelAdvisorScreen.hpp"
#include "ZorvaUI/Models/Hub/LocalModelCardView.hpp"
#include "ZorvaUI/Models/ModelsBrowser/ModelsBrowser.hpp"
#include "ZorvaUI/Models/ModelsScreen/ModelsScreen.hpp"
#include "ZorvaUI/Tests/LocalStateProbe.hpp"

#include <QAbstractButton>
#include <QEventLoop>
#include <QLineEdit>
#include <QMetaObject>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zorva;
using namespace std::chrono_literals;
using bench::Clock;
using bench::milliseconds;
using bench::PaintClock;
using bench::percentile;

constexpr int catalogueSize = 1'000;
constexpr std::int64_t mib = std::int64_t{1} << 20;

// Sizes from 200 MB to about 20 GB (a file over 24 GiB fails the catalogue), every tag and
// status, so that each category lists some.
std::vector<local::LocalModelCard> catalogue() {
    static const std::vector<std::string> tags{"reasoning", "coding", "vision", "lightweight"};
    std::vector<local::LocalModelCard> out;
    for (int i = 0; i < catalogueSize; ++i) {
        local::LocalModelCard card = local::testing::validCard(
            "model-" + std::to_string(i), (200 + static_cast<std::int64_t>(i % 100) * 200) * mib);
        card.displayName = "Model " + std::to_string(i);
        card.family = "Family " + std::to_string(i % 17);
        card.parameterCount = std::int64_t{500'000'000} * (1 + i % 60);
        card.tags = {tags[static_cast<std::size_t>(i) % tags.size()]};
        if (i % 3 == 0) {
            card.capabilities.push_back(core::Capability::tools);
        }
        card.status = i % 5 == 4 ? local::ModelStatus::experimental : local::ModelStatus::verified;
        out.push_back(std::move(card));
    }
    return out;
}

struct Setup {
    bench::ScratchFolder scratch{"zorva-bench-modelstab", bench::scratchBase()};
    std::shared_ptr<ui::AppModel> model;

    Setup() {
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        {
            std::ofstream out(scratch.path() / "catalog.json", std::ios::binary);
            out << local::testing::catalogFileText(catalogue());
        }
        ui::BootstrapSeams seams;
        seams.transport = std::make_shared<bench::NoNetwork>();
        seams.local.modelsRoot = scratch.path() / "Models";
        seams.local.bundledCatalog =
            QString::fromStdString((scratch.path() / "catalog.json").string());
        seams.local.downloadConfiguration.freeSpace = [](const fs::path &) {
            return std::optional<std::int64_t>{};
        };
        model = bench::awaited(ui::bootstrap(ui::LaunchOptions{}, std::move(seams)));
        // The on-device state reads the catalogue after the model is made.
        if (!bench::runUntil(
                [&] { return model->local().registry().entries().size() >= catalogueSize; }, 60s)) {
            std::abort();
        }
    }
    ~Setup() { model.reset(); }
    Setup(const Setup &) = delete;
    Setup &operator=(const Setup &) = delete;
};

std::unique_ptr<Setup> made;

Setup &setup() {
    if (!made) {
        made = std::make_unique<Setup>();
    }
    return *made;
}

// Handles events for a while without polling, so the wait costs the GUI thread nothing.
void idle(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

// The fit of every entry cached (as after showing the tab), or none (each assessed when a
// computation asks for it).
void cacheReports(ui::LocalModels &local, bool cached) {
    if (cached) {
        local.refreshReports();
    } else {
        ui::LocalStateProbe::setReports(local, {});
    }
}

// The Models tab in a window, as the application shows it, with its frames timed.
struct Tab {
    QWidget window;
    ui::ModelsScreen *screen;
    PaintClock frames{window, QEvent::UpdateRequest};

    explicit Tab(ui::AppModel &model)
        : screen(new ui::ModelsScreen(model, &window)) {
        window.resize(1'000, 900);
        screen->resize(window.size());
        window.show();
        screen->rebuildNow();
        // Showing refreshes the catalogue, then the installed models and the reports.
        bench::runUntil([&] { return !model.local().isRefreshingCatalog(); }, 20s);
        idle(300ms);
    }

    [[nodiscard]] std::set<const ui::LocalModelCardView *> cards() const {
        std::set<const ui::LocalModelCardView *> out;
        for (auto *card : screen->onDevice()->findChildren<ui::LocalModelCardView *>()) {
            out.insert(card);
        }
        return out;
    }
};

// What a change cost to its painted frame: the wall time from the change to the end of the
// first frame after the tab handled it, and the GUI thread's CPU time over the same span.
struct FrameCost {
    double wallMs = 0;
    double cpuMs = 0;
};

// Makes the change, then waits for the end of the first frame after everything the change
// posted (the tab's rebuild on the next turn) has run.
std::optional<FrameCost> toPaintedFrame(const PaintClock &frames, QObject &context,
                                        const std::function<void()> &change) {
    const double cpuBefore = bench::threadCPUMilliseconds();
    const Clock::time_point begun = Clock::now();
    change();
    bool handled = false;
    int framesThen = 0;
    QMetaObject::invokeMethod(
        &context,
        [&] {
            handled = true;
            framesThen = frames.paints();
        },
        Qt::QueuedConnection);
    if (!bench::runUntil([&] { return handled && frames.paints() > framesThen; }, 20s)) {
        return std::nullopt;
    }
    return FrameCost{milliseconds(frames.lastPainted() - begun),
                     bench::threadCPUMilliseconds() - cpuBefore};
}

void report(benchmark::State &state, const std::vector<FrameCost> &costs, double loadBefore) {
    std::vector<double> wall;
    std::vector<double> cpu;
    for (const FrameCost &cost : costs) {
        wall.push_back(cost.wallMs);
        cpu.push_back(cost.cpuMs);
    }
    state.counters["p50ms"] = percentile(wall, 0.5);
    state.counters["p99ms"] = percentile(wall, 0.99);
    state.counters["maxms"] = percentile(wall, 1);
    state.counters["guiCpuP50ms"] = percentile(cpu, 0.5);
    state.counters["guiCpuP99ms"] = percentile(cpu, 0.99);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}

// A chip's click, cycling through the categories the strip shows.
void BM_TabCategoryChangeToPaint(benchmark::State &state) {
    Setup &s = setup();
    ui::LocalModels &local = s.model->local();
    Tab tab(*s.model);
    cacheReports(local, state.range(0) != 0);
    idle(100ms);
    const std::vector<ui::ModelCategory> categories =
        ui::ModelsBrowser::visibleCategories(ui::BrowserInputs::of(local));
    std::vector<FrameCost> costs;
    std::size_t next = 0;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        next = (next + 1) % categories.size();
        const auto cost = toPaintedFrame(tab.frames, *tab.screen,
                                         [&] { tab.screen->browser().select(categories[next]); });
        if (!cost) {
            state.SkipWithError("the new category was not painted");
            break;
        }
        costs.push_back(*cost);
        state.SetIterationTime(cost->wallMs / 1000);
    }
    report(state, costs, loadBefore);
    state.counters["categories"] = static_cast<double>(categories.size());
    cacheReports(local, true);
}
BENCHMARK(BM_TabCategoryChangeToPaint)
    ->ArgName("cachedReports")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

// Typing into the search field on "All": "1", "12", "123", then back to empty, each keystroke
// changing the list.
void BM_TabSearchKeystrokeToPaint(benchmark::State &state) {
    Setup &s = setup();
    ui::LocalModels &local = s.model->local();
    Tab tab(*s.model);
    tab.screen->browser().select(ui::ModelCategory::all);
    cacheReports(local, state.range(0) != 0);
    idle(100ms);
    const std::vector<QString> typed{QStringLiteral("1"),   QStringLiteral("12"),
                                     QStringLiteral("123"), QStringLiteral("12"),
                                     QStringLiteral("1"),   QString()};
    std::vector<FrameCost> costs;
    std::size_t next = 0;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        const QString text = typed[next];
        next = (next + 1) % typed.size();
        const auto cost = toPaintedFrame(tab.frames, *tab.screen,
                                         [&] { tab.screen->searchField()->setText(text); });
        if (!cost) {
            state.SkipWithError("the search's list was not painted");
            break;
        }
        costs.push_back(*cost);
        state.SetIterationTime(cost->wallMs / 1000);
    }
    report(state, costs, loadBefore);
    tab.screen->searchField()->clear();
    cacheReports(local, true);
}
BENCHMARK(BM_TabSearchKeystrokeToPaint)
    ->ArgName("cachedReports")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(48);

// What showing the tab does first: the fit of all 1,000 entries assessed on the GUI thread.
void BM_TabReportsOnAppear(benchmark::State &state) {
    Setup &s = setup();
    ui::LocalModels &local = s.model->local();
    std::vector<double> wall;
    std::vector<double> cpu;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        ui::LocalStateProbe::setReports(local, {});
        const double cpuBefore = bench::threadCPUMilliseconds();
        const Clock::time_point begun = Clock::now();
        local.refreshReports();
        wall.push_back(milliseconds(Clock::now() - begun));
        cpu.push_back(bench::threadCPUMilliseconds() - cpuBefore);
        state.SetIterationTime(wall.back() / 1000);
    }
    state.counters["p50ms"] = percentile(wall, 0.5);
    state.counters["guiCpuP50ms"] = percentile(cpu, 0.5);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_TabReportsOnAppear)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// "All" shows its first eight cards, the first of them downloading: a status every 100 ms for
// 5 s, as the download coordinator publishes them. The GUI thread's CPU time over those 5 s
// (its share of one core), the time its events took, and the cards that were made again after
// each status (none when the cards follow the statuses in place).
void BM_TabDuringTenStatusesASecond(benchmark::State &state) {
    Setup &s = setup();
    ui::LocalModels &local = s.model->local();
    Tab tab(*s.model);
    tab.screen->browser().select(ui::ModelCategory::all);
    cacheReports(local, state.range(0) != 0);
    idle(200ms);
    const std::string id = "model-0";
    const local::LocalModelCard card = s.model->local().registry().entry(id)->card;
    std::vector<double> rebuiltPerStatus;
    double share = 0;
    double busyShare = 0;
    int statuses = 0;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        std::set<const ui::LocalModelCardView *> shown = tab.cards();
        local::DownloadStatus status;
        status.id = id;
        status.phase = local::DownloadStatus::Phase::downloading();
        status.bytesTotal = card.totalBytes;
        status.filesTotal = static_cast<int>(card.files.size());
        status.currentFile = card.files.back().path;
        QTimer publisher;
        publisher.setTimerType(Qt::PreciseTimer);
        publisher.setInterval(100);
        QObject::connect(&publisher, &QTimer::timeout, [&] {
            // The cards the last status left, counted a turn after it.
            const std::set<const ui::LocalModelCardView *> now = tab.cards();
            if (statuses > 0) {
                int made = 0;
                for (const auto *view : now) {
                    made += shown.contains(view) ? 0 : 1;
                }
                rebuiltPerStatus.push_back(made);
            }
            shown = now;
            status.bytesDone = std::min(status.bytesTotal, status.bytesDone + 4 * mib);
            status.bytesPerSecond = 40.0 * static_cast<double>(mib);
            status.etaSeconds =
                static_cast<double>(status.bytesTotal - status.bytesDone) / *status.bytesPerSecond;
            ui::LocalStateProbe::putStatus(local, id, status);
            ++statuses;
        });
        const double cpuBefore = bench::threadCPUMilliseconds();
        const qint64 busyBefore = bench::TimedApplication::outerBusyNs;
        const Clock::time_point begun = Clock::now();
        publisher.start();
        idle(5'000ms);
        publisher.stop();
        const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
        share = 100 * (bench::threadCPUMilliseconds() - cpuBefore) / 1000 / seconds;
        busyShare = 100 * static_cast<double>(bench::TimedApplication::outerBusyNs - busyBefore) /
                    1e9 / seconds;
        state.SetIterationTime(seconds);
        ui::LocalStateProbe::removeStatus(local, id);
        idle(100ms);
    }
    state.counters["statuses"] = statuses;
    state.counters["guiThreadCPUSharePercent"] = share;
    state.counters["guiBusySharePercent"] = busyShare;
    state.counters["cardsRebuiltPerStatusMax"] = percentile(rebuiltPerStatus, 1);
    state.counters["cardsRebuiltPerStatusP50"] = percentile(rebuiltPerStatus, 0.5);
    state.counters["shownCards"] = static_cast<double>(tab.cards().size());
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
    cacheReports(local, true);
}
BENCHMARK(BM_TabDuringTenStatusesASecond)
    ->ArgName("cachedReports")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The advisor page in a window, as the tab pushes it, with its frames timed.
struct Advisor {
    QWidget window;
    ui::ModelAdvisorScreen *screen;
    PaintClock frames{window, QEvent::UpdateRequest};

    explicit Advisor(ui::AppModel &model)
        : screen(new ui::ModelAdvisorScreen(model, {}, &window)) {
        window.resize(1'000, 900);
        screen->resize(window.size());
        window.show();
        idle(200ms);
    }

    // Clicks the goals one after another within one turn of the loop, then waits for the end
    // of the first frame after the last one's result arrived.
    std::optional<FrameCost> clickToResult(const std::vector<local::AdvisorGoal> &goals) {
        ui::ModelAdvisorController &controller = screen->controller();
        bool published = false;
        int framesThen = 0;
        QObject context;
        QObject::connect(&controller, &ui::ModelAdvisorController::isWorkingChanged, &context, [&] {
            if (!controller.isWorking()) {
                published = true;
                framesThen = frames.paints();
            }
        });
        const double cpuBefore = bench::threadCPUMilliseconds();
        const Clock::time_point begun = Clock::now();
        Clock::time_point last = begun;
        for (const local::AdvisorGoal goal : goals) {
            last = Clock::now();
            screen->goalButton(goal)->click();
        }
        if (!bench::runUntil([&] { return published && frames.paints() > framesThen; }, 60s)) {
            return std::nullopt;
        }
        return FrameCost{milliseconds(frames.lastPainted() - last),
                         bench::threadCPUMilliseconds() - cpuBefore};
    }
};

// A goal's click to the end of the frame showing its suggestion, cycling through the goals.
void BM_AdvisorGoalClickToPaintedResult(benchmark::State &state) {
    Setup &s = setup();
    Advisor advisor(*s.model);
    const auto goals = core::allCases<local::AdvisorGoal>();
    std::vector<FrameCost> costs;
    std::size_t next = 0;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        const auto cost = advisor.clickToResult({goals[next]});
        next = (next + 1) % goals.size();
        if (!cost) {
            state.SkipWithError("the advice was not painted");
            break;
        }
        costs.push_back(*cost);
        state.SetIterationTime(cost->wallMs / 1000);
    }
    report(state, costs, loadBefore);
    state.counters["candidates"] = static_cast<double>(
        ui::ModelAdvisorController::Inputs::of(s.model->local()).candidates.size());
}
BENCHMARK(BM_AdvisorGoalClickToPaintedResult)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

// Five different goals clicked at once: the computations that ran to their end for them (the
// rest were superseded before they started), the last click to its painted result, and the
// computation of one run alone on this thread.
void BM_AdvisorFiveQuickGoalChanges(benchmark::State &state) {
    Setup &s = setup();
    Advisor advisor(*s.model);
    const auto goals = core::allCases<local::AdvisorGoal>();
    std::vector<FrameCost> costs;
    std::vector<double> computed;
    std::size_t next = 0;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        std::vector<local::AdvisorGoal> five;
        for (int i = 0; i < 5; ++i) {
            five.push_back(goals[next]);
            next = (next + 1) % goals.size();
        }
        const std::uint64_t before = advisor.screen->controller().computedRuns();
        const auto cost = advisor.clickToResult(five);
        if (!cost) {
            state.SkipWithError("the last advice was not painted");
            break;
        }
        // A superseded computation still running ends before the next clicks.
        idle(300ms);
        computed.push_back(
            static_cast<double>(advisor.screen->controller().computedRuns() - before));
        costs.push_back(*cost);
        state.SetIterationTime(cost->wallMs / 1000);
    }
    report(state, costs, loadBefore);
    state.counters["computedOfFiveP50"] = percentile(computed, 0.5);
    state.counters["computedOfFiveMax"] = percentile(computed, 1);
    const auto inputs = ui::ModelAdvisorController::Inputs::of(s.model->local());
    const Clock::time_point begun = Clock::now();
    (void)local::ModelAdvisor::recommend(
        local::AdvisorGoal::everydayChat, inputs.candidates, inputs.installed, inputs.device,
        inputs.measurements, local::MemoryReading::current(), local::currentThermalLevel(),
        local::RuntimeSupport::installed());
    state.counters["oneRunMs"] = milliseconds(Clock::now() - begun);
}
BENCHMARK(BM_AdvisorFiveQuickGoalChanges)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

} // namespace

int main(int argc, char **argv) {
    return zorva::bench::runOnTimedApplication(argc, argv, [] { made.reset(); });
}
