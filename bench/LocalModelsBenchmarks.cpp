// The on-device state on the offscreen platform: refreshInstalled() and refreshReports() over ten
// installed models of sparse multi-GB files and a 300-entry catalogue (GUI-thread time of each),
// and a loopback download at full speed beside a loaded model (the state's signals per second
// and the share of the GUI thread its work takes).
#include "BenchRunner.hpp"
#include "CatalogCards.hpp"
#include "ScratchFolder.hpp"
#include "ScriptedModels.hpp"
#include "TimedApplication.hpp"
#include "ZorvaCore/Credentials/InMemoryCredentialStore.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"
#include "ZorvaLocal/ModelStore/FileDigest.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Operations/LocalModelOperations.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace zorva;

// Both units are 64-bit so that products stay exact: 4 * gib is 4,294,967,296, which a 32-bit
// integer cannot hold.
constexpr std::int64_t mib = std::int64_t{1} << 20;
constexpr std::int64_t gib = std::int64_t{1} << 30;

using bench::TimedApplication;

// Blocks the caller until the future ends, yet keeps the thread's events flowing: a nested event
// loop runs meanwhile, so signals and queued calls are still delivered. It needs a running Qt
// application on the calling thread. A future that has already finished returns at once.
template <class T>
void wait(QFuture<T> future) {
    if (future.isFinished()) {
        return;
    }
    QEventLoop loop;
    QFutureWatcher<T> watcher;
    // Connected before setFuture(), because a future that ends in between would otherwise finish
    // without the loop hearing of it.
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    loop.exec();
}

// Creates the parent folders as needed and replaces an existing file. Binary mode keeps the size
// on disk equal to bytes.size().
void writeFile(const fs::path &path, const std::string &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A loopback Hub: every file of every repository is `size` zero bytes, except config.json.
class ZeroHub {
public:
    explicit ZeroHub(std::int64_t size)
        : m_size(size) {
        // The three captures are the repository path, the hexadecimal revision and the file name,
        // so matches[3] picks the file. A path whose revision has other characters does not match.
        m_server.Get("/(.+)/resolve/([0-9a-f]+)/(.+)", [this](const httplib::Request &request,
                                                              httplib::Response &response) {
            if (request.matches[3].str() == "config.json") {
                response.set_content(config(), "application/json");
                return;
            }
            // The provider is called again and again with the current offset and the length still
            // to send, until m_size bytes have gone out, so a multi-GB body is never held in
            // memory.
            response.set_content_provider(
                static_cast<std::size_t>(m_size), "application/octet-stream",
                [](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                    // One shared block of 1 MiB serves every call. The smaller of the remaining
                    // length and the block is sent, so a 1,024 MiB file takes 1,024 full writes
                    // and the last one never runs past the end.
                    static const std::string zeros(static_cast<std::size_t>(mib), '\0');
                    (void)offset;
                    return sink.write(zeros.data(), std::min(length, zeros.size()));
                });
        });
        // Binding happens here, before the thread starts, so that the port is known and url() is
        // valid as soon as the constructor returns.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::jthread([this] { m_server.listen_after_bind(); });
    }
    // Makes listen_after_bind() return; without it the join in m_thread's destructor would never
    // end.
    ~ZeroHub() { m_server.stop(); }
    [[nodiscard]] std::string url() const {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/";
    }
    // The served body, its size in downloadCard() and its digest all come from this one function,
    // so they cannot drift apart.
    static std::string config() { return R"({"model_type":"llama"})"; }

private:
    std::int64_t m_size;
    httplib::Server m_server;
    int m_port = 0;
    // Declared last so that it is destroyed first: the thread is joined while m_server still
    // exists.
    std::jthread m_thread;
};

std::string zerosSHA256(const fs::path &scratch, std::int64_t size) {
    const fs::path file = scratch / "zeros.bin";
    { std::ofstream create(file); }
    // Growing an empty file fills it with zeros, the same bytes ZeroHub sends, without writing
    // them out. The digest therefore fits a download of the same size.
    fs::resize_file(file, static_cast<std::uintmax_t>(size));
    std::string digest = local::FileDigest::sha256(file, [] { return true; });
    fs::remove(file);
    return digest;
}

std::string configSHA256(const fs::path &scratch) {
    writeFile(scratch / "config.json", ZeroHub::config());
    return local::FileDigest::sha256(scratch / "config.json", [] { return true; });
}

// The application's on-device state over a scratch folder: ten installed models of 4 GiB sparse
// weights, a 300-entry shipped catalogue (three installed models offered an update) and, for
// the download, a scripted model loaded in the engine.
struct Setup {
    // Member order matters: members are destroyed in reverse, so models goes before library, store
    // and hub, and the scratch folder outlives them all.
    bench::ScratchFolder scratch{"zorva-bench-localmodels",
                                 std::getenv("ZORVA_BENCH_DIR")
                                     ? fs::path(std::getenv("ZORVA_BENCH_DIR"))
                                     : fs::current_path()};
    // Must stay ahead of hub, which is built from it. A setting of 256 gives 268,435,456 bytes;
    // unset, it is 1 GiB.
    std::int64_t downloadBytes = (std::getenv("ZORVA_BENCH_LOCAL_DOWNLOAD_MIB")
                                      ? std::atoll(std::getenv("ZORVA_BENCH_LOCAL_DOWNLOAD_MIB"))
                                      : 1024) *
                                 mib;
    ZeroHub hub{downloadBytes};
    std::shared_ptr<persistence::ZorvaStore> store = std::make_shared<persistence::ZorvaStore>(
        persistence::ZorvaStore::inMemory, persistence::ZorvaStore::Options(1 << 20, 50));
    std::unique_ptr<ui::ModelLibrary> library;
    std::unique_ptr<ui::LocalModels> models;
    std::string zerosDigest;
    std::string configDigest;

    // Lays out the model folders, catalogue file and digests first, then builds the library and
    // the state over them, and last starts the state and loads a model. The final two steps spin
    // event loops through wait(), so the application must already exist.
    Setup() {
        const fs::path root = scratch.path() / "Models";
        std::vector<local::LocalModelCard> catalogue;
        for (int i = 0; i < 300; ++i) {
            auto card = local::testing::validCard("model-" + std::to_string(i), 4 * gib);
            // Entries 0 to 2 get another revision than the rest of the catalogue, while the
            // installed copies below keep the one validCard() gives. That difference is what
            // offers the three updates.
            card.revision = std::string(40, i < 3 ? 'b' : 'a');
            catalogue.push_back(card);
        }
        for (int i = 0; i < 10; ++i) {
            auto card = local::testing::validCard("model-" + std::to_string(i), 4 * gib);
            const fs::path folder = root / card.id;
            // Also creates the model's folder, which the weights stream on the next line needs.
            writeFile(folder / "config.json", std::string(10, ' '));
            { std::ofstream weights(folder / "model.safetensors"); }
            // Sets only the length: the ten files count as 40 GiB together but take almost no
            // space where the file system supports sparse files.
            fs::resize_file(folder / "model.safetensors", static_cast<std::uintmax_t>(4 * gib));
            local::ModelStore::writeCard(card, folder / ".zorva");
            local::ModelStore::writeInstallRecord(
                local::InstallInfo{core::now(), card.revision, std::nullopt}, folder / ".zorva");
        }
        const fs::path loaded = root / "loaded";
        local::testing::writeScriptedModel(loaded,
                                           local::testing::scriptedAnswer({"Hello", " world"}));
        auto loadedCard = local::testing::validCard("loaded");
        // The card's own file list is replaced by what the scripted model really wrote, so names
        // and sizes match the disk. The digests are a fixed test value, not computed from the
        // contents.
        loadedCard.files.clear();
        for (const auto &entry : fs::directory_iterator(loaded)) {
            if (entry.is_regular_file()) {
                loadedCard.files.push_back(local::LocalModelFile{
                    entry.path().filename().string(), static_cast<std::int64_t>(entry.file_size()),
                    local::testing::sha('0'), std::nullopt});
            }
        }
        // Written after the folder was listed, so the card does not list its own metadata.
        local::ModelStore::writeCard(loadedCard, loaded / ".zorva");
        local::ModelStore::writeInstallRecord(
            local::InstallInfo{core::now(), loadedCard.revision, std::nullopt}, loaded / ".zorva");
        writeFile(scratch.path() / "catalog.json", local::testing::catalogFileText(catalogue));

        // Hashing reads the whole length, so it is done once here, outside the timed loops.
        zerosDigest = zerosSHA256(scratch.path(), downloadBytes);
        configDigest = configSHA256(scratch.path());

        ui::LocalModelsOptions options;
        options.modelsRoot = root;
        options.bundledCatalog = QString::fromStdString((scratch.path() / "catalog.json").string());
        options.sourceSettings.hubWebAddress = hub.url();
        // Gives no figure at all, so the real disk's free space does not enter the download.
        options.downloadConfiguration.freeSpace = [](const fs::path &) {
            return std::optional<std::int64_t>{};
        };
        library = std::make_unique<ui::ModelLibrary>(
            store, std::make_shared<core::InMemoryCredentialStore>(),
            [](const core::ModelRef &, std::stop_token) -> std::shared_ptr<core::ChatProvider> {
                return nullptr;
            },
            *bench::runner());
        models = std::make_unique<ui::LocalModels>(std::make_shared<core::URLSessionTransport>(),
                                                   store, local::ModelSourcePolicy::mirrorThenHub,
                                                   *bench::runner(), std::move(options));
        // Each step is waited for, so start() has finished before the load begins, and the model
        // is loaded before a benchmark starts timing.
        wait(models->start(*library));
        wait(models->load("loaded", false));
    }

    // Describes exactly what the hub serves for any id. With the default size, totalBytes is 22
    // bytes of config plus 1,073,741,824, that is 1,073,741,846.
    [[nodiscard]] local::LocalModelCard downloadCard(const std::string &id) const {
        auto card = local::testing::validCard(id);
        card.files = {
            local::LocalModelFile{"config.json",
                                  static_cast<std::int64_t>(ZeroHub::config().size()), configDigest,
                                  std::nullopt},
            local::LocalModelFile{"model.safetensors", downloadBytes, zerosDigest, std::nullopt}};
        card.totalBytes = card.files[0].size + downloadBytes;
        return card;
    }
};

// Built on the first call, by whichever benchmark runs first, and then shared. A global object
// would be built before main() has created the application.
Setup &setup() {
    static Setup instance;
    return instance;
}

void BM_RefreshInstalled(benchmark::State &state) {
    ui::LocalModels &models = *setup().models;
    qint64 gui = 0;
    for (auto _ : state) {
        // Reset in each pass so that only the event-loop time of this refresh is added to gui.
        TimedApplication::busyNs = 0;
        wait(models.refreshInstalled());
        gui += TimedApplication::busyNs;
    }
    // Nanoseconds to milliseconds, then the mean per pass: 60,000,000 ns over 20 passes gives 3.
    state.counters["guiMs"] =
        static_cast<double>(gui) / 1e6 / static_cast<double>(state.iterations());
    state.counters["installed"] = static_cast<double>(models.installed().size());
    state.counters["registry"] = static_cast<double>(models.registry().entries().size());
    state.counters["updates"] = static_cast<double>(models.updates().size());
}
BENCHMARK(BM_RefreshInstalled)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// Synchronous on the GUI thread: all of its time is GUI-thread time.
void BM_RefreshReports(benchmark::State &state) {
    ui::LocalModels &models = *setup().models;
    for (auto _ : state) {
        models.refreshReports();
    }
    state.counters["reports"] = static_cast<double>(models.reports().size());
}
BENCHMARK(BM_RefreshReports)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_DownloadBesideLoadedModel(benchmark::State &state) {
    Setup &s = setup();
    ui::LocalModels &models = *s.models;
    std::int64_t signals = 0;
    std::vector<QMetaObject::Connection> connections;
    // Context object of the connections: declared after signals, it is destroyed first, which cuts
    // them before the counter variable goes.
    QObject counter;
    const auto count = [&signals] { ++signals; };
    for (auto signal :
         {&ui::LocalModels::catalogChanged, &ui::LocalModels::catalogNoteChanged,
          &ui::LocalModels::installedChanged, &ui::LocalModels::statusesChanged,
          &ui::LocalModels::snapshotChanged, &ui::LocalModels::appleAvailabilityChanged,
          &ui::LocalModels::isRefreshingCatalogChanged, &ui::LocalModels::totalBytesChanged,
          &ui::LocalModels::freeBytesChanged, &ui::LocalModels::importedChanged,
          &ui::LocalModels::registryChanged, &ui::LocalModels::reportsChanged,
          &ui::LocalModels::measurementsChanged, &ui::LocalModels::favoritesChanged,
          &ui::LocalModels::operationsChanged, &ui::LocalModels::verificationsChanged,
          &ui::LocalModels::updatesChanged, &ui::LocalModels::lastCatalogRefreshChanged}) {
        connections.push_back(QObject::connect(&models, signal, &counter, count));
    }
    double seconds = 0;
    qint64 watched = 0;
    int run = 0;
    for (auto _ : state) {
        // A new id for each run, so no run finds an earlier model under its name.
        const std::string id = "download-" + std::to_string(run++);
        TimedApplication::watched = &models;
        TimedApplication::watchedNs = 0;
        const std::int64_t before = signals;
        QElapsedTimer timer;
        timer.start();
        wait(models.download(s.downloadCard(id)));
        QEventLoop loop;
        // The end of a run is the model appearing as complete in the installed list, not just the
        // end of download()'s future. The connection ends with loop, so it does not carry over to
        // the next run.
        QObject::connect(&models, &ui::LocalModels::installedChanged, &loop, [&] {
            for (const auto &model : models.installed()) {
                if (model.card.id == id && model.isComplete) {
                    loop.quit();
                }
            }
        });
        loop.exec();
        seconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;
        watched += TimedApplication::watchedNs;
        // Read before remove() below, so removal signals are left out; the value kept is that of
        // the last run.
        state.counters["signalsPerRun"] = static_cast<double>(signals - before);
        TimedApplication::watched = nullptr;
        // Removal is kept out of the benchmark's time and gives the disk space back before the
        // next run.
        state.PauseTiming();
        wait(models.remove(id));
        state.ResumeTiming();
    }
    // Three runs of 1,024 MiB in 6 seconds give 512.
    state.counters["MiBps"] = static_cast<double>(s.downloadBytes) * static_cast<double>(run) /
                              static_cast<double>(mib) / seconds;
    state.counters["signalsPerSecond"] = static_cast<double>(signals) / seconds;
    // Watched time as a share of the download time: 0.3 s over 6 s gives 5.
    state.counters["guiSharePercent"] = 100.0 * static_cast<double>(watched) / 1e9 / seconds;
    // Shows whether the model was still loaded after the downloads; a missing snapshot counts as
    // 0.
    state.counters["loaded"] = models.snapshot() && models.snapshot()->isLoaded("loaded") ? 1 : 0;
}
BENCHMARK(BM_DownloadBesideLoadedModel)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

int main(int argc, char **argv) {
    return zorva::bench::runOnTimedApplication(argc, argv);
}
