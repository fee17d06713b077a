// The conversation list of the chat tab over 10,000 conversations of 10 messages (100,000
// messages), on the application model bootstrapped over that data folder, offscreen.
//
// Reload after a row action (Pin, then Unpin) to the end of the list's next paint, with the GUI
// thread's part of it; scrolling frames (a wheel step, then the list's paint); search from the
// end of the typing pause to the end of the paint that shows the results. Every figure carries
// the machine's load average: other builds share it.
#include "ConversationCorpus.hpp"
#include "GuiWaits.hpp"
#include "MachineLoad.hpp"
#include "NoNetwork.hpp"
#include "OfflineBoot.hpp"
#include "PaintClock.hpp"
#include "ScratchFolder.hpp"
#include "TimedApplication.hpp"
#include "TimerClock.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Bootstrap/BootstrapSeams.hpp"
#include "ZorvaUI/App/LaunchOptions.hpp"
#include "ZorvaUI/Chat/ChatHome/ChatHome.hpp"
#include "ZorvaUI/Chat/ChatHome/ConversationList.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"

#include <QEvent>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace zorva;
using bench::Clock;
using bench::milliseconds;
using bench::PaintClock;
using bench::percentile;
using bench::TimedApplication;
using bench::TimerClock;

// A data folder with the corpus, the application model booted over it (one on-device model on
// offer, so the list shows) and the chat tab's root shown.
struct ListSetup {
    // Declared first, so it is destroyed last: the folder outlives the model whose store file lies
    // in it.
    bench::ScratchFolder scratch{"zorva-bench-list", bench::scratchBase()};
    std::vector<std::string> samples;
    std::shared_ptr<ui::AppModel> model;
    std::unique_ptr<ui::ChatHome> home;

    // The order matters here. The data folder is named first, then the corpus is written and its
    // store closed, then the model boots over that file, and the home comes last because it is
    // built on the model.
    ListSetup() {
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        // Asked only after XDG_DATA_HOME is set, so the corpus goes to the very path that the
        // application model reports for its database.
        const std::filesystem::path database = ui::AppModel::databaseURL();
        std::filesystem::create_directories(database.parent_path());
        {
            // This store lives only in the inner block, so it is gone before the boot below opens
            // the same data folder.
            const persistence::ZorvaStore store(database, std::nullopt,
                                                persistence::ZorvaStore::Options(26'214'400, 500));
            // A single write call covers all 110,000 rows (10,000 conversations and 100,000
            // messages). It also leaves 200 texts in `samples`, one for every 50th conversation,
            // from which the search benchmark draws its queries.
            store.write([&](persistence::Database &db) { bench::fillSearchCorpus(db, samples); });
        }
        model = bench::bootedOffline();
        model->library().setLocalModels(
            {core::ModelInfo{.ref = core::ModelRef(core::ProviderKind::mlx, "tiny"),
                             .displayName = "Tiny",
                             .source = core::MetadataSource::unknown()}});
        home = std::make_unique<ui::ChatHome>(*model);
        home->resize(700, 900);
        home->show();
        // The rows arrive through the event loop after the home is shown. The benchmarks need the
        // full list: one reads the conversation at index 5,000, another scrolls about 4,500 rows
        // down.
        bench::runUntil([&] { return home->listModel().rowCount() >= 10'000; });
    }
    // The home holds a reference to the model, so it has to go first.
    ~ListSetup() {
        home.reset();
        model.reset();
    }
    ListSetup(const ListSetup &) = delete;
    ListSetup &operator=(const ListSetup &) = delete;
};

// A pointer instead of a function static, so that main can destroy the widgets and the model at a
// chosen moment and not leave them to static destruction.
std::unique_ptr<ListSetup> made;

// The first benchmark to run pays for the corpus and the boot, outside its timed loop. Later ones
// share the same home, so pins, scroll position and search text carry over between them.
ListSetup &setup() {
    if (!made) {
        made = std::make_unique<ListSetup>();
    }
    return *made;
}

// Waits for the list's model to be reset and painted after; the end of that paint.
std::optional<Clock::time_point> nextPaintAfterReset(ListSetup &s, const PaintClock &paints,
                                                     const std::function<void()> &start) {
    bool reset = false;
    int paintsAtReset = 0;
    // Connected before `start` runs, so a reset that happens inside `start` is caught too. The
    // handler writes to locals of this function, which is why it is disconnected before the
    // return.
    const QMetaObject::Connection connection =
        QObject::connect(&s.home->listModel(), &QAbstractItemModel::modelReset, [&] {
            reset = true;
            // Remembering the count at the reset rules out paints of the old rows: if 7 paints had
            // ended by then, only the 8th satisfies the wait. A second reset moves the mark
            // forward.
            paintsAtReset = paints.paints();
        });
    start();
    const bool painted = bench::runUntil([&] { return reset && paints.paints() > paintsAtReset; });
    QObject::disconnect(connection);
    // Empty when the wait ran out, which callers that measure must treat as a failed iteration.
    return painted ? std::optional(paints.lastPainted()) : std::nullopt;
}

void BM_ListReloadAfterRowAction(benchmark::State &state) {
    ListSetup &s = setup();
    // An item view paints its rows on its viewport, not on the view widget itself, so the clock
    // watches the viewport.
    const PaintClock paints(*s.home->list()->viewport());
    std::vector<double> toPainted;
    std::vector<double> gui;
    const double loadBefore = bench::loadAverage();
    bool pin = true;
    for (auto _ : state) {
        // Read before the clock starts, so the lookup of the middle row is not part of the figure.
        const persistence::ConversationRecord record = s.model->conversations().at(5'000);
        // Zeroed right before the action and read right after the wait, so the sum holds the GUI
        // thread's busy time for this reload alone.
        TimedApplication::outerBusyNs = 0;
        const Clock::time_point begun = Clock::now();
        const auto painted = nextPaintAfterReset(s, paints, [&] {
            (void)s.home->runAction(pin ? ui::RowAction::pin : ui::RowAction::unpin, record);
        });
        // After this break the counters below are still computed; `percentile` gives 0 for an
        // empty list.
        if (!painted) {
            state.SkipWithError("the list was not painted again");
            break;
        }
        toPainted.push_back(milliseconds(*painted - begun));
        gui.push_back(static_cast<double>(TimedApplication::outerBusyNs) / 1e6);
        // The library takes seconds, the samples are milliseconds: 45 ms is handed over as 0.045.
        state.SetIterationTime(toPainted.back() / 1000);
        pin = !pin;
    }
    state.counters["toPaintedP50ms"] = percentile(toPainted, 0.5);
    // With 20 samples the index is 0.9 * 19 = 17.1, cut to 17, so this is the 18th smallest value
    // without interpolation.
    state.counters["toPaintedP90ms"] = percentile(toPainted, 0.9);
    state.counters["guiThreadP50ms"] = percentile(gui, 0.5);
    state.counters["guiThreadP90ms"] = percentile(gui, 0.9);
    state.counters["rows"] = s.home->listModel().rowCount();
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_ListReloadAfterRowAction)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// Each frame scrolls by a wheel step (three rows) and paints the list at once; 1,500 frames
// cover about 4,500 rows.
void BM_ListScrolling(benchmark::State &state) {
    ListSetup &s = setup();
    QListView &list = *s.home->list();
    QScrollBar &bar = *list.verticalScrollBar();
    std::vector<double> frames;
    std::vector<double> cpu;
    double longest = 0;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        // Each iteration starts at the top, and the events of that jump are handled before the
        // longest event is cleared, so they do not count as a stall.
        bar.setValue(0);
        QCoreApplication::processEvents();
        TimedApplication::longestEventNs = 0;
        for (int frame = 0; frame < 1'500; ++frame) {
            const Clock::time_point begun = Clock::now();
            const double cpuBefore = bench::threadCPUMilliseconds();
            // A scroll bar clamps at its maximum, where further steps would move nothing. About
            // 4,500 of 10,000 rows are covered, so the frames stay clear of the end.
            bar.setValue(bar.value() + 3 * bar.singleStep());
            // `repaint` paints before it returns, whereas `update` would only queue the paint and
            // leave it out of the frame's time.
            list.viewport()->repaint();
            frames.push_back(milliseconds(Clock::now() - begun));
            cpu.push_back(bench::threadCPUMilliseconds() - cpuBefore);
            // Work queued by the scroll runs after the frame's figures are taken; it can still
            // show up in the longest GUI event.
            QCoreApplication::processEvents();
        }
        longest = std::max(longest, static_cast<double>(TimedApplication::longestEventNs) / 1e6);
    }
    state.counters["frameP50ms"] = percentile(frames, 0.5);
    state.counters["frameP99ms"] = percentile(frames, 0.99);
    // A share of 1 picks the last sorted value, the maximum: index 2,999 of the 3,000 frames from
    // two iterations.
    state.counters["frameMaxms"] = percentile(frames, 1);
    state.counters["frameCpuP50ms"] = percentile(cpu, 0.5);
    state.counters["frameCpuP99ms"] = percentile(cpu, 0.99);
    state.counters["longestGuiEventMs"] = longest;
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
// The time reported for this benchmark is that of a whole pass of 1,500 frames; the per-frame
// figures are in the counters.
BENCHMARK(BM_ListScrolling)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// One to three words of a stored message as the query; from the search pause's end to the end
// of the paint that shows its results.
void BM_SearchToPaintedResults(benchmark::State &state) {
    ListSetup &s = setup();
    QTimer *pause = nullptr;
    // The home's pause timer is recognised by being single-shot with the search delay as its
    // interval. If several timers matched, the last one would be used.
    for (QTimer *timer : s.home->findChildren<QTimer *>()) {
        if (timer->isSingleShot() && timer->interval() == ui::ChatHome::searchDelayMilliseconds) {
            pause = timer;
        }
    }
    if (pause == nullptr) {
        state.SkipWithError("no search pause");
        return;
    }
    TimerClock paused(*pause);
    const PaintClock paints(*s.home->list()->viewport());
    // A fixed seed, so repeated runs draw the same sequence of queries.
    std::mt19937_64 random(11);
    std::vector<double> latencies;
    std::size_t hits = 0;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        // The last query is cleared and the list's reset and paint awaited outside the measured
        // span, so that paint cannot pass for one of the new results.
        if (!s.home->searchField()->text().isEmpty()) {
            (void)nextPaintAfterReset(s, paints, [&] { s.home->searchField()->clear(); });
        }
        const std::string query = bench::queryFrom(random, s.samples[random() % s.samples.size()]);
        // Dropped after the clearing above, so that a pause which ended earlier cannot serve as
        // the start of this search.
        paused.fired.reset();
        bool changed = false;
        int paintsAtChange = 0;
        const QMetaObject::Connection connection =
            QObject::connect(s.home.get(), &ui::ChatHome::hitsChanged, [&] {
                changed = true;
                paintsAtChange = paints.paints();
            });
        s.home->searchField()->setText(QString::fromStdString(query));
        // Three things must hold: the pause has ended, the hits have changed, and a paint has
        // ended after that change. A repaint during typing or the pause does not suffice.
        const bool painted = bench::runUntil(
            [&] { return changed && paints.paints() > paintsAtChange && paused.fired; });
        QObject::disconnect(connection);
        if (!painted) {
            state.SkipWithError("the results were not painted");
            break;
        }
        // Counted from the moment the timer fired, so the fixed typing delay stays out of the
        // latency.
        latencies.push_back(milliseconds(paints.lastPainted() - *paused.fired));
        state.SetIterationTime(latencies.back() / 1000);
        hits += s.home->hits().size();
    }
    state.counters["p50ms"] = percentile(latencies, 0.5);
    state.counters["p90ms"] = percentile(latencies, 0.9);
    state.counters["p99ms"] = percentile(latencies, 0.99);
    state.counters["hitsPerQuery"] =
        latencies.empty() ? 0 : static_cast<double>(hits) / static_cast<double>(latencies.size());
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_SearchToPaintedResults)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

} // namespace

int main(int argc, char **argv) {
    // The callback releases the shared setup; it does nothing harmful when a filter ran no
    // benchmark, as resetting an empty pointer has no effect.
    return zorva::bench::runOnTimedApplication(argc, argv, [] { made.reset(); });
}
