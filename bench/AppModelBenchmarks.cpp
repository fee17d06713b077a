// Bootstrap on the offscreen platform over a folder an earlier run left: 1,000 conversations,
// ten installed models of sparse 4 GiB weights, a 300-entry shipped catalogue and ten keys.
// Reports the time from the call to the model and the longest single GUI-thread event on the
// way (the longest stall).
#include "CatalogCards.hpp"
#include "NoNetwork.hpp"
#include "ScratchFolder.hpp"
#include "TimedApplication.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/Tests/ConversationTestSupport.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Bootstrap/BootstrapSeams.hpp"
#include "ZorvaUI/App/LaunchOptions.hpp"
#include "ZorvaUI/ModelLibrary/CachedModels.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace zorva;

// Typed as 64-bit because 4 * gib is 4,294,967,296, which does not fit in 32 bits.
constexpr std::int64_t gib = std::int64_t{1} << 30;

using bench::TimedApplication;

// Creates missing parent folders first, since opening an ofstream does not, and replaces any
// earlier content.
void writeFile(const fs::path &path, const std::string &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Builds the folder that the measured start-ups read, and keeps the options and seams that point
// them at it. The scratch member is initialised before the constructor body runs, which writes
// everything below its path.
struct Setup {
    bench::ScratchFolder scratch{"zorva-bench-appmodel",
                                 std::getenv("ZORVA_BENCH_DIR")
                                     ? fs::path(std::getenv("ZORVA_BENCH_DIR"))
                                     : fs::current_path()};
    ui::LaunchOptions options;

    Setup() {
        // The bootstrap has to find its data below this folder, so XDG_DATA_HOME is overwritten
        // even if already set. That also keeps the run away from the user's own data. The
        // subfolder names used below must match the ones the application derives.
        const fs::path support = scratch.path() / "data";
        ::setenv("XDG_DATA_HOME", support.c_str(), 1);
        const fs::path data = support / "TEVK Zorva" / "Data";
        // SQLite creates a missing database file but not a missing folder, so the folder has to
        // exist before the store is opened.
        fs::create_directories(data);
        {
            // The inner scope drops this store handle before the first bootstrap opens the same
            // database.
            const auto store =
                persistence::ZorvaStore::open(data / "zorva.sqlite", std::nullopt,
                                              persistence::ZorvaStore::Options(26'214'400, 500));
            for (int i = 0; i < 1000; ++i) {
                persistence::testing::newConversation(*store, i,
                                                      "Conversation " + std::to_string(i));
            }
            // Fresh lists, so the start-up refresh has nothing to fetch.
            for (const core::ProviderKind kind : core::cloudKeyed) {
                persistence::setSetting(
                    *store, ui::librarySettings::providerCache(kind),
                    ui::CachedModels{core::now(),
                                     {core::ModelInfo{.ref = core::ModelRef(kind, "listed"),
                                                      .displayName = "Listed",
                                                      .source = core::MetadataSource::unknown()}}});
            }
        }
        const fs::path models = support / "TEVK Zorva" / "Models";
        std::vector<local::LocalModelCard> catalogue;
        for (int i = 0; i < 300; ++i) {
            catalogue.push_back(local::testing::validCard("model-" + std::to_string(i), 4 * gib));
        }
        // Installs the first ten catalogue entries, model-0 to model-9, using the same cards, so
        // the identifiers and revisions on disk agree with the catalogue.
        for (int i = 0; i < 10; ++i) {
            const auto &card = catalogue[static_cast<std::size_t>(i)];
            const fs::path folder = models / card.id;
            writeFile(folder / "config.json", std::string(10, ' '));
            { std::ofstream weights(folder / "model.safetensors"); }
            // resize_file needs an existing file, which the stream above creates and closes.
            // Growing it writes no data, so ten models show 40 GiB in total but take almost no
            // disk space where sparse files are supported.
            fs::resize_file(folder / "model.safetensors", static_cast<std::uintmax_t>(4 * gib));
            local::ModelStore::writeCard(card, folder / ".zorva");
            local::ModelStore::writeInstallRecord(
                local::InstallInfo{core::now(), card.revision, std::nullopt}, folder / ".zorva");
        }
        writeFile(scratch.path() / "catalog.json", local::testing::catalogFileText(catalogue));
        int key = 0;
        // The counter makes each provider's key different.
        for (const core::ProviderKind kind : core::cloudKeyed) {
            options.environmentKeys[kind] = "sk-bench-" + std::to_string(key++) + "-0000000000";
        }
    }

    // Each call builds a new transport, so no two start-ups share one. The catalogue path is the
    // file written by the constructor.
    [[nodiscard]] ui::BootstrapSeams seams() const {
        ui::BootstrapSeams seams;
        seams.transport = std::make_shared<bench::NoNetwork>();
        seams.local.bundledCatalog =
            QString::fromStdString((scratch.path() / "catalog.json").string());
        return seams;
    }
};

// Built on the first call and kept until the process exits, so all start-ups read the same folder.
Setup &setup() {
    static Setup instance;
    return instance;
}

// Runs one start-up to its end on the calling thread. The nested event loop keeps GUI events
// flowing while the future is pending, which is what lets TimedApplication measure them.
std::shared_ptr<ui::AppModel> boot(const Setup &s) {
    auto future = ui::bootstrap(s.options, s.seams());
    QEventLoop loop;
    QFutureWatcher<std::shared_ptr<ui::AppModel>> watcher;
    // Connected before setFuture, so a future that finishes early cannot signal before anyone
    // listens.
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    // A quit that arrives before exec has no effect, so the loop is entered only while the future
    // is pending. If it finishes after this check, the watcher's notification is still queued and
    // ends the loop.
    if (!future.isFinished()) {
        loop.exec();
    }
    // Rethrows if the start-up stored an exception, so a failed bootstrap is not timed as a
    // success.
    return future.result();
}

void BM_BootstrapExistingFolder(benchmark::State &state) {
    // Called ahead of the loop so that building the folder is not part of the measured time.
    const Setup &s = setup();
    qint64 longest = 0;
    std::size_t conversations = 0;
    std::size_t installed = 0;
    for (auto _ : state) {
        // Cleared for each start-up, so events handled during the previous teardown are not
        // counted; the maximum over all iterations is kept in longest.
        TimedApplication::longestEventNs = 0;
        auto model = boot(s);
        longest = std::max(longest, TimedApplication::longestEventNs);
        state.PauseTiming();
        conversations = model->conversations().size();
        installed = model->local().installed().size();
        // Released while the clock is stopped, so teardown is not timed, and before the next
        // start-up opens the same folder.
        model.reset();
        state.ResumeTiming();
    }
    // Nanoseconds to milliseconds: 16,000,000 becomes 16.
    state.counters["longestGuiStallMs"] = static_cast<double>(longest) / 1e6;
    state.counters["conversations"] = static_cast<double>(conversations);
    state.counters["installed"] = static_cast<double>(installed);
}
// Wall-clock time is needed because the GUI thread may be waiting while work runs elsewhere, which
// its CPU time would miss.
BENCHMARK(BM_BootstrapExistingFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

int main(int argc, char **argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The application must exist before any benchmark runs an event loop, and the platform
    // variable must be set before this line because Qt reads it during construction. The zero
    // passed to setenv leaves a platform chosen by the caller in place. Qt removes the arguments
    // it recognises before the benchmark library parses the rest.
    TimedApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
