// The Models tab's on-device pages on the offscreen platform, over servers on 127.0.0.1.
//
// Hub search: Search pressed to the frame that has painted all 30 result rows, against a Hub
// answering after 50 ms (reported with that latency taken off), and how soon a superseded
// search's worker stops. Detail sheet: a card's click to the end of the sheet's first frame for
// a loaded model on the bootstrapped application model, and the open sheet's frames while the
// file check hashes a 4 GiB model. Every figure carries the machine's load average: other builds
// share it.
#include "BenchRunner.hpp"
#include "CatalogCards.hpp"
#include "GuiWaits.hpp"
#include "HeapCounter.hpp"
#include "LocalHTTPServer.hpp"
#include "MachineLoad.hpp"
#include "ScratchFolder.hpp"
#include "ScriptedModels.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Tokens/ZorvaStyle.hpp"
#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"
#include "ZorvaLocal/DownloadTransport/URLSessionDownloadTransport.hpp"
#include "ZorvaLocal/HubDiscovery/HubDiscovery.hpp"
#include "ZorvaLocal/ModelStore/FileDigest.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"
#include "ZorvaLocal/Runtime/RuntimeSupport.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Bootstrap/BootstrapSeams.hpp"
#include "ZorvaUI/App/LaunchOptions.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Operations/LocalModelOperations.hpp"
#include "ZorvaUI/Models/Hub/DownloadProgressView.hpp"
#include "ZorvaUI/Models/Hub/HubBrowserController.hpp"
#include "ZorvaUI/Models/Hub/HubBrowserScreen.hpp"
#include "ZorvaUI/Models/Hub/HubRepositoryController.hpp"
#include "ZorvaUI/Models/Hub/HubRepositoryScreen.hpp"
#include "ZorvaUI/Models/Hub/HubResultRow.hpp"
#include "ZorvaUI/Models/Hub/LocalModelCardView.hpp"
#include "ZorvaUI/Models/Hub/LocalModelDetailSheet.hpp"
#include "ZorvaUI/Models/ModelsBrowser/ModelsBrowser.hpp"
#include "ZorvaUI/Models/ModelsScreen/ModelsScreen.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zorva;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t mib = std::int64_t{1} << 20;
constexpr std::int64_t gib = std::int64_t{1} << 30;

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// The benchmarks' application: times every event the GUI thread handles, calls `painted` after
// each paint it delivered and `outerEnded` after each outermost event (one step of the event
// loop: a frame's paints all happen within one).
class FrameApplication final : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override {
        const QEvent::Type type = event->type();
        const bool isPaint = type == QEvent::Paint;
        // Static text: still there if the event deletes the receiver.
        const char *const className = receiver->metaObject()->className();
        const Clock::time_point begun = Clock::now();
        ++depth;
        const bool handled = QApplication::notify(receiver, event);
        --depth;
        const Clock::time_point ended = Clock::now();
        const auto spent = ended - begun;
        if (spent > longest) {
            longest = spent;
            longestEvent = std::string(className) + " " + std::to_string(static_cast<int>(type));
        }
        if (isPaint && painted) {
            painted(receiver);
        }
        if (depth == 0) {
            outerBusy += spent;
            if (outerEnded) {
                outerEnded(ended, spent);
            }
        }
        return handled;
    }

    static inline std::function<void(QObject *)> painted;
    static inline std::function<void(Clock::time_point, Clock::duration)> outerEnded;
    static inline Clock::duration longest{};
    // The receiver's class and the event's type of the longest.
    static inline std::string longestEvent;
    static inline Clock::duration outerBusy{};

private:
    static inline int depth = 0;
};

// Clears the application's hooks when it ends.
struct Hooks {
    Hooks() = default;
    ~Hooks() {
        FrameApplication::painted = {};
        FrameApplication::outerEnded = {};
    }
    Hooks(const Hooks &) = delete;
    Hooks &operator=(const Hooks &) = delete;
};

template <class T>
T *ancestor(QObject *object) {
    for (; object != nullptr; object = object->parent()) {
        if (auto *found = qobject_cast<T *>(object)) {
            return found;
        }
    }
    return nullptr;
}

void writeFile(const fs::path &path, const std::string &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string digest(const fs::path &file) {
    return local::FileDigest::sha256(file, [] { return true; });
}

// ---- the Hub search page ----

// The Hub's JSON type, with its parameter as the Hub sends it; the test server only compresses
// bodies whose type is the bare one, and compressing took longer than the page.
constexpr const char *json = "application/json; charset=utf-8";

// One listing element of a loadable MLX repository, as the Hub's search lists it.
core::JSONValue listed(const std::string &id, std::int64_t downloads, std::int64_t bytes) {
    return core::JSONValue::object(
        {{"id", id},
         {"sha", std::string(40, 'a')},
         {"library_name", "mlx"},
         {"pipeline_tag", "text-generation"},
         {"tags", core::JSONValue::array({"mlx", "safetensors"})},
         {"downloads", downloads},
         {"likes", 3},
         {"gated", false},
         {"safetensors", core::JSONValue::object({{"total", bytes}})},
         {"config",
          core::JSONValue::object({{"model_type", "llama"},
                                   {"quantization", core::JSONValue::object({{"bits", 4}})}})}});
}

// Names, download counts and sizes differ from one prefix to another, as two searches' answers do.
std::string listing(const std::string &prefix, int count) {
    const auto seed = static_cast<std::int64_t>(std::hash<std::string>{}(prefix) % 1'000);
    core::JSONValue::Array items;
    for (int i = 0; i < count; ++i) {
        items.push_back(listed("mlx-community/" + prefix + "-" + std::to_string(i) + "-4bit",
                               12'345 + 997 * (seed + i), 1'000'000'000 + 7'000'000 * (seed + i)));
    }
    return core::JSONValue(std::move(items)).serialized();
}

// A Hub on 127.0.0.1 whose search for a text answers 30 repositories named "Model-<text>-…"
// after `latency`; a search for "slow" is held until the benchmark lets it go (or 5 s) and
// answers other repositories.
class SearchHub {
public:
    static constexpr auto latency = 50ms;

    SearchHub() {
        m_server.Get(
            "/api/models", [this](const httplib::Request &request, httplib::Response &response) {
                if (request.get_param_value("search") == "slow") {
                    const int released = m_released.load();
                    m_slowArrived.fetch_add(1);
                    const auto end = Clock::now() + 5s;
                    while (m_released.load() == released && Clock::now() < end && !m_stopping) {
                        std::this_thread::sleep_for(2ms);
                    }
                    response.set_content(listing("Slow", 30), json);
                    return;
                }
                std::string body = listing("Model-" + request.get_param_value("search"), 30);
                arrivedAt.store(Clock::now().time_since_epoch().count());
                std::this_thread::sleep_for(latency);
                response.set_content(std::move(body), json);
            });
        // Headers and body leave at once, not held for a delayed acknowledgement.
        m_server.set_tcp_nodelay(true);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::jthread([this] { m_server.listen_after_bind(); });
    }
    ~SearchHub() {
        m_stopping = true;
        m_server.stop();
    }
    SearchHub(const SearchHub &) = delete;
    SearchHub &operator=(const SearchHub &) = delete;

    [[nodiscard]] core::URL endpoint() const {
        return core::URL::parse("http://127.0.0.1:" + std::to_string(m_port) + "/").value();
    }
    [[nodiscard]] int slowArrived() const { return m_slowArrived.load(); }
    void releaseSlow() { m_released.fetch_add(1); }
    // Clock ticks of the latest search's arrival.
    std::atomic<Clock::rep> arrivedAt{0};

private:
    std::atomic<int> m_slowArrived{0};
    std::atomic<int> m_released{0};
    std::atomic<bool> m_stopping{false};
    httplib::Server m_server;
    int m_port = 0;
    std::jthread m_thread;
};

// The application's transport, noting when a request gave up because its stop was requested.
class StopNotingTransport final : public core::HTTPTransport {
public:
    core::HTTPData send(const core::URLRequest &request, const std::stop_token &stop) override {
        try {
            core::HTTPData data = m_inner.send(request, stop);
            answeredAt.store(Clock::now().time_since_epoch().count());
            return data;
        } catch (...) {
            if (stop.stop_requested()) {
                stoppedAt.store(Clock::now().time_since_epoch().count());
            }
            throw;
        }
    }
    core::HTTPLineStream stream(core::URLRequest request, const std::stop_token &stop) override {
        return m_inner.stream(std::move(request), stop);
    }

    // Clock ticks of the latest stopped request, 0 before any.
    std::atomic<Clock::rep> stoppedAt{0};
    // Clock ticks of the latest answer received.
    std::atomic<Clock::rep> answeredAt{0};

private:
    core::URLSessionTransport m_inner;
};

// The configuration of a transport that trusts the benchmark Hub's test certificate.
template <class Transport>
auto trustingTestCertificate() {
    auto configuration = Transport::defaultConfiguration();
    configuration.trustedCertificates = testsupport::TestCertificate::shared().certificatePEM;
    return configuration;
}

// The application model's transport: requests to the address the benchmark serves go through,
// any other fails at once.
class ServedOnly final : public core::HTTPTransport {
public:
    explicit ServedOnly(std::string base)
        : m_base(std::move(base))
        , m_inner(trustingTestCertificate<core::URLSessionTransport>()) {}
    core::HTTPData send(const core::URLRequest &request, const std::stop_token &stop) override {
        check(request);
        return m_inner.send(request, stop);
    }
    core::HTTPLineStream stream(core::URLRequest request, const std::stop_token &stop) override {
        check(request);
        return m_inner.stream(std::move(request), stop);
    }

private:
    void check(const core::URLRequest &request) const {
        if (!request.url.string().starts_with(m_base)) {
            throw core::ZorvaError::network("offline benchmark");
        }
    }
    std::string m_base;
    core::URLSessionTransport m_inner;
};

struct SearchSetup {
    SearchHub server;
    std::shared_ptr<StopNotingTransport> transport = std::make_shared<StopNotingTransport>();
    local::HubDiscovery hub{transport, server.endpoint(), local::RuntimeSupport::installed()};
    local::DeviceFacts device{local::DeviceFacts::Platform::linux, "bench-cpu", "6.1.0",
                              std::int64_t{16} << 30};
};

SearchSetup &searchSetup() {
    static SearchSetup instance;
    return instance;
}

bool loadedWith(const ui::HubBrowserController &controller, std::string_view prefix) {
    const auto *loaded =
        std::get_if<ui::HubBrowserController::Phase::loaded>(&controller.phase().value);
    return loaded != nullptr && !loaded->results.empty() &&
           loaded->results.front().name.starts_with(prefix);
}

// Search pressed to the end of the frame in which the last of the 30 result rows was first
// painted after it, on the page `pageFor` gives for each search (tall enough to show every row).
// The searches alternate between two texts, so each answer lists other repositories than the one
// before.
void measureSearchToPaintedResults(benchmark::State &state,
                                   const std::function<ui::HubBrowserScreen &()> &pageFor) {
    SearchSetup &s = searchSetup();
    Hooks hooks;
    std::set<QObject *> rows;
    std::optional<Clock::time_point> allPainted;
    bool complete = false;
    FrameApplication::painted = [&](QObject *receiver) {
        if (qobject_cast<ui::HubResultRow *>(receiver) != nullptr) {
            rows.insert(receiver);
            complete = complete || rows.size() >= 30;
        }
    };
    std::optional<double> paintedCPU;
    FrameApplication::outerEnded = [&](Clock::time_point ended, Clock::duration) {
        if (complete && !allPainted) {
            allPainted = ended;
            paintedCPU = bench::threadCPUMilliseconds();
        }
    };

    std::vector<double> pressedToPainted;
    std::vector<double> minusLatency;
    std::vector<double> answerToPainted;
    std::vector<double> toServer;
    std::vector<double> serverToWorker;
    std::vector<double> workerToPhase;
    // The GUI thread's CPU time from the press to the painted rows: the page's own work, the
    // wait for the Hub excluded.
    std::vector<double> guiCPU;
    // The same from the answer's phase to the painted rows: what the answer itself costs.
    std::vector<double> answerCPU;
    const double loadBefore = bench::loadAverage();
    int searches = 0;
    for (auto _ : state) {
        ui::HubBrowserScreen &screen = pageFor();
        ui::HubBrowserController &controller = screen.controller();
        const std::string text = searches++ % 2 == 0 ? "qwen" : "gemma";
        controller.setText(text);
        std::optional<Clock::time_point> loadedAt;
        double loadedCPU = 0;
        QObject context;
        QObject::connect(&controller, &ui::HubBrowserController::phaseChanged, &context, [&] {
            if (loadedWith(controller, "Model-" + text)) {
                loadedAt = Clock::now();
                loadedCPU = bench::threadCPUMilliseconds();
            }
        });
        rows.clear();
        complete = false;
        allPainted.reset();
        paintedCPU.reset();
        const double cpuBefore = bench::threadCPUMilliseconds();
        const Clock::time_point pressed = Clock::now();
        screen.searchButton()->click();
        if (!bench::runUntil([&] { return allPainted.has_value(); }, 20s) || !loadedAt) {
            state.SkipWithError("the 30 results were not painted");
            break;
        }
        guiCPU.push_back(*paintedCPU - cpuBefore);
        answerCPU.push_back(*paintedCPU - loadedCPU);
        pressedToPainted.push_back(milliseconds(*allPainted - pressed));
        minusLatency.push_back(pressedToPainted.back() - milliseconds(SearchHub::latency));
        answerToPainted.push_back(milliseconds(*allPainted - *loadedAt));
        const auto at = [](const std::atomic<Clock::rep> &ticks) {
            return Clock::time_point(Clock::duration(ticks.load()));
        };
        toServer.push_back(milliseconds(at(s.server.arrivedAt) - pressed));
        serverToWorker.push_back(
            milliseconds(at(s.transport->answeredAt) - at(s.server.arrivedAt)) -
            milliseconds(SearchHub::latency));
        workerToPhase.push_back(milliseconds(*loadedAt - at(s.transport->answeredAt)));
        state.SetIterationTime(minusLatency.back() / 1000);
    }
    state.counters["minusLatencyP50ms"] = percentile(minusLatency, 0.5);
    state.counters["minusLatencyP99ms"] = percentile(minusLatency, 0.99);
    state.counters["pressedToPaintedP50ms"] = percentile(pressedToPainted, 0.5);
    state.counters["answerToPaintedP50ms"] = percentile(answerToPainted, 0.5);
    state.counters["answerToPaintedP99ms"] = percentile(answerToPainted, 0.99);
    state.counters["pressedToRequestP50ms"] = percentile(toServer, 0.5);
    state.counters["answerTransferP50ms"] = percentile(serverToWorker, 0.5);
    state.counters["workerToPhaseP50ms"] = percentile(workerToPhase, 0.5);
    state.counters["guiCPUPressedToPaintedP50ms"] = percentile(guiCPU, 0.5);
    state.counters["guiCPUPressedToPaintedP99ms"] = percentile(guiCPU, 0.99);
    state.counters["guiCPUAnswerToPaintedP50ms"] = percentile(answerCPU, 0.5);
    state.counters["guiCPUAnswerToPaintedP99ms"] = percentile(answerCPU, 0.99);
    state.counters["rowsPainted"] = static_cast<double>(rows.size());
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}

// A page that has shown results before searches again.
void BM_HubSearchToPaintedResults(benchmark::State &state) {
    SearchSetup &s = searchSetup();
    ui::HubBrowserScreen screen(s.hub, s.device, *bench::runner());
    screen.resize(720, 3'200);
    screen.show();
    bench::runUntil([] { return false; }, 100ms);
    measureSearchToPaintedResults(state, [&]() -> ui::HubBrowserScreen & { return screen; });
}
BENCHMARK(BM_HubSearchToPaintedResults)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

// A page's first search, no row built yet: a new page for each.
void BM_HubSearchFirstToPaintedResults(benchmark::State &state) {
    SearchSetup &s = searchSetup();
    std::unique_ptr<ui::HubBrowserScreen> screen;
    measureSearchToPaintedResults(state, [&]() -> ui::HubBrowserScreen & {
        screen.reset();
        screen = std::make_unique<ui::HubBrowserScreen>(s.hub, s.device, *bench::runner());
        screen->resize(720, 3'200);
        screen->show();
        bench::runUntil([] { return false; }, 100ms);
        return *screen;
    });
}
BENCHMARK(BM_HubSearchFirstToPaintedResults)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);

// A search held by the Hub, then a second one: from starting the second to the first's request
// giving up on its stop (its worker ends right after); the first must never write the phase.
void BM_HubSupersededSearchStops(benchmark::State &state) {
    SearchSetup &s = searchSetup();
    ui::HubBrowserScreen screen(s.hub, s.device, *bench::runner());
    screen.resize(720, 1'200);
    screen.show();
    ui::HubBrowserController &controller = screen.controller();
    int staleWrites = 0;
    QObject context;
    QObject::connect(&controller, &ui::HubBrowserController::phaseChanged, &context, [&] {
        if (loadedWith(controller, "Slow")) {
            ++staleWrites;
        }
    });
    std::vector<double> stopped;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        const int arrived = s.server.slowArrived();
        controller.setText("slow");
        screen.search();
        if (!bench::runUntil([&] { return s.server.slowArrived() > arrived; }, 20s)) {
            state.SkipWithError("the first search did not reach the Hub");
            break;
        }
        const Clock::rep before = s.transport->stoppedAt.load();
        controller.setText("qwen");
        const Clock::time_point second = Clock::now();
        screen.search();
        if (!bench::runUntil(
                [&] {
                    return s.transport->stoppedAt.load() != before &&
                           loadedWith(controller, "Model");
                },
                20s)) {
            state.SkipWithError("the first search did not stop");
            break;
        }
        const Clock::time_point stop{Clock::duration(s.transport->stoppedAt.load())};
        stopped.push_back(milliseconds(stop - second));
        state.SetIterationTime(stopped.back() / 1000);
        // Let the held answer go to its closed connection, and give a late write its chance.
        s.server.releaseSlow();
        bench::runUntil([] { return false; }, 20ms);
    }
    bench::runUntil([] { return false; }, 200ms);
    state.counters["stopP50ms"] = percentile(stopped, 0.5);
    state.counters["stopP99ms"] = percentile(stopped, 0.99);
    state.counters["stopMaxms"] = percentile(stopped, 1);
    state.counters["staleWrites"] = staleWrites;
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_HubSupersededSearchStops)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

// ---- the model detail sheet ----

// A scripted model's folder written as an installed catalogue model with its real digests.
local::LocalModelCard installScripted(const std::string &id, const fs::path &modelsRoot) {
    const fs::path folder = modelsRoot / id;
    local::testing::writeScriptedModel(folder, local::testing::scriptedAnswer({"Hello", " world"}));
    local::LocalModelCard card = local::testing::validCard(id);
    card.files.clear();
    card.totalBytes = 0;
    for (const auto &entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const auto size = static_cast<std::int64_t>(entry.file_size());
        card.files.push_back(local::LocalModelFile{entry.path().filename().string(), size,
                                                   digest(entry.path()), std::nullopt});
        card.totalBytes += size;
    }
    std::sort(card.files.begin(), card.files.end(),
              [](const auto &a, const auto &b) { return a.path < b.path; });
    local::ModelStore::writeCard(card, folder / ".zorva");
    local::ModelStore::writeInstallRecord(local::InstallInfo{core::now(), card.revision, {}},
                                          folder / ".zorva");
    return card;
}

// An installed model whose weights are one sparse file of `bytes` (no disk space, read as
// zeros), with the matching digest.
local::LocalModelCard installLarge(const std::string &id, const fs::path &modelsRoot,
                                   std::int64_t bytes) {
    const fs::path folder = modelsRoot / id;
    writeFile(folder / "config.json", R"({"model_type":"llama"})");
    { std::ofstream create(folder / "model.safetensors"); }
    fs::resize_file(folder / "model.safetensors", static_cast<std::uintmax_t>(bytes));
    local::LocalModelCard card = local::testing::validCard(id, bytes);
    card.files = {
        local::LocalModelFile{"config.json",
                              static_cast<std::int64_t>(fs::file_size(folder / "config.json")),
                              digest(folder / "config.json"), std::nullopt},
        local::LocalModelFile{"model.safetensors", bytes, digest(folder / "model.safetensors"),
                              std::nullopt}};
    card.totalBytes = card.files[0].size + bytes;
    local::ModelStore::writeCard(card, folder / ".zorva");
    local::ModelStore::writeInstallRecord(local::InstallInfo{core::now(), card.revision, {}},
                                          folder / ".zorva");
    return card;
}

std::int64_t largeBytes() {
    const char *chosen = std::getenv("ZORVA_BENCH_LARGE_MODEL_MIB");
    return (chosen != nullptr ? std::atoll(chosen) : 4096) * mib;
}

// The file tree of a repository of `count` files as pages of 1,000 elements: the configuration
// and tokenizer files in git, `shards` weight shards in large-file storage (as many as a download
// may hold with them), and the rest sample images in git, which the discovery leaves out.
std::vector<std::string> treePages(int count, int shards) {
    std::vector<std::string> pages;
    core::JSONValue::Array page;
    const auto gitFile = [](const std::string &path, std::int64_t size) {
        return core::JSONValue::object(
            {{"type", "file"}, {"path", path}, {"size", size}, {"oid", std::string(40, 'd')}});
    };
    for (int i = 0; i < count; ++i) {
        char name[64];
        if (i == 0) {
            page.push_back(gitFile("config.json", 22));
        } else if (i == 1) {
            page.push_back(gitFile("tokenizer.json", 2'000'000));
        } else if (i == 2) {
            page.push_back(gitFile("tokenizer_config.json", 4'000));
        } else if (i < 3 + shards) {
            std::snprintf(name, sizeof name, "model-%05d-of-%05d.safetensors", i - 2, shards);
            page.push_back(core::JSONValue::object(
                {{"type", "file"},
                 {"path", std::string(name)},
                 {"size", 134},
                 {"oid", std::string(40, 'c')},
                 {"lfs",
                  core::JSONValue::object({{"oid", std::string(64, 'b')}, {"size", 1'000'000}})}}));
        } else {
            std::snprintf(name, sizeof name, "samples/sample-%05d.png", i - 2 - shards);
            page.push_back(gitFile(name, 40'000));
        }
        if (page.size() == 1'000 || i + 1 == count) {
            pages.push_back(core::JSONValue(std::move(page)).serialized());
            page = {};
        }
    }
    return pages;
}

// A Hub on 127.0.0.1 over TLS (the test certificate) serving every repository's files:
// config.json, and weights of `size` zero bytes sent 32 KiB at a time at `bytesPerSecond`. Its
// JSON interface describes one repository of 5,000 files, its tree in pages linked by "Link"
// headers.
class PacedHub {
public:
    static constexpr std::size_t chunk = 32 * 1024;
    static constexpr const char *bigRepository = "bench-community/Big-Model-4bit";
    static constexpr int bigFiles = 5'000;
    // With the three configuration files, the most files a download may hold.
    static constexpr int bigShards = 253;

    PacedHub(std::int64_t size, std::int64_t bytesPerSecond)
        : m_size(size)
        , m_pause(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
              static_cast<double>(chunk) / static_cast<double>(bytesPerSecond)))) {
        httplib::Server &routes = m_server.routes();
        routes.Get("/api/models/(.+)/tree/([0-9a-f]+)", [this](const httplib::Request &request,
                                                               httplib::Response &response) {
            const std::size_t cursor =
                request.has_param("cursor") ? std::stoul(request.get_param_value("cursor")) : 0;
            if (request.matches[1].str() != bigRepository || cursor >= m_tree.size()) {
                response.status = 404;
                return;
            }
            response.set_content(m_tree[cursor], json);
            if (cursor + 1 < m_tree.size()) {
                response.set_header("Link", "<" + url() + "api/models/" + bigRepository + "/tree/" +
                                                request.matches[2].str() +
                                                "?recursive=true&limit=1000&cursor=" +
                                                std::to_string(cursor + 1) + ">; rel=\"next\"");
            } else {
                m_lastTreePage.store(Clock::now().time_since_epoch().count());
            }
        });
        routes.Get("/api/models/(.+)",
                   [](const httplib::Request &request, httplib::Response &response) {
                       const std::string repo = request.matches[1].str();
                       if (repo != bigRepository &&
                           !repo.starts_with(std::string(bigRepository) + "/revision/")) {
                           response.status = 404;
                           return;
                       }
                       response.set_content(information(), json);
                   });
        routes.Get("/(.+)/resolve/([0-9a-f]+)/(.+)", [this](const httplib::Request &request,
                                                            httplib::Response &response) {
            if (request.matches[3].str() == "config.json") {
                response.set_content(config(), json);
                return;
            }
            response.set_content_provider(
                static_cast<std::size_t>(m_size), "application/octet-stream",
                [this](std::size_t, std::size_t length, httplib::DataSink &sink) {
                    static const std::string zeros(chunk, '\0');
                    std::this_thread::sleep_for(m_pause);
                    return !m_stopping && sink.write(zeros.data(), std::min(length, chunk));
                });
        });
        // Headers and body leave at once, not held for a delayed acknowledgement.
        routes.set_tcp_nodelay(true);
        m_server.start();
    }
    ~PacedHub() { m_stopping = true; }
    PacedHub(const PacedHub &) = delete;
    PacedHub &operator=(const PacedHub &) = delete;

    [[nodiscard]] std::string url() const { return m_server.url("/"); }
    static std::string config() { return R"({"model_type":"llama"})"; }
    // Clock ticks of the latest answer of the big repository's last tree page, 0 before any.
    [[nodiscard]] Clock::rep lastTreePage() const { return m_lastTreePage.load(); }

private:
    static std::string information() {
        return core::JSONValue::object(
                   {{"id", bigRepository},
                    {"sha", std::string(40, 'e')},
                    {"library_name", "mlx"},
                    {"pipeline_tag", "text-generation"},
                    {"tags", core::JSONValue::array({"mlx", "safetensors"})},
                    {"cardData", core::JSONValue::object({{"license", "apache-2.0"}})},
                    {"config",
                     core::JSONValue::object(
                         {{"model_type", "llama"},
                          {"quantization", core::JSONValue::object({{"bits", 4}})},
                          {"tokenizer_config",
                           core::JSONValue::object({{"chat_template", "{{ messages }}"}})}})},
                    {"safetensors", core::JSONValue::object({{"total", 253'000'000}})},
                    {"gated", false},
                    {"disabled", false},
                    {"downloads", 1'200},
                    {"likes", 7}})
            .serialized();
    }

    const std::vector<std::string> m_tree = treePages(bigFiles, bigShards);
    std::atomic<Clock::rep> m_lastTreePage{0};
    std::int64_t m_size;

    Clock::duration m_pause;
    std::atomic<bool> m_stopping{false};
    testsupport::LocalHTTPServer m_server{testsupport::LocalHTTPServer::Security::tls};
};

// Catalogue cards of models the paced Hub serves, with the digests of what it sends.
std::vector<local::LocalModelCard> servedCards(const fs::path &scratch, int count,
                                               std::int64_t size) {
    writeFile(scratch / "config.json", PacedHub::config());
    { std::ofstream create(scratch / "zeros.bin"); }
    fs::resize_file(scratch / "zeros.bin", static_cast<std::uintmax_t>(size));
    const local::LocalModelFile config{"config.json",
                                       static_cast<std::int64_t>(PacedHub::config().size()),
                                       digest(scratch / "config.json"), std::nullopt};
    const local::LocalModelFile weights{"model.safetensors", size, digest(scratch / "zeros.bin"),
                                        std::nullopt};
    fs::remove(scratch / "zeros.bin");
    std::vector<local::LocalModelCard> out;
    for (int i = 0; i < count; ++i) {
        local::LocalModelCard card = local::testing::validCard("served-" + std::to_string(i));
        card.displayName = "Served " + std::to_string(i);
        card.files = {config, weights};
        card.totalBytes = config.size + size;
        out.push_back(std::move(card));
    }
    return out;
}

constexpr int servedCount = 3;
constexpr std::int64_t servedBytes = 12 * mib;
constexpr std::int64_t servedBytesPerSecond = 1'200'000;

// The application model bootstrapped over a scratch data folder: a tiny scripted model
// installed and loaded and a large one installed, three models the paced Hub serves and three
// more, all in the shipped catalogue (eight cards).
struct AppSetup {
    bench::ScratchFolder scratch{"zorva-bench-modelpages", bench::scratchBase()};
    PacedHub hub{servedBytes, servedBytesPerSecond};
    std::shared_ptr<ui::AppModel> model;
    std::int64_t large = largeBytes();
    std::vector<local::LocalModelCard> served;

    AppSetup() {
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        const fs::path root = scratch.path() / "Models";
        std::vector<local::LocalModelCard> catalogue{installScripted("tiny", root),
                                                     installLarge("large", root, large)};
        served = servedCards(scratch.path(), servedCount, servedBytes);
        catalogue.insert(catalogue.end(), served.begin(), served.end());
        for (int i = 0; i < 3; ++i) {
            auto card = local::testing::validCard("listed-" + std::to_string(i), 2 * gib);
            card.displayName = "Listed " + std::to_string(i);
            catalogue.push_back(std::move(card));
        }
        writeFile(scratch.path() / "catalog.json", local::testing::catalogFileText(catalogue));
        ui::BootstrapSeams seams;
        seams.transport = std::make_shared<ServedOnly>(hub.url());
        seams.local.downloadTransport = std::make_shared<local::URLSessionDownloadTransport>(
            trustingTestCertificate<local::URLSessionDownloadTransport>());
        seams.local.modelsRoot = root;
        seams.local.bundledCatalog =
            QString::fromStdString((scratch.path() / "catalog.json").string());
        seams.local.sourceSettings.hubWebAddress = hub.url();
        seams.local.sourceSettings.hubEndpoint = hub.url();
        seams.local.downloadConfiguration.freeSpace = [](const fs::path &) {
            return std::optional<std::int64_t>{};
        };
        model = bench::awaited(ui::bootstrap(ui::LaunchOptions{}, std::move(seams)));
        if (bench::awaited(model->local().load("tiny", false))) {
            std::abort();
        }
    }
    ~AppSetup() { model.reset(); }
    AppSetup(const AppSetup &) = delete;
    AppSetup &operator=(const AppSetup &) = delete;
};

std::unique_ptr<AppSetup> app;

AppSetup &appSetup() {
    if (!app) {
        app = std::make_unique<AppSetup>();
    }
    return *app;
}

// The Models tab in a window, as the application shows it.
struct Tab {
    QWidget window;
    ui::ModelsScreen *screen;

    explicit Tab(ui::AppModel &model)
        : screen(new ui::ModelsScreen(model, &window)) {
        window.resize(1'000, 900);
        screen->resize(window.size());
        window.show();
        screen->rebuildNow();
        bench::runUntil([] { return false; }, 200ms);
    }

    [[nodiscard]] ui::LocalModelCardView *card(const std::string &id) const {
        for (auto *card : screen->onDevice()->findChildren<ui::LocalModelCardView *>()) {
            if (card->entry().card.id == id && card->isVisible()) {
                return card;
            }
        }
        return nullptr;
    }
    // Closes the detail sheet and lets its widgets go.
    void closeDetail() const {
        screen->setDetail(std::nullopt);
        bench::runUntil([&] { return screen->detailSheet() == nullptr; }, 5s);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        bench::runUntil([] { return false; }, 20ms);
    }
};

// A click on the loaded model's card to the end of the first frame that painted its sheet.
void BM_DetailSheetClickToFirstFrame(benchmark::State &state) {
    AppSetup &s = appSetup();
    Tab tab(*s.model);
    Hooks hooks;
    bool sheetPainted = false;
    std::optional<Clock::time_point> frameEnd;
    double cpuAtFrameEnd = 0;
    FrameApplication::painted = [&](QObject *receiver) {
        sheetPainted = sheetPainted || ancestor<ui::LocalModelDetailSheet>(receiver) != nullptr;
    };
    FrameApplication::outerEnded = [&](Clock::time_point ended, Clock::duration) {
        if (sheetPainted && !frameEnd) {
            frameEnd = ended;
            cpuAtFrameEnd = bench::threadCPUMilliseconds();
        }
    };
    std::vector<double> opened;
    // The GUI thread's CPU time over the same span: what other programs took is left out.
    std::vector<double> openedCPU;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        ui::LocalModelCardView *card = tab.card("tiny");
        if (card == nullptr) {
            state.SkipWithError("no card shows the loaded model");
            break;
        }
        sheetPainted = false;
        frameEnd.reset();
        const Clock::time_point clicked = Clock::now();
        const double cpuAtClick = bench::threadCPUMilliseconds();
        card->header()->click();
        if (!bench::runUntil([&] { return frameEnd.has_value(); }, 20s)) {
            state.SkipWithError("the sheet was not painted");
            break;
        }
        opened.push_back(milliseconds(*frameEnd - clicked));
        openedCPU.push_back(cpuAtFrameEnd - cpuAtClick);
        state.SetIterationTime(opened.back() / 1000);
        state.PauseTiming();
        tab.closeDetail();
        state.ResumeTiming();
    }
    state.counters["p50ms"] = percentile(opened, 0.5);
    state.counters["p99ms"] = percentile(opened, 0.99);
    state.counters["maxms"] = percentile(opened, 1);
    state.counters["cpuP50ms"] = percentile(openedCPU, 0.5);
    state.counters["cpuP99ms"] = percentile(openedCPU, 0.99);
    state.counters["loaded"] =
        s.model->local().snapshot() && s.model->local().snapshot()->isLoaded("tiny") ? 1 : 0;
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_DetailSheetClickToFirstFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

// The large model's sheet open while its files are checked: a frame every 16 ms repaints the
// whole sheet (its paint time), the gaps between frame ends, and the longest step of the GUI
// thread while the check runs.
void BM_DetailSheetFramesDuringVerify(benchmark::State &state) {
    AppSetup &s = appSetup();
    Tab tab(*s.model);
    tab.screen->setDetail(ui::ModelDetailTarget{"large"});
    if (!bench::runUntil([&] { return tab.screen->detailSheet() != nullptr; }, 5s)) {
        state.SkipWithError("the sheet did not open");
        return;
    }
    bench::runUntil([] { return false; }, 200ms);
    QPointer<ui::ZorvaSheet> sheet = tab.screen->detailSheet();
    std::vector<double> paints;
    std::vector<double> gaps;
    // The GUI thread's CPU time from one frame's end to the next: the paint and whatever else
    // the thread did in between.
    std::vector<double> frameCPU;
    double longest = 0;
    double seconds = 0;
    bool intact = true;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        QTimer frames;
        frames.setTimerType(Qt::PreciseTimer);
        frames.setInterval(16);
        std::optional<Clock::time_point> lastEnd;
        double lastEndCPU = 0;
        QObject::connect(&frames, &QTimer::timeout, [&] {
            if (!sheet) {
                return;
            }
            const Clock::time_point begun = Clock::now();
            sheet->repaint();
            const Clock::time_point ended = Clock::now();
            const double endedCPU = bench::threadCPUMilliseconds();
            paints.push_back(milliseconds(ended - begun));
            if (lastEnd) {
                gaps.push_back(milliseconds(ended - *lastEnd));
                frameCPU.push_back(endedCPU - lastEndCPU);
            }
            lastEnd = ended;
            lastEndCPU = endedCPU;
        });
        const Clock::time_point begun = Clock::now();
        FrameApplication::longest = {};
        frames.start();
        const local::InstalledVerification result =
            bench::awaited(s.model->local().verify("large"), std::chrono::minutes(10));
        frames.stop();
        if (milliseconds(FrameApplication::longest) > longest) {
            longest = milliseconds(FrameApplication::longest);
            state.SetLabel("longest: " + FrameApplication::longestEvent);
        }
        seconds += std::chrono::duration<double>(Clock::now() - begun).count();
        intact = intact && result.isIntact();
    }
    state.counters["paintP50ms"] = percentile(paints, 0.5);
    state.counters["paintP99ms"] = percentile(paints, 0.99);
    state.counters["frameGapP50ms"] = percentile(gaps, 0.5);
    state.counters["frameGapP99ms"] = percentile(gaps, 0.99);
    state.counters["frameGapMaxms"] = percentile(gaps, 1);
    state.counters["frameCpuP50ms"] = percentile(frameCPU, 0.5);
    state.counters["frameCpuP99ms"] = percentile(frameCPU, 0.99);
    state.counters["frameCpuMaxms"] = percentile(frameCPU, 1);
    state.counters["longestGuiEventMs"] = longest;
    state.counters["frames"] = static_cast<double>(paints.size());
    state.counters["hashMiBps"] = static_cast<double>(s.large) *
                                  static_cast<double>(state.iterations()) /
                                  static_cast<double>(mib) / seconds;
    state.counters["modelGiB"] = static_cast<double>(s.large) / static_cast<double>(gib);
    state.counters["intact"] = intact ? 1 : 0;
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
    tab.closeDetail();
}
BENCHMARK(BM_DetailSheetFramesDuringVerify)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// Calls `onPaint` with each window's paint event rectangle while it lives: the area a change
// made the windows paint again. ZORVA_BENCH_PAINTS=1 also lists every widget painted.
class PaintedArea final : public QObject {
public:
    PaintedArea() { qApp->installEventFilter(this); }
    ~PaintedArea() override { qApp->removeEventFilter(this); }
    PaintedArea(const PaintedArea &) = delete;
    PaintedArea &operator=(const PaintedArea &) = delete;

    std::function<void(const QWidget &, const QRect &)> onPaint;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Paint || !watched->isWidgetType()) {
            return false;
        }
        const auto &widget = static_cast<const QWidget &>(*watched);
        const QRect rect = static_cast<const QPaintEvent *>(event)->rect();
        if (m_listing) {
            std::fprintf(stderr, "paint %s %s %dx%d\n", widget.metaObject()->className(),
                         qPrintable(widget.objectName()), rect.width(), rect.height());
        }
        if (widget.isWindow() && onPaint) {
            onPaint(widget, rect);
        }
        return false;
    }

private:
    const bool m_listing = std::getenv("ZORVA_BENCH_PAINTS") != nullptr;
};

// The Models tab on "All" (eight cards) with the first served model's sheet open, while the
// paced Hub serves three downloads at once (their statuses come through the on-device state as
// the application receives them). Each status is charged the GUI thread's busy time from its
// arrival to the next one's; after each, the shown cards whose model has no cached report are
// counted (each would be assessed again).
void BM_CardsAndSheetDuringDownloads(benchmark::State &state) {
    AppSetup &s = appSetup();
    ui::LocalModels &local = s.model->local();
    Tab tab(*s.model);
    tab.screen->browser().select(ui::ModelCategory::all);
    bench::runUntil([] { return false; }, 200ms);
    const auto shownCards = [&] {
        std::vector<ui::LocalModelCardView *> out;
        for (auto *card : tab.screen->onDevice()->findChildren<ui::LocalModelCardView *>()) {
            if (card->isVisible()) {
                out.push_back(card);
            }
        }
        return out;
    };
    tab.screen->setDetail(ui::ModelDetailTarget{s.served.front().id});
    bench::runUntil([] { return false; }, 200ms);

    Hooks hooks;
    std::vector<Clock::duration> perStatus;
    // The area painted after each status, in thousands of pixels of the windows' paint events.
    std::vector<double> paintedPerStatus;
    PaintedArea painted;
    std::vector<int> unassessed;
    // Every card seen shown during the downloads: eight when they are updated in place.
    std::set<const QObject *> builtCards;
    bool counting = false;
    FrameApplication::outerEnded = [&](Clock::time_point, Clock::duration spent) {
        if (counting && !perStatus.empty()) {
            perStatus.back() += spent;
        }
    };
    painted.onPaint = [&](const QWidget &, const QRect &rect) {
        if (counting && !paintedPerStatus.empty()) {
            paintedPerStatus.back() += static_cast<double>(rect.width()) * rect.height() / 1000;
        }
    };
    QObject context;
    QObject::connect(&local, &ui::LocalModels::statusesChanged, &context, [&] {
        if (!counting) {
            return;
        }
        perStatus.emplace_back();
        paintedPerStatus.push_back(0);
        int missing = 0;
        for (auto *card : shownCards()) {
            builtCards.insert(card);
            missing += local.reports().contains(card->entry().card.id) ? 0 : 1;
        }
        unassessed.push_back(missing);
    });
    const auto allInstalled = [&] {
        for (const auto &card : s.served) {
            const auto *entry = local.registry().entry(card.id);
            const auto status = local.statuses().find(card.id);
            if (entry == nullptr || !entry->isInstalled ||
                (status != local.statuses().end() &&
                 status->second.phase.kind() != local::DownloadStatus::Phase::Kind::completed)) {
                return false;
            }
        }
        return true;
    };

    double seconds = 0;
    double guiCPU = 0;
    Clock::duration busy{};
    std::size_t cards = 0;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        cards = shownCards().size();
        counting = true;
        const Clock::duration busyBefore = FrameApplication::outerBusy;
        const double cpuBefore = bench::threadCPUMilliseconds();
        const Clock::time_point begun = Clock::now();
        for (const auto &card : s.served) {
            (void)local.download(card);
        }
        const bool finished = bench::runUntil(allInstalled, std::chrono::seconds(60));
        seconds += std::chrono::duration<double>(Clock::now() - begun).count();
        guiCPU += bench::threadCPUMilliseconds() - cpuBefore;
        busy += FrameApplication::outerBusy - busyBefore;
        counting = false;
        if (!finished) {
            std::string why = "the downloads did not finish:";
            for (const auto &[id, status] : local.statuses()) {
                why += " " + id + ": " + ui::DownloadProgressView::phaseLabel(status).toStdString();
            }
            state.SkipWithError(why.c_str());
            break;
        }
        state.PauseTiming();
        for (const auto &card : s.served) {
            bench::awaited(local.remove(card.id));
        }
        state.ResumeTiming();
    }
    std::vector<double> statusMs;
    for (const auto &spent : perStatus) {
        statusMs.push_back(milliseconds(spent));
    }
    state.counters["statuses"] = static_cast<double>(perStatus.size());
    state.counters["statusesPerSecond"] = static_cast<double>(perStatus.size()) / seconds;
    state.counters["guiPerStatusP50ms"] = percentile(statusMs, 0.5);
    state.counters["guiPerStatusP99ms"] = percentile(statusMs, 0.99);
    state.counters["guiPerStatusMaxms"] = percentile(statusMs, 1);
    state.counters["guiBusySharePercent"] =
        100 * std::chrono::duration<double>(busy).count() / seconds;
    state.counters["guiThreadCPUSharePercent"] = 100 * guiCPU / 1000 / seconds;
    state.counters["paintedKpxPerStatusP50"] = percentile(paintedPerStatus, 0.5);
    state.counters["paintedKpxPerStatusP99"] = percentile(paintedPerStatus, 0.99);
    state.counters["shownCards"] = static_cast<double>(cards);
    state.counters["distinctCardsSeen"] = static_cast<double>(builtCards.size());
    state.counters["unassessedPerStatusMax"] =
        unassessed.empty() ? 0 : *std::max_element(unassessed.begin(), unassessed.end());
    double sum = 0;
    for (const int n : unassessed) {
        sum += n;
    }
    state.counters["unassessedPerStatusMean"] =
        unassessed.empty() ? 0 : sum / static_cast<double>(unassessed.size());
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
    tab.closeDetail();
}
BENCHMARK(BM_CardsAndSheetDuringDownloads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The repository page over a Hub repository of 5,000 files (five tree pages) that the discovery
// accepts (256 planned, the sample images left out): from the Hub answering the last tree page to
// the end of the first frame that painted the loaded page, and the heap's peak above what lived
// before the page was made.
void BM_HubRepositoryOf5000Files(benchmark::State &state) {
    AppSetup &s = appSetup();
    Hooks hooks;
    QWidget window;
    window.resize(1'000, 900);
    window.show();
    bool loaded = false;
    bool painted = false;
    std::optional<Clock::time_point> frameEnd;
    FrameApplication::painted = [&](QObject *receiver) {
        painted = painted || (loaded && ancestor<ui::HubRepositoryScreen>(receiver) != nullptr);
    };
    FrameApplication::outerEnded = [&](Clock::time_point ended, Clock::duration) {
        if (painted && !frameEnd) {
            frameEnd = ended;
        }
    };
    std::vector<double> latencies;
    std::vector<double> toPhase;
    std::optional<Clock::time_point> loadedAt;
    std::vector<double> peaks;
    std::size_t planned = 0;
    std::size_t ignored = 0;
    bool supported = true;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        loaded = false;
        painted = false;
        frameEnd.reset();
        loadedAt.reset();
        const Clock::rep pagesBefore = s.hub.lastTreePage();
        const std::size_t baseline = bench::liveBytes.load();
        bench::peakBytes.store(baseline);
        auto *screen = new ui::HubRepositoryScreen(*s.model, PacedHub::bigRepository, &window);
        QObject::connect(&screen->controller(), &ui::HubRepositoryController::phaseChanged, screen,
                         [&, screen] {
                             loaded = !screen->controller().phase().isLoading();
                             if (loaded && !loadedAt) {
                                 loadedAt = Clock::now();
                             }
                         });
        screen->resize(window.size());
        screen->show();
        if (!bench::runUntil([&] { return frameEnd.has_value(); }, 60s) ||
            s.hub.lastTreePage() == pagesBefore) {
            state.SkipWithError("the repository page was not painted");
            delete screen;
            break;
        }
        const Clock::time_point lastPage{Clock::duration(s.hub.lastTreePage())};
        latencies.push_back(milliseconds(*frameEnd - lastPage));
        toPhase.push_back(loadedAt ? milliseconds(*loadedAt - lastPage) : 0);
        peaks.push_back(static_cast<double>(bench::peakBytes.load() - baseline) /
                        static_cast<double>(mib));
        state.SetIterationTime(latencies.back() / 1000);
        const auto *shown = screen->controller().phase().loadedValue();
        supported = supported && shown != nullptr && shown->card.has_value();
        planned = shown != nullptr ? shown->inspection.plannedFiles.size() : 0;
        ignored = shown != nullptr ? shown->inspection.ignoredFiles.size() : 0;
        if (shown != nullptr && shown->cardError) {
            state.SetLabel("refused: " + *shown->cardError);
        } else if (shown != nullptr && shown->compatibility.reason()) {
            state.SetLabel("unsupported: " + *shown->compatibility.reason());
        }
        state.PauseTiming();
        delete screen;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["p50ms"] = percentile(latencies, 0.5);
    state.counters["p99ms"] = percentile(latencies, 0.99);
    state.counters["lastPageToPhaseP50ms"] = percentile(toPhase, 0.5);
    // The Hub client's inspection alone, on this thread: the last tree page to its return.
    {
        const local::HubRepositoryInspection inspection =
            s.model->local().hub().inspect(PacedHub::bigRepository, std::nullopt);
        const Clock::time_point returned = Clock::now();
        state.counters["inspectAfterLastPageMs"] =
            milliseconds(returned - Clock::time_point(Clock::duration(s.hub.lastTreePage())));
        const Clock::time_point judged = Clock::now();
        (void)s.model->local().hub().compatibility(inspection);
        state.counters["compatibilityMs"] = milliseconds(Clock::now() - judged);
    }
    state.counters["peakHeapMiBP50"] = percentile(peaks, 0.5);
    state.counters["peakHeapMiBMax"] = percentile(peaks, 1);
    state.counters["plannedFiles"] = static_cast<double>(planned);
    state.counters["ignoredFiles"] = static_cast<double>(ignored);
    state.counters["cardDrafted"] = supported ? 1 : 0;
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_HubRepositoryOf5000Files)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

} // namespace

int main(int argc, char **argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    FrameApplication application(argc, argv);
    design::applyZorvaStyle();
    design::settleLayoutsBeforePaint();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    app.reset();
    benchmark::Shutdown();
    return 0;
}
