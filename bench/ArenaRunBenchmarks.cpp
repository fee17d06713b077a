// The arena's runs on the application model bootstrapped over a store file holding 5,000
// comparisons, offscreen; the lanes are answered by paced providers through the real
// orchestrator and controller.
//
// Six lanes at 100 tokens/s each, 10,000 four-byte tokens (40 KB) per answer, while a widget is
// repainted at 60 Hz beside the session view: each due frame's time to its paint, the longest
// GUI event, the GUI thread's busy share apart from the frames, the bytes the process wrote and
// the write-ahead log's size. Once from in-process providers, once from a loopback server of the
// OpenAI-style format through the real adapter of a custom endpoint and the real transport. The
// history page over the 5,000 comparisons: its first load to the painted list, then the GUI steps
// of its reloads while a run of six lanes writes. Every figure carries the machine's load average:
// other builds share it.
#include "ConversationCorpus.hpp"
#include "FrameMeter.hpp"
#include "GuiWaits.hpp"
#include "LocalHTTPServer.hpp"
#include "MachineLoad.hpp"
#include "PaintClock.hpp"
#include "ScratchFolder.hpp"
#include "TimedApplication.hpp"
#include "ZorvaCore/Credentials/InMemoryCredentialStore.hpp"
#include "ZorvaCore/Provider/ChatProvider.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"
#include "ZorvaPersistence/Arena/ArenaStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaProviders/ProviderRegistry/ProviderRegistry.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Bootstrap/BootstrapSeams.hpp"
#include "ZorvaUI/App/LaunchOptions.hpp"
#include "ZorvaUI/Arena/ArenaController.hpp"
#include "ZorvaUI/Arena/ArenaHistory.hpp"
#include "ZorvaUI/Arena/ArenaHistoryList.hpp"
#include "ZorvaUI/Arena/ArenaHistoryView.hpp"
#include "ZorvaUI/Arena/ArenaRuns.hpp"
#include "ZorvaUI/Arena/ArenaSessionView.hpp"
#include "ZorvaUI/ModelLibrary/CachedModels.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QListView>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace zorva;
using bench::Clock;
using bench::FrameMeter;
using bench::milliseconds;
using bench::PaintClock;
using bench::percentile;
using bench::TimedApplication;

constexpr int lanes = 6;
constexpr double tokenInterval = 0.01;
// With its leading space, four bytes.
constexpr std::string_view token = " tok";

// Streams `tokens` deltas `tokenInterval` apart from its start, then usage and the end of turn.
class PacedProvider final : public core::ChatProvider {
public:
    explicit PacedProvider(int tokens)
        : m_tokens(tokens) {}

    [[nodiscard]] core::ProviderKind kind() const override { return core::ProviderKind::openAI; }
    [[nodiscard]] std::vector<core::ModelInfo> listModels(std::stop_token) const override {
        return {};
    }
    [[nodiscard]] core::ConnectionStatus verify(std::stop_token) const override {
        return core::ConnectionStatus{.ok = true, .detail = "ok", .checkedAt = core::now()};
    }

    void stream(const core::GenerationRequest &, const core::EventSink &sink,
                std::stop_token stop) const override {
        (void)sink.yield(core::StreamEvent::messageStarted(core::MessageStart{
            .responseID = std::nullopt, .reportedModel = std::nullopt, .servedBy = "bench"}));
        const Clock::time_point begun = Clock::now();
        for (int i = 0; i < m_tokens; ++i) {
            const auto due = begun + std::chrono::duration<double>(tokenInterval * i);
            core::sleepFor(std::chrono::duration<double>(due - Clock::now()).count(), stop);
            (void)sink.yield(core::StreamEvent::textDelta(std::string(token)));
        }
        (void)sink.yield(core::StreamEvent::usage(core::TokenUsage(20, m_tokens)));
        (void)sink.yield(core::StreamEvent::messageCompleted(core::StopReason::endOfTurn));
    }

private:
    int m_tokens;
};

// Where the lanes' answers come from.
enum class Answers {
    inProcess, // paced providers in this process, through the benchmark's orchestrator
    loopback,  // the loopback server, through the endpoint's adapter and a real transport
};

constexpr std::string_view loopbackEndpoint = "ep-arena-bench";

std::vector<core::ModelRef> contenders(Answers answers = Answers::inProcess) {
    std::vector<core::ModelRef> out;
    for (int i = 0; i < lanes; ++i) {
        const std::string id = fmt::format("bench-lane-{}", i + 1);
        if (answers == Answers::loopback) {
            out.emplace_back(core::ProviderKind::custom, id, std::string(loopbackEndpoint));
        } else {
            out.emplace_back(core::ProviderKind::openAI, id);
        }
    }
    return out;
}

// An OpenAI-style completion endpoint on 127.0.0.1: every answer streams the set number of
// four-byte tokens `tokenInterval` apart from its start, each in an event of its own, then the
// end of the turn with usage.
class LaneServer {
public:
    LaneServer() {
        // One request per connection, so finished streams never hold the server's threads.
        m_server.routes().set_keep_alive_max_count(1);
        m_server.routes().Post(
            "/v1/chat/completions",
            [this](const httplib::Request &, httplib::Response &response) { answer(response); });
        m_server.start();
    }
    ~LaneServer() { m_stop.request_stop(); }
    LaneServer(const LaneServer &) = delete;
    LaneServer &operator=(const LaneServer &) = delete;

    [[nodiscard]] std::string baseURL() const { return m_server.url("/v1"); }
    void setTokens(int tokens) { m_tokens.store(tokens); }

private:
    void answer(httplib::Response &response) {
        const int tokens = m_tokens.load();
        response.set_chunked_content_provider(
            "text/event-stream", [this, tokens](std::size_t, httplib::DataSink &sink) {
                const std::stop_token stop = m_stop.get_token();
                const std::string delta = event(fmt::format(
                    R"("choices":[{{"index":0,"delta":{{"content":"{}"}},"finish_reason":null}}])",
                    token));
                const Clock::time_point begun = Clock::now();
                for (int i = 0; i < tokens; ++i) {
                    const auto due = begun + std::chrono::duration<double>(tokenInterval * i);
                    try {
                        core::sleepFor(std::chrono::duration<double>(due - Clock::now()).count(),
                                       stop);
                    } catch (const core::CancellationError &) {
                        return false;
                    }
                    if (!sink.write(delta.data(), delta.size())) {
                        return false;
                    }
                }
                const std::string closing =
                    event(R"("choices":[{"index":0,"delta":{},"finish_reason":"stop"}])") +
                    event(fmt::format(R"("choices":[],"usage":{{"prompt_tokens":20,)"
                                      R"("completion_tokens":{},"total_tokens":{}}})",
                                      tokens, tokens + 20)) +
                    "data: [DONE]\n\n";
                if (!sink.write(closing.data(), closing.size())) {
                    return false;
                }
                sink.done();
                return true;
            });
    }

    static std::string event(std::string_view body) {
        return fmt::format(R"(data: {{"id":"c","object":"chat.completion.chunk","created":1,)"
                           R"("model":"served-lane",{}}})"
                           "\n\n",
                           body);
    }

    testsupport::LocalHTTPServer m_server;
    std::stop_source m_stop;
    std::atomic<int> m_tokens = 0;
};

// Requests to the loopback server go through a real transport, any other fails at once.
class LoopbackOnly final : public core::HTTPTransport {
public:
    explicit LoopbackOnly(std::string base)
        : m_base(std::move(base)) {}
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

// The byte counts of /proc/self/io: what the process handed to write calls, and what reached
// the storage layer (none on a tmpfs).
struct WrittenBytes {
    std::int64_t written = 0;
    std::int64_t stored = 0;
};

WrittenBytes writtenBytes() {
    std::ifstream in("/proc/self/io");
    WrittenBytes out;
    std::string key;
    std::int64_t value = 0;
    while (in >> key >> value) {
        if (key == "wchar:") {
            out.written = value;
        } else if (key == "write_bytes:") {
            out.stored = value;
        }
    }
    return out;
}

std::int64_t fileSize(const std::filesystem::path &path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

double megabytes(std::int64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// Samples the write-ahead log's size every 5 ms off the GUI thread and keeps the largest.
class WalWatch {
public:
    explicit WalWatch(std::filesystem::path wal)
        : m_thread([this, wal = std::move(wal)](std::stop_token stop) {
            while (!stop.stop_requested()) {
                const std::int64_t size = fileSize(wal);
                std::int64_t seen = m_peak.load();
                while (size > seen && !m_peak.compare_exchange_weak(seen, size)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }) {}
    [[nodiscard]] std::int64_t peak() const { return m_peak.load(); }

private:
    std::atomic<std::int64_t> m_peak = 0;
    std::jthread m_thread;
};

// A data folder holding 5,000 comparisons of two contenders, the application model booted over
// it with the contenders' provider keyed, and an orchestrator whose providers are paced.
struct ArenaSetup {
    static constexpr int storedComparisons = 5'000;

    bench::ScratchFolder scratch{"zorva-bench-arena-run", bench::scratchBase()};
    LaneServer server;
    std::filesystem::path database;
    std::shared_ptr<ui::AppModel> model;
    std::shared_ptr<std::atomic<int>> tokens = std::make_shared<std::atomic<int>>(0);
    const core::EndpointProfile profile{.id = std::string(loopbackEndpoint),
                                        .name = "Loopback",
                                        .baseURL = server.baseURL(),
                                        .allowInsecureHTTP = true,
                                        .extraHeaders = {},
                                        .createdAt = {}};
    // The endpoint's key is none; the application model's keyring is not in this path.
    std::shared_ptr<core::InMemoryCredentialStore> credentials =
        std::make_shared<core::InMemoryCredentialStore>();
    std::shared_ptr<core::HTTPTransport> transport =
        std::make_shared<LoopbackOnly>(server.baseURL());
    core::InferenceOrchestrator loopbackOrchestrator{
        0,
        [this](const core::ModelRef &ref,
               std::stop_token) -> std::shared_ptr<const core::ChatProvider> {
            return providers::makeProvider(ref, credentials, {profile}, transport, nullptr);
        }};
    core::InferenceOrchestrator orchestrator{
        0,
        [tokens = tokens](const core::ModelRef &,
                          std::stop_token) -> std::shared_ptr<const core::ChatProvider> {
            return std::make_shared<PacedProvider>(tokens->load());
        }};

    ArenaSetup() {
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        database = ui::AppModel::databaseURL();
        std::filesystem::create_directories(database.parent_path());
        {
            const persistence::ZorvaStore store(database, std::nullopt,
                                                persistence::ZorvaStore::Options(26'214'400, 500));
            const auto models = contenders();
            const core::Date start = core::now() - std::chrono::hours(24 * 200);
            for (int i = 0; i < storedComparisons; ++i) {
                const std::string prompt = fmt::format(
                    "Question {}: compare the two approaches and explain which one scales "
                    "better for a long-running service, with an example.",
                    i);
                (void)persistence::createArenaSession(
                    store, ui::ArenaController::title(prompt), prompt, "Be brief.", {},
                    i % 3 == 0 ? persistence::Blind::yes : persistence::Blind::no, std::nullopt,
                    {models[static_cast<std::size_t>(i % lanes)],
                     models[static_cast<std::size_t>((i + 1) % lanes)]},
                    start + std::chrono::minutes(i * 57));
            }
            // The loopback contenders: an endpoint on the server and its listed models.
            persistence::saveEndpoint(store, profile);
            persistence::setSetting(store, ui::librarySettings::endpointCache(profile.id),
                                    ui::CachedModels{core::now(), infos(Answers::loopback)});
        }
        ui::BootstrapSeams seams;
        seams.transport = transport;
        model = bench::awaited(ui::bootstrap(ui::LaunchOptions{}, std::move(seams)));
        ui::LibraryAccess::updateProvider(model->library(), core::ProviderKind::openAI,
                                          [&](ui::ProviderState &state) {
                                              state.hasKey = true;
                                              state.models = infos(Answers::inProcess);
                                          });
    }
    ~ArenaSetup() { model.reset(); }
    ArenaSetup(const ArenaSetup &) = delete;
    ArenaSetup &operator=(const ArenaSetup &) = delete;

    // The contenders as the library lists them, priced.
    static std::vector<core::ModelInfo> infos(Answers answers) {
        std::vector<core::ModelInfo> out;
        for (const auto &ref : contenders(answers)) {
            out.push_back(core::ModelInfo{
                .ref = ref,
                .displayName = ref.modelID,
                .contextLength = 128'000,
                .maxOutputTokens = 16'384,
                .source = core::MetadataSource::unknown(),
                .pricing =
                    core::Pricing{.inputPerMTok = 1, .outputPerMTok = 4, .asOf = "2026-01-01"}});
        }
        return out;
    }

    [[nodiscard]] std::shared_ptr<ui::ArenaController>
    controller(Answers answers = Answers::inProcess) const {
        return ui::ArenaController::make(ui::ArenaController::Services{
            .store = model->sharedStore(),
            .library = &model->library(),
            .orchestrator = answers == Answers::loopback ? loopbackOrchestrator : orchestrator,
            .runs = &model->arenaRuns(),
            .clock = {},
        });
    }

    // Starts a run of every contender answering `count` tokens; false when the store refused it.
    bool start(ui::ArenaController &controller, int count, Answers answers = Answers::inProcess) {
        tokens->store(count);
        server.setTokens(count);
        return bench::awaited(controller.start("Tell me a long story about a lighthouse.",
                                               "Be thorough.", {}, false, std::nullopt,
                                               contenders(answers)));
    }

    // Waits until the run has ended and every arena write queued has been made.
    static bool finish(ui::ArenaController &controller, ui::ArenaRuns &runs) {
        if (!bench::runUntil([&] { return !controller.isRunning(); }, std::chrono::minutes(5))) {
            return false;
        }
        bool written = false;
        runs.writes().runSerially<bool>([](std::stop_token) { return true; },
                                        [&](ui::JobResult<bool> &) { written = true; });
        return bench::runUntil([&] { return written; });
    }
};

std::unique_ptr<ArenaSetup> made;

ArenaSetup &setup() {
    if (!made) {
        made = std::make_unique<ArenaSetup>();
    }
    return *made;
}

// Arg: tokens per answer.
void sixLanes(benchmark::State &state, Answers answers) {
    ArenaSetup &s = setup();
    const int count = static_cast<int>(state.range(0));
    const auto controller = s.controller(answers);
    ui::ArenaSessionView view(*s.model, controller, {});
    view.resize(900, 700);
    view.show();
    FrameMeter meter;
    std::filesystem::path wal = s.database;
    wal += "-wal";
    std::vector<double> frames;
    double longest = 0;
    std::string longestClass;
    double othersShare = 0;
    double seconds = 0;
    double answerKB = 0;
    WrittenBytes written;
    std::int64_t walPeak = 0;
    std::int64_t walEnd = 0;
    std::int64_t databaseGrowth = 0;
    std::size_t complete = 0;
    std::string failure;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        const std::int64_t databaseBefore = fileSize(s.database);
        const WrittenBytes before = writtenBytes();
        const WalWatch watch(wal);
        TimedApplication::watched = meter.timer();
        TimedApplication::watchedNs = 0;
        TimedApplication::outerBusyNs = 0;
        TimedApplication::longestEventNs = 0;
        meter.start();
        const Clock::time_point begun = Clock::now();
        if (!s.start(*controller, count, answers)) {
            state.SkipWithError("the store refused the comparison");
            break;
        }
        if (!ArenaSetup::finish(*controller, s.model->arenaRuns())) {
            state.SkipWithError("the run did not end");
            break;
        }
        seconds = milliseconds(Clock::now() - begun) / 1000;
        meter.stop();
        TimedApplication::watched = nullptr;
        const WrittenBytes after = writtenBytes();
        written = {after.written - before.written, after.stored - before.stored};
        walPeak = watch.peak();
        walEnd = fileSize(wal);
        databaseGrowth = fileSize(s.database) - databaseBefore;
        frames.insert(frames.end(), meter.frames.begin(), meter.frames.end());
        longest = static_cast<double>(TimedApplication::longestEventNs) / 1e6;
        longestClass = TimedApplication::longestEventClass;
        othersShare =
            100 * static_cast<double>(TimedApplication::outerBusyNs - TimedApplication::watchedNs) /
            1e9 / seconds;
        const auto &shown = controller->state().lanes;
        complete = static_cast<std::size_t>(std::ranges::count_if(shown, [](const auto &lane) {
            return lane.entry.status == persistence::ArenaEntryStatus::complete;
        }));
        double bytes = 0;
        for (const auto &lane : shown) {
            bytes += static_cast<double>(lane.entry.text.size());
        }
        answerKB = shown.empty() ? 0 : bytes / static_cast<double>(shown.size()) / 1024;
        for (const auto &lane : shown) {
            if (lane.entry.error && failure.empty()) {
                failure = lane.entry.error->message();
            }
        }
    }
    state.SetLabel(failure.empty() ? fmt::format("longest GUI event: {}", longestClass)
                                   : fmt::format("a lane failed: {}", failure));
    state.counters["frameP50ms"] = percentile(frames, 0.5);
    state.counters["frameP99ms"] = percentile(frames, 0.99);
    state.counters["frameMaxms"] = percentile(frames, 1);
    state.counters["frames"] = static_cast<double>(frames.size());
    state.counters["longestGuiEventMs"] = longest;
    state.counters["guiBusyPercent"] = othersShare;
    state.counters["streamSeconds"] = seconds;
    state.counters["completeLanes"] = static_cast<double>(complete);
    state.counters["answerKB"] = answerKB;
    state.counters["writtenMB"] = megabytes(written.written);
    state.counters["storedMB"] = megabytes(written.stored);
    state.counters["databaseGrowthMB"] = megabytes(databaseGrowth);
    state.counters["walPeakMB"] = megabytes(walPeak);
    state.counters["walEndMB"] = megabytes(walEnd);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}

void BM_SixLanesStreaming(benchmark::State &state) {
    sixLanes(state, Answers::inProcess);
}
BENCHMARK(BM_SixLanesStreaming)
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The same from the loopback server, with the adapter and the transport in the path.
void BM_SixLanesStreamingLoopback(benchmark::State &state) {
    sixLanes(state, Answers::loopback);
}
BENCHMARK(BM_SixLanesStreamingLoopback)
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The history page shown over the stored comparisons: its first load to the painted list, then a
// run of six lanes at 100 tokens/s (1,000 tokens each) whose writes reload it. A reload's GUI
// steps are the events its controller handles: the store change that starts a read and the
// read's result applied (the list redrawn within it when it changed); the page's window paints
// are counted apart.
void BM_HistoryWhileARunWrites(benchmark::State &state) {
    ArenaSetup &s = setup();
    double loadMs = 0;
    double loadGuiMs = 0;
    int rows = 0;
    std::vector<double> reloadSteps;
    std::vector<double> steps;
    std::vector<double> paintSteps;
    double runSeconds = 0;
    std::string longestClass;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        ui::ArenaHistoryView view(*s.model, [](const std::string &) {});
        view.resize(700, 900);
        const PaintClock paints(*view.list()->viewport());
        const QObject *history = &view.controller();
        const QObject *window = view.window();
        bool recording = false;
        TimedApplication::onOuterStep = [&](const QObject *receiver, int type, qint64 ns) {
            if (!recording) {
                return;
            }
            const double ms = static_cast<double>(ns) / 1e6;
            steps.push_back(ms);
            if (receiver == history) {
                reloadSteps.push_back(ms);
            } else if (receiver == window && type == QEvent::UpdateRequest) {
                paintSteps.push_back(ms);
            }
        };
        TimedApplication::outerBusyNs = 0;
        const Clock::time_point shown = Clock::now();
        view.show();
        if (!bench::runUntil([&] {
                return view.model().rowCount() >= ArenaSetup::storedComparisons &&
                       paints.paints() > 0 && paints.lastPainted() > shown;
            })) {
            TimedApplication::onOuterStep = {};
            state.SkipWithError("the history never showed its comparisons");
            break;
        }
        loadMs = milliseconds(paints.lastPainted() - shown);
        loadGuiMs = static_cast<double>(TimedApplication::outerBusyNs) / 1e6;
        const int before = view.model().rowCount();

        const auto controller = s.controller();
        recording = true;
        TimedApplication::longestEventNs = 0;
        const Clock::time_point begun = Clock::now();
        const bool started = s.start(*controller, 1'000);
        const bool ended = started && ArenaSetup::finish(*controller, s.model->arenaRuns());
        const bool listed =
            ended && bench::runUntil([&] { return view.model().rowCount() > before; });
        runSeconds = milliseconds(Clock::now() - begun) / 1000;
        recording = false;
        TimedApplication::onOuterStep = {};
        longestClass = fmt::format("{} (event {})", TimedApplication::longestEventClass,
                                   TimedApplication::longestEventType);
        rows = view.model().rowCount();
        if (!listed) {
            state.SkipWithError("the run's comparison never reached the history");
            break;
        }
    }
    state.SetLabel(fmt::format("longest GUI event during the run: {}", longestClass));
    state.counters["loadToPaintedMs"] = loadMs;
    state.counters["loadGuiMs"] = loadGuiMs;
    state.counters["rows"] = rows;
    state.counters["runSeconds"] = runSeconds;
    state.counters["reloadSteps"] = static_cast<double>(reloadSteps.size());
    state.counters["reloadStepP50ms"] = percentile(reloadSteps, 0.5);
    state.counters["reloadStepP99ms"] = percentile(reloadSteps, 0.99);
    state.counters["reloadStepMaxms"] = percentile(reloadSteps, 1);
    state.counters["windowPaintP50ms"] = percentile(paintSteps, 0.5);
    state.counters["windowPaintP99ms"] = percentile(paintSteps, 0.99);
    state.counters["guiSteps"] = static_cast<double>(steps.size());
    state.counters["guiStepP50ms"] = percentile(steps, 0.5);
    state.counters["guiStepP99ms"] = percentile(steps, 0.99);
    state.counters["guiStepMaxms"] = percentile(steps, 1);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_HistoryWhileARunWrites)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv) {
    return zorva::bench::runOnTimedApplication(argc, argv, [] { made.reset(); });
}
