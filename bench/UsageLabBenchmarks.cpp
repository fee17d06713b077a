// The usage page's reading of one period (its five reads at once on the application's jobs,
// applied on the GUI thread) over ledgers of 10,000, 100,000 and 1,000,000 rows inside the last
// 29 days, on the application model booted over a scratch data folder, offscreen: the time from
// load() to the applied reading, the peak heap it reaches, and the record read behind the
// basis rows timed alone beside it. Every figure carries the machine's load average.
#include "ConversationCorpus.hpp"
#include "GuiWaits.hpp"
#include "HeapCounter.hpp"
#include "MachineLoad.hpp"
#include "OfflineBoot.hpp"
#include "ScratchFolder.hpp"
#include "TimedApplication.hpp"
#include "ZorvaPersistence/Records/UsageRecord.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Lab/UsageLab/UsageLabController.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace zorva;
using bench::Clock;
using bench::milliseconds;
using bench::percentile;

constexpr int readings = 5;

persistence::UsageRecord usageRow(const std::string &id, core::Date date, std::uint64_t seed) {
    persistence::UsageRecord row;
    row.id = id;
    row.date = date;
    row.provider = seed % 3 == 0 ? core::ProviderKind::anthropic : core::ProviderKind::openAI;
    row.modelID = fmt::format("model-{}", seed % 40);
    row.inputTokens = static_cast<std::int64_t>((seed >> 16) % 4000);
    row.outputTokens = static_cast<std::int64_t>((seed >> 28) % 1500);
    row.costUSD = (seed >> 50) % 10 == 0 ? std::nullopt : std::optional(0.0001 * (seed % 97));
    row.costBasis = row.costUSD ? core::CostEstimate::Basis::estimatedFromUsage
                                : core::CostEstimate::Basis::unavailable;
    row.origin = persistence::UsageOrigin::conversation;
    return row;
}

struct Ledger {
    bench::ScratchFolder scratch{"zorva-bench-usage-lab", bench::scratchBase()};
    std::shared_ptr<ui::AppModel> model;

    explicit Ledger(int rows) {
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        const auto database = ui::AppModel::databaseURL();
        std::filesystem::create_directories(database.parent_path());
        {
            const persistence::ZorvaStore store(database, std::nullopt,
                                                persistence::ZorvaStore::Options(26'214'400, 500));
            std::mt19937_64 random(11);
            const core::Date now = core::now();
            store.write([&](persistence::Database &db) {
                for (int i = 0; i < rows; ++i) {
                    const auto seed = static_cast<std::uint64_t>(random());
                    const auto age = std::chrono::seconds(seed % (29 * 86'400));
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
            const std::size_t before = bench::liveBytes.load();
            bench::peakBytes.store(before);
            const Clock::time_point begun = Clock::now();
            const int applied = usage.loads();
            static_cast<void>(usage.load());
            if (!bench::runUntil([&] { return usage.loads() > applied; },
                                 std::chrono::minutes(5))) {
                state.SkipWithError("the reading never applied");
                return;
            }
            times.push_back(milliseconds(Clock::now() - begun));
            peak = std::max(peak, static_cast<double>(bench::peakBytes.load() - before));
            if (!usage.state().loaded || usage.state().loaded->total.requests != rows) {
                state.SkipWithError("the reading missed rows");
                return;
            }
        }
        const auto from = ui::usageLab::start(ui::UsageLabState::Period::month, core::now(),
                                              core::TimeZone::current());
        for (int i = 0; i < readings; ++i) {
            const Clock::time_point begun = Clock::now();
            benchmark::DoNotOptimize(
                persistence::usageRecords(ledger.model->store(), from, std::nullopt, std::nullopt));
            recordReads.push_back(milliseconds(Clock::now() - begun));
        }
    }
    state.counters["loadP50ms"] = percentile(times, 0.5);
    state.counters["loadMaxms"] = percentile(times, 1.0);
    state.counters["peakHeapMB"] = peak / 1e6;
    state.counters["recordReadP50ms"] = percentile(recordReads, 0.5);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_UsageLoad)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    return zorva::bench::runOnTimedApplication(argc, argv, [] {});
}
