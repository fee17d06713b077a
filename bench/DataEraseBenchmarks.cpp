// Erasing everything from the data controls page over a store of 100,000 messages (10,000
// conversations of 10) whose database file passes 1 GB, on the application model booted over a
// scratch data folder, offscreen, the page drawn whole: the time from the run to its report, and
// a 60 Hz widget's frames meanwhile. Every figure carries the machine's load average.
#include "ConversationCorpus.hpp"
#include "FrameMeter.hpp"
#include "GuiWaits.hpp"
#include "MachineLoad.hpp"
#include "OfflineBoot.hpp"
#include "ScratchFolder.hpp"
#include "TimedApplication.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Lab/SettingsLab/DataControlsController.hpp"
#include "ZorvaUI/Lab/SettingsLab/DataControlsView.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace zorva;
using bench::Clock;
using bench::FrameMeter;
using bench::milliseconds;
using bench::percentile;

constexpr int conversations = 10'000;
constexpr int messagesEach = 10;
// 100,000 messages of 9,000 bytes make 900 MB of text. The database's own overhead has to bring
// the file past wantedBytes, which the benchmark checks before it times anything.
constexpr std::size_t textBytes = 9'000;
constexpr std::uintmax_t wantedBytes = 1'000'000'000;

std::uintmax_t databaseBytes(const std::filesystem::path &database) {
    std::error_code error;
    std::uintmax_t bytes = std::filesystem::file_size(database, error);
    // SQLite keeps committed pages in this side file until a checkpoint moves them into the
    // database, so the main file alone can understate the size. The side file may also be absent,
    // hence the check.
    const auto wal = std::filesystem::path(database.string() + "-wal");
    if (std::filesystem::exists(wal, error)) {
        bytes += std::filesystem::file_size(wal, error);
    }
    return bytes;
}

// The store filled in batches of conversations until its file passes `wantedBytes` with every
// message written; texts are slices of one long run of the corpus's words.
struct FullStore {
    bench::ScratchFolder scratch{"zorva-bench-data-erase", bench::scratchBase()};
    std::shared_ptr<ui::AppModel> model;
    std::uintmax_t bytes = 0;
    int messages = 0;

    // The data folder variable has to be set before the database path is asked for and the model
    // is booted. Everything found there is erased later, so it must point into the scratch folder.
    FullStore() {
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        const auto database = ui::AppModel::databaseURL();
        std::filesystem::create_directories(database.parent_path());
        {
            // The inner block closes this store before the file is measured and the model opens
            // the same database.
            const persistence::ZorvaStore store(database, std::nullopt,
                                                persistence::ZorvaStore::Options(26'214'400, 500));
            std::mt19937_64 random(21);
            std::string pool;
            // The pool holds at least 36,000 characters, so the modulus below is never zero and
            // each slice has its full 9,000 bytes.
            while (pool.size() < 4 * textBytes) {
                pool += bench::words(random, 200) + "\n\n";
            }
            // The batch size must divide the number of conversations, or the last batch would run
            // past it. Here there are 20 batches, each in one write.
            for (int batch = 0; batch < conversations; batch += 500) {
                store.write([&](persistence::Database &db) {
                    for (int c = batch; c < batch + 500; ++c) {
                        const std::string id = bench::newConversationRow(db, c, c);
                        std::optional<std::string> parent;
                        for (int m = 0; m < messagesEach; ++m) {
                            const std::string message = fmt::format("M{:06}-{}", c, m);
                            const std::size_t at = random() % (pool.size() - textBytes);
                            // The fraction keeps a conversation's messages in order and below the
                            // next conversation's number: conversation 7, message 9 gets 7.09.
                            bench::insertMessageRow(db, id, message, parent, c + m * 0.01,
                                                    pool.substr(at, textBytes),
                                                    m % 2 == 0 ? "user" : "assistant",
                                                    m % 2 == 0 ? nullptr : "m");
                            // Links the ten messages of a conversation into a single chain.
                            parent = message;
                            ++messages;
                        }
                    }
                });
            }
        }
        bytes = databaseBytes(database);
        model = bench::bootedOffline();
    }
    // Lets go of the model before the members are destroyed, and so before the scratch folder.
    ~FullStore() { model.reset(); }
    FullStore(const FullStore &) = delete;
    FullStore &operator=(const FullStore &) = delete;
};

// "Everything" run on the shown page (its confirmation already given) to the report.
void BM_EraseEverything(benchmark::State &state) {
    const double loadBefore = bench::loadAverage();
    FullStore full;
    if (full.bytes < wantedBytes) {
        state.SkipWithError(fmt::format("the store holds only {} bytes", full.bytes).c_str());
        return;
    }
    ui::DataControlsView page(*full.model);
    page.resize(1000, 1400);
    page.show();
    // Waits for the page's storage figures, so that loading them does not overlap the erasure.
    bench::runUntil([&] { return page.controller().state().storage.has_value(); },
                    std::chrono::minutes(2));
    // The condition is never true, so this simply runs the event loop for 200 ms and lets pending
    // work settle.
    bench::runUntil([] { return false; }, std::chrono::milliseconds(200));
    FrameMeter meter;
    std::vector<double> frames;
    double seconds = 0;
    double longest = 0;
    for (auto _ : state) {
        // Reset here so that building and showing the page do not count towards the longest event.
        bench::TimedApplication::longestEventNs = 0;
        meter.start();
        const Clock::time_point begun = Clock::now();
        page.controller().run(ui::DataControlsKind::everything);
        // Relies on run() having set `working` before it returns, as the wait would otherwise end
        // at once.
        const bool finished = bench::runUntil(
            [&] { return !page.controller().state().working.has_value(); },
            std::chrono::minutes(10));
        seconds = milliseconds(Clock::now() - begun) / 1000;
        meter.stop();
        frames = meter.frames;
        longest = static_cast<double>(bench::TimedApplication::longestEventNs) / 1e6;
        if (!finished || !page.controller().state().report) {
            state.SkipWithError("erasing everything never reported");
            return;
        }
        fmt::print(stderr, "report: {}\n", page.controller().state().report->toStdString());
    }
    state.counters["messages"] = full.messages;
    state.counters["databaseGB"] = static_cast<double>(full.bytes) / 1e9;
    state.counters["eraseSeconds"] = seconds;
    // Measured after the loop, with the write-ahead file included, while the model is still alive.
    state.counters["afterMB"] =
        static_cast<double>(databaseBytes(ui::AppModel::databaseURL())) / 1e6;
    state.counters["frameP50ms"] = percentile(frames, 0.5);
    state.counters["frameP99ms"] = percentile(frames, 0.99);
    state.counters["frameMaxms"] = percentile(frames, 1);
    state.counters["longestEventms"] = longest;
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
// One iteration, because the first leaves nothing to erase. Real time is used since the main
// thread's CPU time would miss waiting and work on other threads.
BENCHMARK(BM_EraseEverything)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    return zorva::bench::runOnTimedApplication(argc, argv, [] {});
}
