// The usage page's reading of one period (its five reads at once on the application's jobs,
// applied on the GUI thread) over ledgers of 10,000, 100,000 and 1,000,000 rows inside the last
// 29 days, on the application model booted over a scratch data folder, offscreen: the time from
// load() to the applied reading, the peak heap it reaches, and the record read behind the
// basis rows timed alone beside it. The page itself, drawn whole: a period chosen to the frame
// that painted its figures, the frames of a 60 Hz widget while answers finish every 100 ms and
// the page follows them, and the charts rebuilt at 1,000 days and a 200-row breakdown, each to
// its painted frame. Every figure carries the machine's load average.
#include "ConversationCorpus.hpp"
#include "FrameMeter.hpp"
#include "GuiWaits.hpp"
#include "HeapCounter.hpp"
#include "MachineLoad.hpp"
#include "OfflineBoot.hpp"
#include "PaintClock.hpp"
#include "ScratchFolder.hpp"
#include "TimeCounters.hpp"
#include "TimedApplication.hpp"
#include "ZorvaPersistence/Records/UsageRecord.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Lab/UsageLab/UsageCharts.hpp"
#include "ZorvaUI/Lab/UsageLab/UsageLabController.hpp"
#include "ZorvaUI/Lab/UsageLab/UsageLabView.hpp"
#include "ZorvaUI/Shared/ZorvaChart.hpp"

#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zorva;
using bench::Clock;
using bench::FrameMeter;
using bench::milliseconds;
using bench::PaintClock;
using bench::percentile;

// Samples taken inside one benchmark iteration. BM_UsageLoad is registered with a single
// iteration, so its percentiles come from these five.
constexpr int readings = 5;

// Derives every varying field from one seed, so equal seeds give equal rows apart from id and
// date. Tokens and the missing cost come from higher bits than provider and model. A small seed
// therefore makes a poor row: 7 gives openAI, model-7, no tokens and no cost, because each shifted
// value is 0.
persistence::UsageRecord usageRow(const std::string &id, core::Date date, std::uint64_t seed) {
    persistence::UsageRecord row;
    row.id = id;
    row.date = date;
    row.provider = seed % 3 == 0 ? core::ProviderKind::anthropic : core::ProviderKind::openAI;
    row.modelID = fmt::format("model-{}", seed % 40);
    row.inputTokens = static_cast<std::int64_t>((seed >> 16) % 4000);
    row.outputTokens = static_cast<std::int64_t>((seed >> 28) % 1500);
    // About one row in ten has no cost. The others cost from 0 to 0.0096, and a cost of 0 still
    // counts as present, which the basis below depends on.
    row.costUSD = (seed >> 50) % 10 == 0 ? std::nullopt : std::optional(0.0001 * (seed % 97));
    row.costBasis = row.costUSD ? core::CostEstimate::Basis::estimatedFromUsage
                                : core::CostEstimate::Basis::unavailable;
    row.origin = persistence::UsageOrigin::conversation;
    return row;
}

// A scratch data folder with a filled ledger and the application model booted over it. The folder
// is declared first, so it is destroyed last, after the model's reference to it has been dropped.
struct Ledger {
    bench::ScratchFolder scratch{"zorva-bench-usage-lab", bench::scratchBase()};
    std::shared_ptr<ui::AppModel> model;

    explicit Ledger(int rows, int days = 29) {
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        // Asked for only after XDG_DATA_HOME points into the scratch folder, so that the rows land
        // where the booted model looks for them.
        const auto database = ui::AppModel::databaseURL();
        std::filesystem::create_directories(database.parent_path());
        {
            // This store lives only in the inner block: it is gone before the model boots over the
            // same database.
            const persistence::ZorvaStore store(database, std::nullopt,
                                                persistence::ZorvaStore::Options(26'214'400, 500));
            // A fixed seed keeps the rows the same from run to run, except that their dates move
            // with the current time.
            std::mt19937_64 random(11);
            const core::Date now = core::now();
            // All rows go in through one write call instead of one call each, which keeps the
            // setup of the largest ledger short.
            store.write([&](persistence::Database &db) {
                for (int i = 0; i < rows; ++i) {
                    const auto seed = static_cast<std::uint64_t>(random());
                    // The remainder keeps each row younger than the given days: for 29 days the
                    // age runs from 0 to 2,505,599 seconds. BM_UsageLoad needs this, since it
                    // expects its reading to count every row.
                    const auto age = std::chrono::seconds(
                        seed % (static_cast<std::uint64_t>(days) * 86'400));
                    persistence::records::insert(
                        db, usageRow(fmt::format("U{:07}", i), now - age, seed));
                }
            });
        }
        model = bench::bootedOffline();
    }
    ~Ledger() { model.reset(); }
    Ledger(const Ledger &) = delete;
    Ledger &operator=(const Ledger &) = delete;
};

// Times the page's whole reading through the controller, then the record read alone, called
// straight on the store from this thread without the event loop.
void BM_UsageLoad(benchmark::State &state) {
    const auto rows = static_cast<int>(state.range(0));
    Ledger ledger(rows);
    const double loadBefore = bench::loadAverage();
    std::vector<double> times;
    std::vector<double> recordReads;
    double peak = 0;
    for (auto _ : state) {
        ui::UsageLabController usage(*ledger.model);
        for (int i = 0; i < readings; ++i) {
            // The peak is set back to what is live now, so the difference taken later is what this
            // reading added. With 40 MB live and a peak of 65 MB, the reading counts for 25 MB.
            const std::size_t before = bench::liveBytes.load();
            bench::peakBytes.store(before);
            const Clock::time_point begun = Clock::now();
            // Taken before load(), because the count is what tells a new reading from the one
            // before it: from the second round on, the state already holds loaded figures.
            const int applied = usage.loads();
            static_cast<void>(usage.load());
            if (!bench::runUntil([&] { return usage.loads() > applied; },
                                 std::chrono::minutes(5))) {
                state.SkipWithError("the reading never applied");
                return;
            }
            times.push_back(milliseconds(Clock::now() - begun));
            peak = std::max(peak, static_cast<double>(bench::peakBytes.load() - before));
            // Checked after the clock has stopped. A reading that left rows out would look fast,
            // so it ends the benchmark instead of giving a figure.
            if (!usage.state().loaded || usage.state().loaded->total.requests != rows) {
                state.SkipWithError("the reading missed rows");
                return;
            }
        }
        // Worked out once and outside the timed part, so the samples below hold the read alone.
        const auto from = ui::usageLab::start(ui::UsageLabState::Period::month, core::now(),
                                              core::TimeZone::current());
        for (int i = 0; i < readings; ++i) {
            const Clock::time_point begun = Clock::now();
            benchmark::DoNotOptimize(
                persistence::usageRecords(ledger.model->store(), from, std::nullopt, std::nullopt));
            recordReads.push_back(milliseconds(Clock::now() - begun));
        }
    }
    // The percentile at 1.0 is the slowest sample; the peak below is likewise the largest of all
    // readings, in units of a million bytes.
    state.counters["loadP50ms"] = percentile(times, 0.5);
    state.counters["loadMaxms"] = percentile(times, 1.0);
    state.counters["peakHeapMB"] = peak / 1e6;
    state.counters["recordReadP50ms"] = percentile(recordReads, 0.5);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
// Each size fills and boots its own ledger, which the inner loops then read several times, so one
// iteration is enough.
BENCHMARK(BM_UsageLoad)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The page's window painted a frame after its controller applied a reading started by `step`:
// that frame's end from the step's start, in milliseconds, or absent when none came.
std::optional<double> toPaintedReading(ui::UsageLabView &page, const PaintClock &frame,
                                       const std::function<void()> &step) {
    const int applied = page.controller().loads();
    // Paint count at the moment the new reading was applied; -1 until then.
    int paintsAtReading = -1;
    const auto connection =
        QObject::connect(&page.controller(), &ui::UsageLabController::changed, &page, [&] {
            // Only the first change after a finished load sets the mark; later signals leave it
            // alone. If the reading is applied at paint 12, the wait ends at paint 13 or later, so
            // frames drawn earlier with the old figures do not count.
            if (paintsAtReading < 0 && page.controller().loads() > applied) {
                paintsAtReading = frame.paints();
            }
        });
    const Clock::time_point begun = Clock::now();
    step();
    const bool painted = bench::runUntil(
        [&] { return paintsAtReading >= 0 && frame.paints() > paintsAtReading; },
        std::chrono::minutes(2));
    // The handler holds references to this function's locals, so it is removed before any return,
    // on the timeout path too.
    QObject::disconnect(connection);
    if (!painted) {
        return std::nullopt;
    }
    // Measured to the recorded paint and not to now, so the time runUntil takes to notice it is
    // left out.
    return milliseconds(frame.lastPainted() - begun);
}

constexpr int pageRows = 100'000;
constexpr int pageDays = 365;

// The page over 100,000 rows of the last year, shown whole and followed until its first reading
// painted.
struct ShownPage {
    // The order matters: the page uses the ledger's model and the clock watches the page, so they
    // are built in this order and destroyed in reverse.
    Ledger ledger{pageRows, pageDays};
    ui::UsageLabView page{*ledger.model};
    PaintClock frame{page, QEvent::UpdateRequest};

    // No event loop runs here, so the benchmarks wait for the first reading themselves.
    ShownPage() {
        page.resize(1100, 2200);
        page.show();
    }
};

// Each period chosen in turn, as its segment's click does, to the frame that painted the new
// figures.
void BM_UsagePeriodClick(benchmark::State &state) {
    ShownPage shown;
    if (!bench::runUntil([&] { return shown.page.controller().state().loaded.has_value(); },
                         std::chrono::minutes(2))) {
        state.SkipWithError("the first reading never applied");
        return;
    }
    // A condition that is never true simply runs the event loop for the given time, here to let
    // the first paints finish before timing.
    bench::runUntil([] { return false; }, std::chrono::milliseconds(200));
    const double loadBefore = bench::loadAverage();
    std::map<ui::UsageLabState::Period, std::vector<double>> clicks;
    std::vector<double> all;
    for (auto _ : state) {
        // Neighbours in the list differ, and so do its last and first entries, so after the first
        // click each one changes the period, across iterations too.
        for (const auto period : {ui::UsageLabState::Period::week, ui::UsageLabState::Period::quarter,
                                  ui::UsageLabState::Period::all, ui::UsageLabState::Period::month}) {
            const auto took = toPaintedReading(shown.page, shown.frame, [&] {
                shown.page.controller().setPeriod(period);
            });
            if (!took) {
                state.SkipWithError("a chosen period was never drawn");
                return;
            }
            clicks[period].push_back(*took);
            all.push_back(*took);
            // Lets late repaints of this choice finish, so they do not fall into the next one's
            // time.
            bench::runUntil([] { return false; }, std::chrono::milliseconds(50));
        }
    }
    for (const auto &[period, times] : clicks) {
        // The period's raw value names the counter: 0 becomes allP50ms, and a value of 7 would
        // become days7P50ms.
        state.counters[fmt::format("{}P50ms", ui::usageLab::rawValue(period) == 0
                                                 ? std::string("all")
                                                 : fmt::format("days{}", ui::usageLab::rawValue(period)))] =
            percentile(times, 0.5);
    }
    bench::reportTimes(state, "clickToFigures", all);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_UsagePeriodClick)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// A usage line committed every 100 ms from another thread, as finished answers commit theirs,
// for 10 s while the page follows the ledger: a 60 Hz widget's frames, the page's own frames and
// the readings the page applied.
void BM_UsageAnswersFinishing(benchmark::State &state) {
    ShownPage shown;
    if (!bench::runUntil([&] { return shown.page.controller().state().loaded.has_value(); },
                         std::chrono::minutes(2))) {
        state.SkipWithError("the first reading never applied");
        return;
    }
    bench::runUntil([] { return false; }, std::chrono::milliseconds(200));
    const double loadBefore = bench::loadAverage();
    FrameMeter meter;
    std::vector<double> frames;
    int readings = 0;
    int pageFrames = 0;
    // Counts finished runs, not single answers. It keeps the row ids of different runs apart
    // (A0000-0000000, then A0001-0000000) and is the divisor of the per-run counters.
    int answers = 0;
    double longest = 0;
    for (auto _ : state) {
        constexpr int count = 100;
        // The total the page must reach exactly: what it shows now plus the rows this run adds.
        const std::int64_t expected = shown.page.controller().state().loaded->total.requests + count;
        const int loadsBefore = shown.page.controller().loads();
        const int paintsBefore = shown.frame.paints();
        // Written by the answering thread and read by the wait on the GUI thread, hence atomic.
        std::atomic<int> committed{0};
        bench::runUntil([] { return false; }, std::chrono::milliseconds(100));
        // Reset after the short pause, so events from before the run do not count as its longest.
        bench::TimedApplication::longestEventNs = 0;
        meter.start();
        std::thread answering([&] {
            auto due = std::chrono::steady_clock::now();
            for (int i = 0; i < count; ++i) {
                // The due time advances from its own last value and not from now, so a slow commit
                // does not shift the rest. The commits fall due at 100 ms, 200 ms and so on up to
                // 10 s; one that overruns its slot is followed at once by the next.
                due += std::chrono::milliseconds(100);
                std::this_thread::sleep_until(due);
                // The large factor spreads the index over the high bits that usageRow reads. The
                // bare index, below 100, would give every row no tokens and no cost; index 0 still
                // does.
                const auto seed = static_cast<std::uint64_t>(i) * 0x9e3779b97f4a7c15ULL;
                shown.ledger.model->store().write([&](persistence::Database &db) {
                    persistence::records::insert(
                        db, usageRow(fmt::format("A{:04}-{:07}", answers, i), core::now(), seed));
                });
                // Raised only after the write has returned, so the count never runs ahead of the
                // ledger.
                committed.store(i + 1);
            }
        });
        // Both conditions are needed: every row committed, and a reading applied that includes
        // them all. The event loop keeps running meanwhile, so the page can follow and the meter
        // can draw.
        const bool followed = bench::runUntil(
            [&] {
                const auto &loaded = shown.page.controller().state().loaded;
                return committed.load() == count && loaded && loaded->total.requests == expected;
            },
            std::chrono::minutes(2));
        meter.stop();
        // Joined before the early return below, since destroying a joinable thread ends the
        // program. The thread also reads the run number for its ids, so that may change only after
        // the join.
        answering.join();
        ++answers;
        longest = std::max(longest,
                           static_cast<double>(bench::TimedApplication::longestEventNs) / 1e6);
        if (!followed) {
            state.SkipWithError("the page never showed every answer");
            return;
        }
        frames.insert(frames.end(), meter.frames.begin(), meter.frames.end());
        readings += shown.page.controller().loads() - loadsBefore;
        pageFrames += shown.frame.paints() - paintsBefore;
    }
    // Frames of all runs are pooled before the percentiles are taken, while readings and page
    // frames are averaged per run.
    state.counters["frameP50ms"] = percentile(frames, 0.5);
    state.counters["frameP99ms"] = percentile(frames, 0.99);
    state.counters["frameMaxms"] = percentile(frames, 1);
    state.counters["longestEventms"] = longest;
    state.counters["readingsPerRun"] = static_cast<double>(readings) / answers;
    state.counters["pageFramesPerRun"] = static_cast<double>(pageFrames) / answers;
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_UsageAnswersFinishing)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Makes one chart row from a seed. There is always at least one request, while tokens and cost may
// be 0: seed 0 gives one request, no tokens and no cost. The cost stays below 9.
persistence::UsageAggregate group(std::string key, std::string label, std::uint64_t seed) {
    persistence::UsageAggregate aggregate;
    aggregate.key = std::move(key);
    aggregate.label = std::move(label);
    aggregate.requests = 1 + static_cast<std::int64_t>(seed % 50);
    aggregate.inputTokens = static_cast<std::int64_t>((seed >> 8) % 400'000);
    aggregate.outputTokens = static_cast<std::int64_t>((seed >> 24) % 150'000);
    aggregate.costUSD = 0.001 * static_cast<double>(seed % 9'000);
    return aggregate;
}

// A chart made anew in a shown card-sized host (the old one deleted), to its painted frame: the
// making alone and the whole to the frame.
void rebuilds(benchmark::State &state, const std::function<ui::ZorvaChart *(QWidget *)> &make) {
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    host.resize(1000, 400);
    host.show();
    PaintClock frame(host, QEvent::UpdateRequest);
    bench::runUntil([] { return false; }, std::chrono::milliseconds(100));
    const double loadBefore = bench::loadAverage();
    std::vector<double> made;
    std::vector<double> painted;
    ui::ZorvaChart *chart = nullptr;
    for (auto _ : state) {
        // Read before the old chart goes, so any paint after this point ends the wait.
        const int before = frame.paints();
        const Clock::time_point begun = Clock::now();
        // Null in the first round, where the delete does nothing. The last chart is left to the
        // host, its parent, which deletes it on return.
        delete chart;
        chart = make(&host);
        layout->addWidget(chart);
        made.push_back(milliseconds(Clock::now() - begun));
        // The host grows to what the layout asks for, so a tall chart is drawn whole: a hint of
        // 260 keeps 400, a hint of 4,800 gives 4,800. This step counts towards the frame time but
        // not the making.
        host.resize(1000, std::max(400, layout->sizeHint().height()));
        if (!bench::runUntil([&] { return frame.paints() > before; }, std::chrono::seconds(30))) {
            state.SkipWithError("a rebuilt chart was never drawn");
            return;
        }
        painted.push_back(milliseconds(frame.lastPainted() - begun));
        bench::runUntil([] { return false; }, std::chrono::milliseconds(16));
    }
    bench::reportTimes(state, "make", made);
    bench::reportTimes(state, "toFrame", painted);
    // The height after the last rebuild, which shows how much was painted for the times beside it.
    state.counters["hostHeight"] = host.height();
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}

// The day chart over 1,000 local days, each with usage, in tokens (stacked input and output) and
// in cost.
void BM_DayChartRebuild(benchmark::State &state) {
    // The benchmark's argument chooses the measure: 0 draws tokens, 1 draws cost.
    const auto measure =
        state.range(0) == 0 ? ui::UsageLabState::Measure::tokens : ui::UsageLabState::Measure::cost;
    const ui::UsageLabClock clock = ui::UsageLabClock::system();
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    std::vector<persistence::UsageAggregate> days;
    std::mt19937_64 random(5);
    // Counts down from 999 to 0, so the days come oldest first, end today and leave no gap.
    for (int back = 999; back >= 0; --back) {
        const std::chrono::year_month_day date{today - std::chrono::days(back)};
        // Zero padding keeps the keys at equal length, so their text order is also their date
        // order.
        const std::string key = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                                            static_cast<unsigned>(date.month()),
                                            static_cast<unsigned>(date.day()));
        days.push_back(group(key, key, random()));
    }
    rebuilds(state, [&](QWidget *host) { return new ui::UsageDayChart(days, measure, clock, host); });
    state.counters["days"] = static_cast<double>(days.size());
}
BENCHMARK(BM_DayChartRebuild)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A breakdown of 200 models (labels of provider paths), the whole chart drawn.
void BM_BreakdownRebuild(benchmark::State &state) {
    std::vector<persistence::UsageAggregate> models;
    std::mt19937_64 random(6);
    for (int i = 0; i < 200; ++i) {
        // Seven vendors share the 200 models, and the running number keeps each name unique: 9
        // gives vendor-2/model-009-instruct.
        const std::string name = fmt::format("vendor-{}/model-{:03}-instruct", i % 7, i);
        models.push_back(group(name, name, random()));
    }
    // Largest token total first, the same measure the chart is asked to draw.
    std::sort(models.begin(), models.end(), [](const auto &a, const auto &b) {
        return a.inputTokens + a.outputTokens > b.inputTokens + b.outputTokens;
    });
    // Done once before the rebuilds, so the work on labels is not in the chart's times.
    const auto rows = ui::usageLab::uniqueLabels(models);
    rebuilds(state, [&](QWidget *host) {
        return new ui::UsageBreakdownChart(rows, ui::UsageLabState::Measure::tokens, host);
    });
    state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_BreakdownRebuild)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    // Widgets need the application object, so the benchmarks run inside it. The closing step is
    // empty because each benchmark here keeps its ledger and widgets as locals, already gone when
    // it returns.
    return zorva::bench::runOnTimedApplication(argc, argv, [] {});
}
