// The Lab index over a usage ledger of 100,000 rows inside the last 30 days, on the application
// model booted over a scratch data folder, offscreen: from a usage record's commit to the end of
// the frame that shows the new total on the summary card, with the store's 30-day total read
// timed beside it. Every figure carries the machine's load average: other builds share it.
#include "ConversationCorpus.hpp"
#include "GuiWaits.hpp"
#include "MachineLoad.hpp"
#include "NoNetwork.hpp"
#include "OfflineBoot.hpp"
#include "PaintClock.hpp"
#include "ScratchFolder.hpp"
#include "TimedApplication.hpp"
#include "ZorvaPersistence/Records/UsageRecord.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Bootstrap/BootstrapSeams.hpp"
#include "ZorvaUI/App/LaunchOptions.hpp"
#include "ZorvaUI/Lab/LabIndexController.hpp"
#include "ZorvaUI/Lab/LabScreen.hpp"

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
using bench::PaintClock;
using bench::percentile;

constexpr int ledgerRows = 100'000;
constexpr int commits = 20;

// One number feeds all the fields, through different bits. The benchmark's 12345 gives model-25
// and, as nothing is left after the shifts, zero tokens and no cost, so its rows raise the request
// count but add nothing to the sums.
persistence::UsageRecord usageRow(const std::string &id, core::Date date, std::uint64_t seed) {
    persistence::UsageRecord row;
    row.id = id;
    row.date = date;
    row.provider = core::ProviderKind::openAI;
    row.modelID = fmt::format("model-{}", seed % 40);
    row.inputTokens = static_cast<std::int64_t>((seed >> 16) % 4000);
    row.outputTokens = static_cast<std::int64_t>((seed >> 28) % 1500);
    // About one row in ten has no cost, and its basis is then unavailable; the others cost from 0
    // to 0.0096 dollars. The basis below is derived from this field, so the two can't disagree.
    row.costUSD = (seed >> 50) % 10 == 0 ? std::nullopt : std::optional(0.0001 * (seed % 97));
    row.costBasis = row.costUSD ? core::CostEstimate::Basis::estimatedFromUsage
                                : core::CostEstimate::Basis::unavailable;
    row.origin = persistence::UsageOrigin::conversation;
    return row;
}

struct IndexSetup {
    bench::ScratchFolder scratch{"zorva-bench-lab-index", bench::scratchBase()};
    std::shared_ptr<ui::AppModel> model;

    IndexSetup() {
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        // XDG_DATA_HOME has to be set by now, since the path asked for here must lie in the
        // scratch folder. The seeding store is closed at the end of the block below, before the
        // model boots over the same file.
        const auto database = ui::AppModel::databaseURL();
        std::filesystem::create_directories(database.parent_path());
        {
            const persistence::ZorvaStore store(database, std::nullopt,
                                                persistence::ZorvaStore::Options(26'214'400, 500));
            std::mt19937_64 random(7);
            const core::Date now = core::now();
            store.write([&](persistence::Database &db) {
                for (int i = 0; i < ledgerRows; ++i) {
                    const auto seed = static_cast<std::uint64_t>(random());
                    // Anywhere in the last 29 days.
                    const auto age = std::chrono::seconds(seed % (29 * 86'400));
                    persistence::records::insert(
                        db, usageRow(fmt::format("U{:06}", i), now - age, seed));
                }
            });
        }
        model = bench::bootedOffline();
    }
    ~IndexSetup() { model.reset(); }
    IndexSetup(const IndexSetup &) = delete;
    IndexSetup &operator=(const IndexSetup &) = delete;
};

std::unique_ptr<IndexSetup> made;

IndexSetup &setup() {
    if (!made) {
        made = std::make_unique<IndexSetup>();
    }
    return *made;
}

void BM_UsageCommitToTheCard(benchmark::State &state) {
    IndexSetup &s = setup();
    const double loadBefore = bench::loadAverage();
    std::vector<double> latencies;
    std::vector<double> reads;
    for (auto _ : state) {
        ui::LabScreen screen(*s.model);
        screen.resize(900, 900);
        screen.show();
        PaintClock frame(screen, QEvent::UpdateRequest);
        if (!bench::runUntil([&] { return screen.total().has_value(); })) {
            state.SkipWithError("the index never read its total");
            return;
        }
        // Taken from the screen and then raised by one per commit, so the wait below looks for an
        // exact count and not merely for a change.
        std::int64_t expected = screen.total()->requests;
        for (int i = 0; i < commits; ++i) {
            // The total is read, and the card drawn, only after the change of this commit.
            int painted = -1;
            // Notes how many frames had been painted when the change was signalled. If that was 7,
            // the wait needs an eighth, since frame 7 may still show the old total; -1 means no
            // change has come yet.
            const auto connection =
                QObject::connect(&screen.index(), &ui::LabIndexController::changed, &screen,
                                 [&] { painted = frame.paints(); });
            // The clock starts before the write, which runs on this thread, so the commit itself
            // is part of the latency.
            const Clock::time_point committed = Clock::now();
            persistence::recordUsage(s.model->store(),
                                     usageRow(fmt::format("B{:04}", i), core::now(), 12345));
            ++expected;
            const bool shown = bench::runUntil([&] {
                return screen.total() && screen.total()->requests == expected && painted >= 0 &&
                       frame.paints() > painted;
            });
            QObject::disconnect(connection);
            if (!shown) {
                state.SkipWithError("the card never showed the new total");
                return;
            }
            // Uses the moment the frame was painted, not the moment the wait noticed it, so the
            // polling adds nothing to the figure.
            latencies.push_back(milliseconds(frame.lastPainted() - committed));
            bench::runUntil([&] { return false; }, std::chrono::milliseconds(20));
        }
        // The same 30 days are read directly from the store, apart from any page, to show how much
        // of the latency the query could account for.
        const core::Date start = core::now() - std::chrono::hours(24 * 30);
        for (int i = 0; i < commits; ++i) {
            const Clock::time_point begun = Clock::now();
            benchmark::DoNotOptimize(
                persistence::usageTotal(s.model->store(), start, std::nullopt));
            reads.push_back(milliseconds(Clock::now() - begun));
        }
    }
    state.counters["commitToCardP50ms"] = percentile(latencies, 0.5);
    state.counters["commitToCardP99ms"] = percentile(latencies, 0.99);
    state.counters["usageTotalP50ms"] = percentile(reads, 0.5);
    state.counters["usageTotalP99ms"] = percentile(reads, 0.99);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
// Registered for one iteration: the IDs B0000 to B0019 start over with each pass, so further
// passes would need IDs of their own.
BENCHMARK(BM_UsageCommitToTheCard)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    return zorva::bench::runOnTimedApplication(argc, argv, [] { made.reset(); });
}
