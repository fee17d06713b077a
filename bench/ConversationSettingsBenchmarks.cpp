// The conversation settings sheet on the offscreen platform over a booted application model:
// "Settings sheet" is the time from making the sheet to its filled state with 1,000 presets
// and 1,000 projects (with the longest GUI-thread stall on the way); "Export" writes a
// 5,000-message conversation with branches as JSON (every branch) and as Markdown (the shown
// path) to an export file, with the peak heap above the start.
#include "HeapCounter.hpp"
#include "NoNetwork.hpp"
#include "ScratchFolder.hpp"
#include "TimedApplication.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Export/ConversationExport.hpp"
#include "ZorvaPersistence/Projects/ProjectStore.hpp"
#include "ZorvaPersistence/PromptStudio/PromptStudioStore.hpp"
#include "ZorvaPersistence/Tests/ConversationTestSupport.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Bootstrap/Bootstrap.hpp"
#include "ZorvaUI/App/Bootstrap/BootstrapSeams.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/App/ExportSweeper.hpp"
#include "ZorvaUI/App/LaunchOptions.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ConversationSettingsSheet/ConversationSettingsSheet.hpp"
#include "ZorvaUI/Shared/ExportedFile.hpp"

#include <QEventLoop>
#include <QFutureWatcher>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace zorva;
using bench::TimedApplication;

using bench::NoNetwork;

// Waits in a nested event loop instead of blocking, so that work which the future needs from the
// GUI thread can still run and the widgets keep handling events.
template <class T>
T awaitFuture(QFuture<T> future) {
    if (!future.isFinished()) {
        QEventLoop loop;
        QFutureWatcher<T> watcher;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        // The future is set only after the signal is connected, so a finish in between cannot be
        // missed and leave the loop running for good.
        watcher.setFuture(future);
        loop.exec();
    }
    // A void future has no result to fetch, so that branch must not even be compiled.
    if constexpr (!std::is_void_v<T>) {
        return future.result();
    }
}

struct Setup {
    // The scratch folder goes under ZORVA_BENCH_DIR when that is set, otherwise under the current
    // folder. Being the first member, it is destroyed after the model that uses it.
    bench::ScratchFolder scratch{"zorva-bench-settings",
                                 std::getenv("ZORVA_BENCH_DIR")
                                     ? fs::path(std::getenv("ZORVA_BENCH_DIR"))
                                     : fs::current_path()};
    std::string conversationID;
    std::shared_ptr<ui::AppModel> model;

    // Both environment variables are set before the boot, so the application finds the scratch
    // folder in place of the user's own data. The store is filled first, then the model boots and
    // opens the long conversation, which becomes the active chat that the sheet is made for.
    Setup() {
        const fs::path support = scratch.path() / "data";
        ::setenv("XDG_DATA_HOME", support.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);
        const fs::path data = support / "TEVK Zorva" / "Data";
        // Created by hand because the store is opened here before any boot could have made the
        // folder.
        fs::create_directories(data);
        {
            // The pointer ends with this block, so the filling store is released before the boot
            // opens the same data.
            const auto store =
                persistence::ZorvaStore::open(data / "zorva.sqlite", std::nullopt,
                                              persistence::ZorvaStore::Options(26'214'400, 500));
            // Each round adds one preset and one project, 1,000 of each. The four-digit padding
            // keeps the preset ids in number order as text, from P0000 to P0999.
            for (int i = 0; i < 1000; ++i) {
                persistence::savePreset(
                    *store,
                    persistence::PresetRecord(fmt::format("P{:04}", i), fmt::format("Preset {}", i),
                                              "You are preset " + std::to_string(i) + ".", {},
                                              core::now(), {}),
                    core::now());
                (void)persistence::createProject(*store, fmt::format("Project {}", i), "", "folder",
                                                 std::nullopt, std::nullopt, core::now());
            }
            const persistence::ConversationRecord conversation =
                persistence::testing::newConversation(*store, 0, "Long conversation");
            conversationID = conversation.id;
            // 4,000 messages on the shown path and 100 side branches of 10.
            store->write([&](persistence::Database &db) {
                // `path` keeps the ids of the main line so that the side branches can be hung on
                // them afterwards.
                std::vector<std::string> path;
                std::optional<std::string> parent;
                int next = 0;
                for (int i = 0; i < 4000; ++i) {
                    const std::string id = fmt::format("M{:05}", next);
                    // The id was made from `next` before this increment, so M00000 is inserted
                    // with 1 and M03999 with 4,000. The first message has no parent; each later
                    // one hangs on the one before.
                    persistence::testing::insertMessage(db, conversation.id, id, parent, ++next);
                    path.push_back(id);
                    parent = id;
                }
                for (int b = 0; b < 100; ++b) {
                    // Branches start at every 40th message of the path: b = 0 at index 0, b = 99
                    // at index 3,960, which is inside the 4,000 entries.
                    std::optional<std::string> side = path[static_cast<std::size_t>(b * 40)];
                    for (int k = 0; k < 10; ++k) {
                        // `next` runs on from the main line, so the side messages are S04000 to
                        // S04999 and the conversation holds 5,000 messages in all.
                        const std::string id = fmt::format("S{:05}", next);
                        persistence::testing::insertMessage(db, conversation.id, id, side, ++next);
                        // The next message hangs on this one, which makes each branch a chain of
                        // ten and not ten siblings.
                        side = id;
                    }
                }
                // The leaf is set to the end of the main line, M03999. This decides the shown
                // path: the Markdown export follows these 4,000 messages, while the JSON export
                // takes all 5,000.
                persistence::testing::setLeaf(db, conversation.id, path.back());
            });
        }
        ui::LaunchOptions options;
        ui::BootstrapSeams seams;
        seams.transport = std::make_shared<NoNetwork>();
        model = awaitFuture(ui::bootstrap(options, seams));
        // The conversation was written above under this id, so the lookup has a value to
        // dereference.
        awaitFuture(ui::open(*model, *persistence::conversation(model->store(), conversationID)));
    }
    // The model is released before the last sweep, and the scratch folder goes after this body,
    // when the members are destroyed.
    ~Setup() {
        model.reset();
        ui::ExportSweeper::sweep();
    }
};

// Built on first use and shared by both benchmarks, so the store is filled only once, before the
// first timed loop begins.
Setup &setup() {
    static Setup instance;
    return instance;
}

void BM_SettingsSheetOpenToFilled(benchmark::State &state) {
    Setup &s = setup();
    qint64 longest = 0;
    std::size_t presets = 0;
    for (auto _ : state) {
        // Cleared before the sheet is made, so that stalls of the setup or of an earlier iteration
        // do not count.
        TimedApplication::longestEventNs = 0;
        ui::ConversationSettingsSheet sheet(*s.model->activeChat(), *s.model);
        sheet.resize(620, 680);
        // Loading starts before the sheet is shown, and the wait below runs the event loop, so
        // showing and filling overlap and the stall figure covers both.
        const QFuture<void> loading = sheet.load();
        sheet.show();
        awaitFuture(loading);
        longest = std::max(longest, TimedApplication::longestEventNs);
        // Reported as a check that the sheet really was filled; 1,000 is expected.
        presets = sheet.presets().size();
    }
    state.counters["longestGuiStallMs"] = static_cast<double>(longest) / 1e6;
    state.counters["presets"] = static_cast<double>(presets);
}
BENCHMARK(BM_SettingsSheetOpenToFilled)->Unit(benchmark::kMillisecond)->UseRealTime();

// The store's export and the file write, as the sheet's export task runs them.
void BM_Export(benchmark::State &state) {
    Setup &s = setup();
    // Argument 0 selects JSON and 1 selects Markdown, matching the two `Arg` calls at the
    // registration.
    const bool json = state.range(0) == 0;
    std::size_t bytes = 0;
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t before = bench::liveBytes.load();
        // The peak is lowered to what is live now, so the difference taken later is the growth of
        // this export alone: 50 MB live and a peak of 80 MB give 30 MB.
        bench::peakBytes = before;
        const std::string document =
            json ? persistence::exportConversationJSON(s.model->store(), s.conversationID,
                                                       persistence::ActivePathOnly::no)
                 : persistence::exportConversationMarkdown(s.model->store(), s.conversationID);
        const ui::ExportedFile file =
            ui::ExportedFile::write(document, "Long conversation", json ? "json" : "md");
        // Read while the document is still alive, after both the export and the file write; the
        // highest iteration is kept.
        peak = std::max(peak, bench::peakBytes.load() - before);
        bytes = document.size();
        // The sweep between exports is housekeeping, so the clock stands still for it.
        state.PauseTiming();
        ui::ExportSweeper::sweep();
        state.ResumeTiming();
    }
    state.SetLabel(json ? "JSON, every branch" : "Markdown, shown path");
    // Decimal megabytes: 3,500,000 bytes show as 3.5.
    state.counters["documentMB"] = static_cast<double>(bytes) / 1e6;
    state.counters["peakHeapMB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_Export)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    return zorva::bench::runOnTimedApplication(argc, argv);
}
