// The arena's runs on the application model bootstrapped over a store file holding 5,000
// comparisons, offscreen; the lanes are answered by paced providers through the real
// orchestrator and controller.
//
// Six lanes at 100 tokens/s each, 10,000 four-byte tokens of Markdown (40 KB) per answer, while a
// widget is repainted at 60 Hz beside the session view, in cards mode with the strip and in
// compare mode: each due frame's time to its paint, the session view's own frames, the longest
// GUI event, the GUI thread's busy share apart from the frames and its share of a core, the bytes
// the process wrote and the write-ahead log's size. Cards once from in-process providers, once
// from a loopback server of the OpenAI-style format through the real adapter of a custom endpoint
// and the real transport. A stored comparison of six finished 40 KB answers: the "Compare"
// segment clicked to the frame that painted the compare list's answers, and its row in the
// history clicked to the frame that painted the stored page with its answers. The history page
// over the 5,000 comparisons: its first load to the painted list, then the GUI steps of its
// reloads while a run of six lanes writes. Every figure carries the machine's load average: other
// builds share it.
#include "ConversationCorpus.hpp"
#include "FrameMeter.hpp"
#include "FrameWatch.hpp"
#include "GuiWaits.hpp"
#include "KeyPress.hpp"
#include "LocalHTTPServer.hpp"
#include "MachineLoad.hpp"
#include "MarkdownCorpus.hpp"
#include "PaintClock.hpp"
#include "ScratchFolder.hpp"
#include "StreamOnlyProvider.hpp"
#include "TimeCounters.hpp"
#include "TimedApplication.hpp"
#include "ZorvaCore/Credentials/InMemoryCredentialStore.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Provider/ChatProvider.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"
#include "ZorvaDesign/Components/SegmentedControl.hpp"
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
#include "ZorvaUI/Arena/ArenaScreen.hpp"
#include "ZorvaUI/Arena/ArenaSessionView.hpp"
#include "ZorvaUI/Arena/ArenaWorkspace.hpp"
#include "ZorvaUI/Markdown/MarkdownView.hpp"
#include "ZorvaUI/ModelLibrary/CachedModels.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QAbstractButton>
#include <QListView>
#include <QTest>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace zorva;
using bench::Clock;
using bench::FrameMeter;
using bench::FrameWatch;
using bench::milliseconds;
using bench::PaintClock;
using bench::percentile;
using bench::TimedApplication;

constexpr int lanes = 6;
constexpr double tokenInterval = 0.01;
constexpr std::size_t tokenBytes = 4;
constexpr int answerTokens = 10'000;

// The answers' tokens: the Markdown corpus (prose, lists, code blocks, a table and formulas) cut
// into four-byte pieces, taken in turn from the start.
const std::vector<std::string> &markdownTokens() {
    static const std::vector<std::string> tokens = [] {
        const std::string text = bench::answer();
        std::vector<std::string> out;
        for (std::size_t at = 0; at + tokenBytes <= text.size(); at += tokenBytes) {
            out.push_back(text.substr(at, tokenBytes));
        }
        return out;
    }();
    return tokens;
}

const std::string &tokenAt(int index) {
    const auto &tokens = markdownTokens();
    return tokens[static_cast<std::size_t>(index) % tokens.size()];
}

// A finished answer of `tokens` tokens, as the paced lanes write it.
std::string answerText(int tokens) {
    std::string text;
    for (int i = 0; i < tokens; ++i) {
        text += tokenAt(i);
    }
    return text;
}

// Streams `tokens` deltas `tokenInterval` apart from its start, then usage and the end of turn.
class PacedProvider final : public bench::StreamOnlyProvider {
public:
    explicit PacedProvider(int tokens)
        : m_tokens(tokens) {}

    void stream(const core::GenerationRequest &, const core::EventSink &sink,
                std::stop_token stop) const override {
        started(sink);
        const Clock::time_point begun = Clock::now();
        for (int i = 0; i < m_tokens; ++i) {
            const auto due = begun + std::chrono::duration<double>(tokenInterval * i);
            core::sleepFor(std::chrono::duration<double>(due - Clock::now()).count(), stop);
            (void)sink.yield(core::StreamEvent::textDelta(tokenAt(i)));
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
                const Clock::time_point begun = Clock::now();
                for (int i = 0; i < tokens; ++i) {
                    const auto due = begun + std::chrono::duration<double>(tokenInterval * i);
                    try {
                        core::sleepFor(std::chrono::duration<double>(due - Clock::now()).count(),
                                       stop);
                    } catch (const core::CancellationError &) {
                        return false;
                    }
                    const std::string &delta =
                        deltas()[static_cast<std::size_t>(i) % deltas().size()];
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

    // One event per token, its text escaped as JSON.
    static const std::vector<std::string> &deltas() {
        static const std::vector<std::string> events = [] {
            std::vector<std::string> out;
            for (const auto &piece : markdownTokens()) {
                out.push_back(event(fmt::format(
                    R"("choices":[{{"index":0,"delta":{{"content":{}}},"finish_reason":null}}])",
                    core::JSONValue(piece).serialized(false))));
            }
            return out;
        }();
        return events;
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
    // A finished comparison of every contender, each answer 40 KB.
    std::string stored;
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
            stored = storeFinished(store, models, core::now() - std::chrono::hours(1));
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

    // A comparison whose lanes all finished with an answer of `answerTokens` tokens, written
    // as a run writes it; its id.
    static std::string storeFinished(const persistence::ZorvaStore &store,
                                     const std::vector<core::ModelRef> &models, core::Date at) {
        const std::string prompt = "Tell me a long story about a lighthouse.";
        auto made = persistence::createArenaSession(
            store, ui::ArenaController::title(prompt), prompt, "Be thorough.", {},
            persistence::Blind::no, std::nullopt, models, at);
        const std::string text = answerText(answerTokens);
        for (auto &entry : made.entries) {
            entry.reportedModel = entry.model.modelID;
            entry.servedBy = "bench";
            entry.text = text;
            entry.status = persistence::ArenaEntryStatus::complete;
            entry.usage = core::TokenUsage(20, answerTokens);
            entry.timeToFirstToken = 0.4 + 0.1 * static_cast<double>(entry.ordinal);
            entry.totalTime = answerTokens * tokenInterval;
            entry.tokensPerSecond = 1 / tokenInterval;
            entry.cost = core::CostEstimate{.amountUSD = 0.04,
                                            .basis = core::CostEstimate::Basis::estimatedFromUsage,
                                            .pricingAsOf = "2026-01-01"};
            entry.stopReason = core::StopReason::endOfTurn;
            persistence::finishArenaEntry(store, entry, persistence::RecordUsage::yes,
                                          at + std::chrono::seconds(100));
        }
        return made.session.id;
    }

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
void sixLanes(benchmark::State &state, Answers answers, ui::ArenaSessionView::Mode mode) {
    ArenaSetup &s = setup();
    const int count = static_cast<int>(state.range(0));
    const auto controller = s.controller(answers);
    ui::ArenaSessionView view(*s.model, controller, {});
    view.resize(900, 700);
    view.show();
    view.setMode(mode);
    FrameMeter meter;
    // The session view's own frames: each update request of its window, every paint within it.
    std::vector<double> viewFrames;
    double guiCoreShare = 0;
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
        TimedApplication::onOuterStep = [&viewFrames, window = &view](const QObject *receiver,
                                                                      int type, qint64 ns) {
            if (receiver == window && type == QEvent::UpdateRequest) {
                viewFrames.push_back(static_cast<double>(ns) / 1e6);
            }
        };
        meter.start();
        const Clock::time_point begun = Clock::now();
        const double threadBefore = bench::threadCPUMilliseconds();
        if (!s.start(*controller, count, answers)) {
            TimedApplication::onOuterStep = {};
            state.SkipWithError("the store refused the comparison");
            break;
        }
        if (!ArenaSetup::finish(*controller, s.model->arenaRuns())) {
            TimedApplication::onOuterStep = {};
            state.SkipWithError("the run did not end");
            break;
        }
        seconds = milliseconds(Clock::now() - begun) / 1000;
        guiCoreShare = 100 * (bench::threadCPUMilliseconds() - threadBefore) / (seconds * 1000);
        meter.stop();
        TimedApplication::onOuterStep = {};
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
    bench::reportTimes(state, "viewFrame", viewFrames);
    state.counters["viewFrames"] = static_cast<double>(viewFrames.size());
    state.counters["longestGuiEventMs"] = longest;
    state.counters["guiBusyPercent"] = othersShare;
    state.counters["guiCorePercent"] = guiCoreShare;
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
    sixLanes(state, Answers::inProcess, ui::ArenaSessionView::Mode::cards);
}
BENCHMARK(BM_SixLanesStreaming)
    ->Arg(answerTokens)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The same in compare mode: the answers stacked below the prompt and the table of measurements.
void BM_SixLanesStreamingCompare(benchmark::State &state) {
    sixLanes(state, Answers::inProcess, ui::ArenaSessionView::Mode::compare);
}
BENCHMARK(BM_SixLanesStreamingCompare)
    ->Arg(answerTokens)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The same from the loopback server, with the adapter and the transport in the path.
void BM_SixLanesStreamingLoopback(benchmark::State &state) {
    sixLanes(state, Answers::loopback, ui::ArenaSessionView::Mode::cards);
}
BENCHMARK(BM_SixLanesStreamingLoopback)
    ->Arg(answerTokens)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Whether `widget` paints an answer: it is a Markdown view holding text, or inside one, and that
// view is inside a widget `place` accepts.
template <class Place>
bool paintsAnswer(const QWidget *widget, Place place) {
    bool inAnswer = false;
    for (const QWidget *at = widget; at != nullptr; at = at->parentWidget()) {
        if (inAnswer && place(at)) {
            return true;
        }
        if (const auto *view = qobject_cast<const ui::MarkdownView *>(at)) {
            inAnswer = inAnswer || !view->text().empty();
        }
    }
    return false;
}

bool named(const QWidget *widget, const char *name) {
    return widget->objectName() == QLatin1String(name);
}

// Runs `step`, then the event loop until `watch`'s frame ended; that frame's end from the step's
// start in milliseconds, and the GUI thread's CPU time to it, or absent when no frame came.
std::optional<std::pair<double, double>> toWatchedFrame(FrameWatch &watch,
                                                        const std::function<void()> &step) {
    watch.arm();
    const Clock::time_point begun = Clock::now();
    const double cpuBefore = bench::threadCPUMilliseconds();
    step();
    if (!bench::runUntil([&] { return watch.frameEnd.has_value(); }, std::chrono::seconds(30))) {
        return std::nullopt;
    }
    return std::pair{milliseconds(*watch.frameEnd - begun), watch.cpuAtFrameEnd - cpuBefore};
}

// The stored comparison of six finished 40 KB answers, loaded into a page of its own in cards
// mode and painted: the "Compare" segment clicked to the end of the frame that painted the
// compare list's answers. Once on the new page, which builds the list, and once more after a
// click back to the cards.
void BM_CardsToCompareClick(benchmark::State &state) {
    ArenaSetup &s = setup();
    FrameWatch cards([](QWidget *widget) {
        return paintsAnswer(widget, [](const QWidget *at) { return named(at, "arena-pager"); });
    });
    FrameWatch compare([](QWidget *widget) {
        return paintsAnswer(widget, [](const QWidget *at) { return named(at, "arena-compare"); });
    });
    std::vector<double> first;
    std::vector<double> firstCPU;
    std::vector<double> again;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        const auto controller = s.controller();
        bench::awaited(controller->load(s.stored));
        if (controller->state().lanes.size() != static_cast<std::size_t>(lanes)) {
            state.SkipWithError("the stored comparison did not load");
            break;
        }
        ui::ArenaSessionView view(*s.model, controller, {});
        view.resize(1200, 800);
        const auto shown = toWatchedFrame(cards, [&] { view.show(); });
        auto *picker =
            view.findChild<design::SegmentedControl *>(QStringLiteral("arena-view-mode"));
        if (!shown || picker == nullptr) {
            state.SkipWithError("the cards were not painted");
            break;
        }
        bench::runUntil([] { return false; }, std::chrono::milliseconds(100));
        const auto click = [&](int segment) {
            QTest::mouseClick(picker->segment(segment), Qt::LeftButton);
        };
        const auto built = toWatchedFrame(compare, [&] { click(1); });
        if (!built) {
            state.SkipWithError("the compare list was not painted");
            break;
        }
        first.push_back(built->first);
        firstCPU.push_back(built->second);
        state.SetIterationTime(built->first / 1000);
        click(0);
        bench::runUntil([] { return false; }, std::chrono::milliseconds(100));
        const auto back = toWatchedFrame(compare, [&] { click(1); });
        if (!back) {
            state.SkipWithError("the compare list was not painted again");
            break;
        }
        again.push_back(back->first);
    }
    bench::reportTimes(state, "click", first);
    state.counters["clickCpuP50ms"] = percentile(firstCPU, 0.5);
    bench::reportTimes(state, "clickAgain", again);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_CardsToCompareClick)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// The arena screen on its history page over the 5,000 comparisons and the stored one: the stored
// comparison's row opened to the end of the frame that painted the stored page with its answers;
// back to the history between openings.
void BM_OpenStoredFromHistory(benchmark::State &state) {
    ArenaSetup &s = setup();
    ui::ArenaScreen screen(*s.model);
    screen.resize(1200, 800);
    screen.show();
    const auto historyShown = [&]() -> ui::ArenaHistoryView * {
        auto *page = qobject_cast<ui::ArenaHistoryView *>(screen.stack().top());
        return page != nullptr && page->model().rowCount() > ArenaSetup::storedComparisons
                   ? page
                   : nullptr;
    };
    QTest::mouseClick(screen.findChild<QAbstractButton *>(QStringLiteral("arena-history")),
                      Qt::LeftButton);
    if (!bench::runUntil([&] { return historyShown() != nullptr; })) {
        state.SkipWithError("the history never showed its comparisons");
        return;
    }
    FrameWatch watch([](QWidget *widget) {
        return paintsAnswer(widget, [](const QWidget *at) {
            return qobject_cast<const ui::ArenaStoredSessionView *>(at) != nullptr;
        });
    });
    std::vector<double> latencies;
    std::vector<double> cpu;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        ui::ArenaHistoryView *history = historyShown();
        QModelIndex row;
        for (int i = 0; i < history->model().rowCount() && !row.isValid(); ++i) {
            const QModelIndex index = history->model().index(i);
            const auto *record = history->model().record(index);
            if (record != nullptr && record->id == s.stored) {
                row = index;
            }
        }
        if (!row.isValid()) {
            state.SkipWithError("the stored comparison is not in the history");
            break;
        }
        history->list()->scrollTo(row);
        bench::runUntil([] { return false; }, std::chrono::milliseconds(100));
        // The row chosen as a pointer or the arrow keys leave it, then opened with Return (the
        // offscreen list's hit test misses rows while its batched layout runs).
        history->list()->setFocus(Qt::OtherFocusReason);
        history->list()->setCurrentIndex(row);
        const auto opened = toWatchedFrame(
            watch, [&] { bench::press(history->list(), Qt::Key_Return, QStringLiteral("\r")); });
        if (!opened) {
            state.SkipWithError("the stored page was not painted with its answers");
            break;
        }
        latencies.push_back(opened->first);
        cpu.push_back(opened->second);
        state.SetIterationTime(opened->first / 1000);
        screen.workspace().setPath({ui::ArenaRoute::history()});
        if (!bench::runUntil([&] { return historyShown() != nullptr; })) {
            state.SkipWithError("the history did not come back");
            break;
        }
    }
    screen.workspace().setPath({});
    bench::reportTimes(state, "open", latencies);
    state.counters["openCpuP50ms"] = percentile(cpu, 0.5);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_OpenStoredFromHistory)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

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
