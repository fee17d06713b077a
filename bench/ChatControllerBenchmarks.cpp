// The chat controller on store files, answered by an OpenAI-style endpoint on 127.0.0.1 through
// the real registry adapter, transport and orchestrator, on the offscreen platform.
//
// Send to first visible token: from send() to `liveText` holding the first delta, less the
// server's own time from the request to its first byte (so only our time counts), manual and
// routed, over 200 messages, over 2,000 messages with 50 images, and routed over a store of
// 100,000 messages. Streaming: one and eight controllers answering at 100 tokens/s while a
// widget is repainted at 60 Hz; each due frame's time to its paint, the longest GUI event and
// the GUI thread's busy share per stream (apart from the frames). Every figure carries the
// machine's load average: other builds share it.
#include "BenchRunner.hpp"
#include "ConversationCorpus.hpp"
#include "FrameMeter.hpp"
#include "GuiWaits.hpp"
#include "LocalHTTPServer.hpp"
#include "MachineLoad.hpp"
#include "ScratchFolder.hpp"
#include "PacedChatServer.hpp"
#include "TimedApplication.hpp"
#include "ZorvaCore/Credentials/InMemoryCredentialStore.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/MessageWrites.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaProviders/ProviderRegistry/ProviderRegistry.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/ModelLibrary/CachedModels.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"

#include <QBuffer>
#include <QEventLoop>
#include <QImage>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

namespace {

using namespace zorva;
using bench::Clock;
using bench::FrameMeter;
using bench::milliseconds;
using bench::percentile;
using bench::TimedApplication;

// The filled conversations, the cached model list and the seeded answers share this one reference.
// The endpoint profile takes its ID from it, so the two cannot drift apart.
const core::ModelRef served(core::ProviderKind::custom, "served-model", "ep-bench");

using bench::ChatServer;

// A photo-like JPEG of about 1.2 megapixels.
std::vector<std::uint8_t> photoJPEG() {
    QImage image(1280, 960, QImage::Format_RGB32);
    // A fixed seed gives the same picture in each run, so its size and cost stay comparable.
    std::mt19937 random(4);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Noise on red and green keeps the JPEG from shrinking as far as smooth gradients
            // would. Red can pass 255 (x = 1279 gives 255 plus noise), so it wraps at 256.
            const int noise = static_cast<int>(random() % 40);
            line[x] = qRgb((x / 5 + noise) % 256, (y / 4 + noise) % 256, (x + y) / 9 % 256);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return {bytes.begin(), bytes.end()};
}

// What one store holds and the conversations the benchmarks answer in.
struct StoreShape {
    int messages = 200;
    // Images per conversation, not per store. At 0 the photo is not even made.
    int images = 0;
    // Answers with timings in other conversations, for the router's observations.
    int observedAnswers = 0;
    // BM_StreamingFrames opens one of these per stream with at(), which throws if there are fewer
    // than its largest argument.
    int manualConversations = 1;
};

// A store file with conversations of the shape's length (alternating turns, images spread over
// the user turns), an endpoint profile whose listed model answers them and a library over both.
class ChatStore {
public:
    // The order matters: the endpoint, its model list and the conversations are in the store
    // before the library loads, and the orchestrator comes last. All of this happens outside the
    // timed loops.
    explicit ChatStore(StoreShape shape) {
        store = std::make_shared<persistence::ZorvaStore>(
            scratch.path() / "zorva.sqlite", std::nullopt,
            persistence::ZorvaStore::Options(26'214'400, 500));
        profile = core::EndpointProfile{.id = std::string(*served.endpointID),
                                        .name = "Loopback",
                                        .baseURL = server.baseURL(),
                                        .allowInsecureHTTP = true,
                                        .extraHeaders = {},
                                        .createdAt = {}};
        persistence::saveEndpoint(*store, profile);
        // The model list is written straight into the settings, so this constructor does not have
        // to ask the endpoint for it. Vision is among the capabilities because one shape puts
        // photos in its user turns.
        persistence::setSetting(
            *store, ui::librarySettings::endpointCache(profile.id),
            ui::CachedModels{
                core::now(),
                {core::ModelInfo{.ref = served,
                                 .displayName = "Served",
                                 .contextLength = 128'000,
                                 .capabilities = {core::Capability::text, core::Capability::vision},
                                 .source = core::MetadataSource::unknown()}}});
        // One seeded generator runs through all the conversations: their texts differ from each
        // other but repeat from run to run. Another conversation, or a longer one, shifts the
        // texts of those filled after it.
        std::mt19937_64 random(7);
        const std::vector<std::uint8_t> photo =
            shape.images > 0 ? photoJPEG() : std::vector<std::uint8_t>{};
        for (int i = 0; i < shape.manualConversations; ++i) {
            manual.push_back(filled(shape, random, photo));
        }
        routed = filled(shape, random, photo);
        // The record returned by the update replaces the old one, because open() hands this very
        // record to the controller and it must carry the routing mode.
        routed =
            persistence::updateConversation(*store, routed.id, persistence::Touch::no, core::now(),
                                            [](persistence::ConversationRecord &r) {
                                                r.routingMode = core::RoutingMode::balanced;
                                            });
        observe(shape.observedAnswers, random);

        library = std::make_unique<ui::ModelLibrary>(
            store, credentials,
            [this](const core::ModelRef &ref, std::stop_token) { return provider(ref); },
            *bench::runner());
        // Waits for the load, so that none of it falls into the first measured send.
        bench::awaited(library->load());
        // Replaces the orchestrator the member starts with; its callback reaches provider()
        // through `this`.
        orchestrator =
            core::InferenceOrchestrator(0, [this](const core::ModelRef &ref, std::stop_token) {
                return std::shared_ptr<const core::ChatProvider>(provider(ref));
            });
    }
    ~ChatStore() {
        // The library was built over the store, so it goes first.
        library.reset();
        store.reset();
    }
    // The library's and the orchestrator's callbacks capture `this`; in a copy they would still
    // point at the source object. Deleting these also rules out moves.
    ChatStore(const ChatStore &) = delete;
    ChatStore &operator=(const ChatStore &) = delete;

    // A controller over the conversation, its window read.
    std::unique_ptr<ui::ChatController> open(const persistence::ConversationRecord &conversation) {
        ui::ChatController::Options options;
        // Consent is given for each provider kind, so a conversation with photos does not wait for
        // an answer from a user who isn't there.
        options.uploadConsent = [](core::ProviderKind) { return true; };
        auto controller = std::make_unique<ui::ChatController>(
            conversation, store, *library, *bench::runner(), orchestrator, nullptr,
            ui::ChatController::LocalContextLimit{}, [] { return core::RoutingContext{}; },
            [](const persistence::MessageRecord &) {}, std::move(options));
        // The first read ends before the caller connects to `changed`, so its message change
        // cannot be mistaken for the stored user turn.
        bench::awaited(controller->reload());
        return controller;
    }

    // Members are destroyed in reverse order, so this folder, declared first, outlives the store
    // whose file lies in it.
    bench::ScratchFolder scratch{"zorva-bench-chat", bench::scratchBase()};
    ChatServer server;
    std::shared_ptr<persistence::ZorvaStore> store;
    std::shared_ptr<core::InMemoryCredentialStore> credentials =
        std::make_shared<core::InMemoryCredentialStore>();
    std::shared_ptr<core::HTTPTransport> transport = std::make_shared<core::URLSessionTransport>();
    core::EndpointProfile profile;
    std::unique_ptr<ui::ModelLibrary> library;
    // Throws for any model until the constructor body assigns the orchestrator that goes through
    // provider().
    core::InferenceOrchestrator orchestrator{
        0,
        [](const core::ModelRef &, std::stop_token) -> std::shared_ptr<const core::ChatProvider> {
            throw core::ZorvaError::network("not set up");
        }};
    std::vector<persistence::ConversationRecord> manual;
    persistence::ConversationRecord routed;

private:
    // The library and the orchestrator both get their adapters here, so both reach the loopback
    // endpoint through the same profile and transport.
    std::shared_ptr<core::ChatProvider> provider(const core::ModelRef &ref) const {
        return providers::makeProvider(ref, credentials, {profile}, transport, nullptr);
    }

    persistence::ConversationRecord filled(const StoreShape &shape, std::mt19937_64 &random,
                                           const std::vector<std::uint8_t> &photo) {
        // Messages are a second apart from a day ago: the longest shape, 2,000 messages, ends 33
        // minutes and 19 seconds after the start. The history therefore lies in the past, and a
        // turn sent now is the newest.
        const core::Date start = core::now() - std::chrono::hours(24);
        const auto conversation = persistence::createConversation(
            *store, "Benchmark", served, "", {}, std::nullopt, core::TruncationStrategy::dropOldest,
            false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, start);
        const int userTurns = shape.messages / 2;
        // The gap between user turns with a photo. For 2,000 messages and 50 images it is 1,000 /
        // 50 = 20, so turns 0, 20 and so on to 980 get one. With more images than user turns the
        // division gives 0, which would mean no images below, hence the lower bound of 1.
        const int imageEvery = shape.images > 0 ? std::max(1, userTurns / shape.images) : 0;
        store->write([&](persistence::Database &db) {
            // Each message names the one before it as its parent, which makes the conversation a
            // single chain. The first has none.
            std::optional<std::string> parent;
            int images = 0;
            for (int i = 0; i < shape.messages; ++i) {
                const bool user = i % 2 == 0;
                const core::Date at = start + std::chrono::seconds(i);
                persistence::MessageRecord message = persistence::newMessage(
                    conversation.id, parent,
                    user ? core::PromptMessage::Role::user : core::PromptMessage::Role::assistant,
                    at);
                message.completion.text = bench::words(random, user ? 30 : 120);
                std::vector<persistence::AttachmentDraft> drafts;
                // The count is checked as well because the gap is rounded down: 1,000 turns and
                // 300 images give a gap of 3, which 334 turns would match.
                if (user && imageEvery > 0 && (i / 2) % imageEvery == 0 && images < shape.images) {
                    drafts.emplace_back(persistence::AttachmentKind::image,
                                        fmt::format("photo-{}.jpg", images++), "image/jpeg", photo,
                                        std::nullopt);
                }
                if (!user) {
                    message.model = served;
                }
                persistence::add(db, message, drafts, store->blobs());
                parent = message.id;
            }
        });
        // Read again because the record from createConversation() dates from before the messages
        // were added.
        return *persistence::conversation(*store, conversation.id);
    }

    // Answers of four models with timings, spread over the last week, 100 per conversation.
    void observe(int count, std::mt19937_64 &random) {
        // The shapes without observations leave the store untouched here.
        if (count == 0) {
            return;
        }
        // The served model is one of the four, so the observations cover the model that answers
        // here as well as three others.
        const std::array<std::string, 4> models{served.id(), "openAI||gpt-a", "anthropic||c",
                                                "google||d"};
        const double now = core::dates::secondsSinceReferenceDate(core::now());
        store->write([&](persistence::Database &db) {
            std::string conversation;
            // `count` is the number of rows, questions included: 100,000 rows hold 50,000 answers
            // with a model and a timing.
            for (int i = 0; i < count; ++i) {
                // Rows are spread evenly over 604,800 seconds, which is seven days. With 100,000
                // rows they are 6.048 seconds apart, and the last lies that far before now, so
                // none is in the future.
                const double at = now - 604'800 + i * (604'800.0 / count);
                if (i % 100 == 0) {
                    conversation = bench::newConversationRow(db, 1'000'000 + i / 100, at);
                }
                const bool user = i % 2 == 0;
                // Only assistant rows carry a model and a timing, from 0.3 to 1.1. Row 13, for
                // example, takes model 6 % 4 = 2 and timing 0.3 + 4 / 10 = 0.7.
                bench::insertMessageRow(db, conversation, fmt::format("O{}", i), std::nullopt, at,
                                        bench::words(random, 20), user ? "user" : "assistant",
                                        user ? nullptr : models[(i / 2) % models.size()].c_str(),
                                        user ? std::nullopt
                                             : std::optional(0.3 + double(i % 9) / 10));
            }
        });
    }
};

// Made on first use, let go before the application ends.
std::array<std::unique_ptr<ChatStore>, 3> stores;

// A shape is built at its first use, so a filtered run pays only for the stores it needs, and
// later benchmarks share it with whatever earlier sends added. The reference holds until main()
// releases the stores.
ChatStore &chatStore(int shape) {
    // The position is the benchmark's first argument and also the index into `shapeNames`, so the
    // two lists must keep the same order. The first shape has eight manual conversations for the
    // eight streams.
    static const std::array<StoreShape, 3> shapes{
        StoreShape{.messages = 200, .manualConversations = 8},
        StoreShape{.messages = 2'000, .images = 50},
        StoreShape{.messages = 200, .observedAnswers = 100'000}};
    auto &made = stores.at(static_cast<std::size_t>(shape));
    if (!made) {
        made = std::make_unique<ChatStore>(shapes.at(static_cast<std::size_t>(shape)));
    }
    return *made;
}

const std::array<const char *, 3> shapeNames{"200 messages", "2000 messages, 50 images",
                                             "200 messages, 100k-message store"};

// Args: store shape (0: 200 messages, 1: 2,000 messages with 50 images, 2: 200 messages in a
// store of 100,000), routed (0 or 1).
void BM_SendToFirstVisibleToken(benchmark::State &state) {
    // The first call for a shape fills its store, which can take long; it stays outside the loop
    // and so out of the figures.
    ChatStore &s = chatStore(static_cast<int>(state.range(0)));
    const bool routed = state.range(1) == 1;
    // A short answer with no pause between tokens, since only the first one is timed.
    s.server.pace(3, 0);
    // All iterations send into this one conversation, so each adds a turn and its answer to the
    // history of the next.
    const auto controller = s.open(routed ? s.routed : s.manual.front());
    ui::ChatController &c = *controller;
    std::optional<Clock::time_point> shown;
    // The steps on the way: the user's turn stored and read again, the answer begun.
    std::optional<Clock::time_point> turnRead;
    std::optional<Clock::time_point> begun;
    using Change = ui::ChatController::Change;
    // Each moment is noted once per send, at the first change that fits. The values are checked
    // too, because `streamingID` and `liveText` can also change by being cleared.
    QObject::connect(&c, &ui::ChatController::changed, &c,
                     [&](ui::ChatController::Changes changes) {
                         if ((changes & Change::messages) && !turnRead) {
                             turnRead = Clock::now();
                         }
                         if ((changes & Change::streamingID) && !begun && c.streamingID()) {
                             begun = Clock::now();
                         }
                         if ((changes & Change::liveText) && !shown && !c.liveText().empty()) {
                             shown = Clock::now();
                         }
                     });
    std::size_t summaries = 0;
    std::vector<double> toTurnRead;
    std::vector<double> toBegun;
    std::vector<double> ours;
    std::vector<double> beforeRequest;
    std::vector<double> afterFirstByte;
    std::vector<double> server;
    const double loadBefore = bench::loadAverage();
    const double cpuBefore = bench::processCPUMilliseconds();
    int question = 0;
    for (auto _ : state) {
        shown.reset();
        turnRead.reset();
        begun.reset();
        // Timings from this index on belong to the send that follows.
        const std::size_t requests = s.server.timings().size();
        const Clock::time_point sent = Clock::now();
        const QFuture<void> answered =
            c.send(fmt::format("Question {}: {}", question++, "what changed since then?"), {});
        // Also stops when the answer ends without showing text; otherwise a failed send would keep
        // this waiting for a token that never comes.
        if (!bench::runUntil([&] { return shown.has_value() || answered.isFinished(); })) {
            state.SkipWithError("no first token");
            break;
        }
        // The answer is run to its end so that the next send does not overlap it.
        bench::awaited(answered);
        const auto timings = s.server.timings();
        // The size check also protects what follows: without a new request, the unsigned
        // subtraction would wrap and the last timing would belong to an earlier send.
        if (!shown || !turnRead || !begun || timings.size() <= requests) {
            state.SkipWithError("the answer showed no text");
            break;
        }
        // A long conversation's first answer summarises the earlier turns first: one more
        // request, whose server time is left out too.
        summaries += timings.size() - requests - 1;
        double own = 0;
        // Adds up the server's time for each request of this send. If the text shows after 48 ms
        // and the server took 5 ms for a summary and 12 ms for the answer, ours is 48 - 17 = 31
        // ms.
        for (std::size_t r = requests; r < timings.size(); ++r) {
            own += milliseconds(timings[r].firstWritten - timings[r].received);
        }
        // The last request is the answer's own, as a summary has to come before it.
        const ChatServer::Timing &t = timings.back();
        const double total = milliseconds(*shown - sent);
        ours.push_back(total - own);
        // If there was a summary, this span includes its whole round trip with the server's share,
        // unlike `ours`.
        beforeRequest.push_back(milliseconds(t.received - sent));
        afterFirstByte.push_back(milliseconds(*shown - t.firstWritten));
        server.push_back(own);
        toTurnRead.push_back(milliseconds(*turnRead - sent));
        toBegun.push_back(milliseconds(*begun - sent));
        // The library expects seconds. Only our own time is reported, which is why the benchmark
        // uses manual time.
        state.SetIterationTime((total - own) / 1000);
    }
    state.SetLabel(fmt::format("{}, {}", shapeNames.at(static_cast<std::size_t>(state.range(0))),
                               routed ? "routed" : "manual"));
    state.counters["oursP50ms"] = percentile(ours, 0.5);
    state.counters["oursP90ms"] = percentile(ours, 0.9);
    state.counters["oursP99ms"] = percentile(ours, 0.99);
    // All threads, the whole send (its end included), per send.
    state.counters["processCpuPerSendMs"] =
        (bench::processCPUMilliseconds() - cpuBefore) / static_cast<double>(ours.size());
    state.counters["turnReadP50ms"] = percentile(toTurnRead, 0.5);
    state.counters["answerBegunP50ms"] = percentile(toBegun, 0.5);
    state.counters["toRequestP50ms"] = percentile(beforeRequest, 0.5);
    state.counters["firstByteToShownP50ms"] = percentile(afterFirstByte, 0.5);
    state.counters["serverP50ms"] = percentile(server, 0.5);
    state.counters["summaryRequests"] = static_cast<double>(summaries);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
// Six combinations of shape and routing. The iteration count is fixed because each send lengthens
// the conversation, and a count chosen by the library would vary the history being measured.
BENCHMARK(BM_SendToFirstVisibleToken)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// Arg: how many controllers stream at once, each 300 tokens at 100 tokens/s; none measures
// the frames of the loaded machine alone, for three seconds.
void BM_StreamingFrames(benchmark::State &state) {
    // This shape has a manual conversation for each of up to eight streams.
    ChatStore &s = chatStore(0);
    const auto streams = static_cast<std::size_t>(state.range(0));
    constexpr int tokens = 300;
    // 300 tokens at 0.01 s each make about three seconds, as long as the run without streams.
    s.server.pace(tokens, 0.01);
    std::vector<std::unique_ptr<ui::ChatController>> controllers;
    for (std::size_t i = 0; i < streams; ++i) {
        controllers.push_back(s.open(s.manual.at(i)));
    }
    FrameMeter meter;
    std::vector<double> frames;
    double longest = 0;
    // The share, the seconds and the complete answers are those of the last iteration, while
    // `frames` and `longest` gather over all of them.
    double sharePerStream = 0;
    double seconds = 0;
    std::size_t complete = 0;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        // Time spent on the meter's own timer is counted apart, so it can be taken off the busy
        // time below. This and the resets come before the meter starts, so that its first tick is
        // counted properly.
        TimedApplication::watched = meter.timer();
        TimedApplication::watchedNs = 0;
        TimedApplication::outerBusyNs = 0;
        TimedApplication::longestEventNs = 0;
        meter.start();
        const Clock::time_point begun = Clock::now();
        std::vector<QFuture<void>> answers;
        // All the sends begin before the first wait; waiting inside this loop would run the
        // streams one after another.
        for (const auto &c : controllers) {
            answers.push_back(c->send("Tell me a long story.", {}));
        }
        for (const QFuture<void> &answer : answers) {
            bench::awaited(answer);
        }
        // Without answers to wait for, the event loop has to be run here for the meter's timer to
        // fire.
        if (streams == 0) {
            QEventLoop idle;
            QTimer::singleShot(std::chrono::seconds(3), &idle, &QEventLoop::quit);
            idle.exec();
        }
        seconds = milliseconds(Clock::now() - begun) / 1000;
        meter.stop();
        // The timer belongs to the local meter, so the static pointer must not outlast it.
        TimedApplication::watched = nullptr;
        frames.insert(frames.end(), meter.frames.begin(), meter.frames.end());
        longest = std::max(longest, static_cast<double>(TimedApplication::longestEventNs) / 1e6);
        const double others =
            static_cast<double>(TimedApplication::outerBusyNs - TimedApplication::watchedNs) / 1e9;
        // The GUI thread's busy time without the frames, as a percentage of the run and divided
        // among the streams: 0.24 s over 3 s with eight streams is 1 %. The run without streams
        // divides by 1.
        sharePerStream =
            100 * others / seconds / static_cast<double>(std::max<std::size_t>(streams, 1));
        // Shows whether the figures come from whole answers: it should equal the number of
        // streams.
        complete = static_cast<std::size_t>(std::ranges::count_if(controllers, [](const auto &c) {
            return !c->messages().empty() &&
                   c->messages().back().completion.status == persistence::MessageStatus::complete;
        }));
    }
    state.counters["frameP50ms"] = percentile(frames, 0.5);
    state.counters["frameP99ms"] = percentile(frames, 0.99);
    state.counters["frameMaxms"] = percentile(frames, 1);
    state.counters["longestGuiEventMs"] = longest;
    state.counters["guiSharePerStreamPercent"] = sharePerStream;
    state.counters["streamSeconds"] = seconds;
    state.counters["completeAnswers"] = static_cast<double>(complete);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
// Real time, because the thread mostly waits for tokens and its CPU time would say little about
// the run.
BENCHMARK(BM_StreamingFrames)
    ->Arg(0)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

int main(int argc, char **argv) {
    return zorva::bench::runOnTimedApplication(argc, argv, [] {
        // The stores are globals and would otherwise be destroyed only after main() returns, when
        // the application is gone.
        for (auto &store : stores) {
            store.reset();
        }
    });
}
