// Streaming answers on their screens at once, offscreen, on an application model whose models
// are one paced provider: 100 short deltas a second (ten bytes each) to each stream, for 20
// seconds. The streams: an answer in the chat screen, an agent run's answer on its run page,
// and a comparison of three lanes on the arena's session view, each in a window of its own,
// alone and all together. The text: the Markdown corpus's answer (prose, lists, code, a table,
// formulas) or one long paragraph. Each due frame of a 60 Hz widget beside them (p50, p99, max)
// and the GUI thread's share of a core, in all and per stream: while every stream streams (to
// the first one's end), and over the whole run with the answers' ends; the longest GUI event;
// with the machine's load and the CPU.
#include "ConversationCorpus.hpp"
#include "FrameMeter.hpp"
#include "GuiWaits.hpp"
#include "MachineFacts.hpp"
#include "MachineLoad.hpp"
#include "MarkdownCorpus.hpp"
#include "ResolvedAppModel.hpp"
#include "ScratchFolder.hpp"
#include "StreamOnlyProvider.hpp"
#include "TimedApplication.hpp"
#include "ZorvaAgents/AgentModel/AgentBudgets.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Agents/AgentProfileExtras.hpp"
#include "ZorvaUI/Agents/AgentRoute.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/Arena/ArenaController.hpp"
#include "ZorvaUI/Arena/ArenaRuns.hpp"
#include "ZorvaUI/Arena/ArenaSessionView.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zorva;
using namespace std::chrono_literals;
using bench::Clock;
using bench::FrameMeter;
using bench::milliseconds;
using bench::percentile;
using bench::TimedApplication;

// Together these set the load: 2,000 deltas at 10 ms apart last 20 seconds and bring each stream
// close to 20,000 bytes.
constexpr std::size_t deltaBytes = 10;
constexpr auto deltaInterval = 10ms;
constexpr int deltaCount = 2'000;
constexpr int arenaLanes = 3;

// The stored profile, the run page's route and the started run must all carry this id.
const std::string profileID = "bench-streaming-agent";
const core::ModelRef chatModel(core::ProviderKind::openAI, "gpt-bench");

// The streams of a run.
enum Streams : int { chat = 1, agent = 2, arena = 4 };
enum class Text { markdown, paragraph };

// What the provider plays: the deltas of the text, once the benchmark lets them go.
struct Playing {
    // Atomic because the benchmark sets it while the waiting streams poll it. `deltas` has no such
    // protection, so use() may be called only while no stream is running.
    std::atomic<bool> released = false;
    // Counts the streams that have reached the provider in this run. It only grows until use()
    // sets it back.
    std::atomic<int> answering = 0;
    std::vector<std::string> deltas;

    void use(Text text) {
        const std::string source = text == Text::markdown ? bench::answer() : bench::paragraph();
        deltas.clear();
        for (int i = 0; i < deltaCount; ++i) {
            // The text repeats when it is shorter than the run, so it must not be empty. With
            // 1,234 bytes, piece 123 starts at 1230 and has only four bytes, and piece 124 starts
            // again at offset 6.
            const std::size_t at = static_cast<std::size_t>(i) * deltaBytes % source.size();
            deltas.push_back(source.substr(at, deltaBytes));
        }
        // Closes the gate again after an earlier run; left open, the next streams would start one
        // by one as they arrive.
        released = false;
        answering = 0;
    }
};

class PacedProvider final : public bench::StreamOnlyProvider {
public:
    explicit PacedProvider(std::shared_ptr<Playing> playing)
        : m_playing(std::move(playing)) {}

    void stream(const core::GenerationRequest &, const core::EventSink &sink,
                std::stop_token stop) const override {
        started(sink);
        // Counted before the wait, so that the benchmark can hold the gate shut until every stream
        // stands at it.
        ++m_playing->answering;
        // A stop also ends the wait, or a cancelled stream would poll here until some later
        // release.
        while (!m_playing->released && !stop.stop_requested()) {
            core::sleepFor(0.002, stop);
        }
        const Clock::time_point begun = Clock::now();
        for (std::size_t i = 0; i < m_playing->deltas.size(); ++i) {
            // Due times are reckoned from the start and not from the previous delta, so delays
            // don't add up: delta 500 is due at 5 seconds however late delta 499 was.
            const auto due = begun + deltaInterval * static_cast<int>(i);
            core::sleepFor(std::chrono::duration<double>(due - Clock::now()).count(), stop);
            (void)sink.yield(core::StreamEvent::textDelta(m_playing->deltas[i]));
        }
        (void)sink.yield(core::StreamEvent::usage(core::TokenUsage(200, deltaCount)));
        (void)sink.yield(core::StreamEvent::messageCompleted(core::StopReason::endOfTurn));
    }

private:
    // Shared by all providers of the setup, so one flag releases every stream at once.
    std::shared_ptr<Playing> m_playing;
};

agents::AgentProfile benchProfile() {
    // The agent runs on the chat's model, one of those that the setup enters in the library.
    agents::AgentProfile made(profileID, "Bench", "Do the task.", chatModel, {"calculator"});
    made.planningEnabled = false;
    made.budgets = agents::AgentBudgets(10, 1'000, std::nullopt, std::nullopt, std::nullopt,
                                        std::nullopt, 12'000, 3, 2, 0.8, std::nullopt);
    return made;
}

std::vector<core::ModelRef> laneModels() {
    std::vector<core::ModelRef> out;
    for (int i = 0; i < arenaLanes; ++i) {
        // Gives bench-lane-1 to bench-lane-3, a different model for each lane. The setup lists the
        // same three in the library.
        out.emplace_back(core::ProviderKind::openAI, fmt::format("bench-lane-{}", i + 1));
    }
    return out;
}

core::ModelInfo infoOf(const core::ModelRef &ref) {
    core::ModelInfo info{
        .ref = ref,
        .displayName = ref.modelID,
        .contextLength = 128'000,
        .maxOutputTokens = 16'384,
        .source = core::MetadataSource::unknown(),
        .pricing = core::Pricing{.inputPerMTok = 1, .outputPerMTok = 4, .asOf = "2026-01-01"}};
    info.capabilities.insert(core::Capability::tools);
    return info;
}

// The application model and the agents screen that all runs share, on files in a scratch folder.
// `scratch` is the first member and so the last to be destroyed: the folder goes only after
// everything that may have files open in it.
struct StreamingSetup {
    bench::ScratchFolder scratch{"zorva-bench-streaming-screens", bench::scratchBase()};
    std::shared_ptr<Playing> playing = std::make_shared<Playing>();
    std::shared_ptr<ui::AppModel> model;
    std::unique_ptr<ui::AgentsScreen> agents;

    StreamingSetup() {
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);
        // The XDG folders are redirected before this, so that data looked up through them lands in
        // the scratch folder and not in the user's own.
        auto store = std::make_shared<persistence::ZorvaStore>(
            ui::AppModel::databaseURL(), std::nullopt,
            persistence::ZorvaStore::Options(26'214'400, 500));
        const core::Date at = core::now() - 24h;
        // Saved before the application model exists, so the profile is already in the store when
        // the agents are loaded.
        persistence::saveAgentProfile(*store, ui::storedProfileRecord(benchProfile(), at), at);
        model = bench::resolvedAppModel(store, scratch.path() / "Models",
                                        [playing = playing](const core::ModelRef &, std::stop_token)
                                            -> std::shared_ptr<const core::ChatProvider> {
                                            // The requested model plays no part: each request gets
                                            // a new provider, and all of them play the same
                                            // deltas. The lambda holds its own share of `playing`,
                                            // so it doesn't depend on the setup's address or
                                            // lifetime.
                                            return std::make_shared<PacedProvider>(playing);
                                        });
        // The load must be over before the provider's state is written by hand below, so that its
        // result can't replace the entries.
        bench::awaited(model->library().load());
        // The provider lists no models itself, so the chat's model and the three lanes' are
        // entered here, four in all.
        std::vector<core::ModelInfo> infos{infoOf(chatModel)};
        for (const auto &ref : laneModels()) {
            infos.push_back(infoOf(ref));
        }
        ui::LibraryAccess::updateProvider(model->library(), core::ProviderKind::openAI,
                                          [&](ui::ProviderState &state) {
                                              state.hasKey = true;
                                              state.models = infos;
                                          });
        agents = std::make_unique<ui::AgentsScreen>(*model);
        agents->resize(900, 800);
        agents->show();
        bench::runUntil([&] { return controller().state().isLoaded; }, 60s);
        // The condition is never met, so the event loop just runs for the whole second and the
        // first work of the new screen settles before anything is measured.
        bench::runUntil([] { return false; }, 1s);
    }
    ~StreamingSetup() {
        // The screen refers to the model, so it goes first. Events still pending then get 100 ms
        // to run while the model is alive.
        agents.reset();
        bench::runUntil([] { return false; }, 100ms);
        model.reset();
    }
    StreamingSetup(const StreamingSetup &) = delete;
    StreamingSetup &operator=(const StreamingSetup &) = delete;

    [[nodiscard]] ui::AgentsController &controller() const {
        return ui::AgentsController::shared(*model);
    }
};

std::unique_ptr<StreamingSetup> made;

// Made at first use, because the widgets need a running application and benchmarks are registered
// before main. All argument sets then share the one setup, so each run has to clear what the last
// one left on the agents screen.
StreamingSetup &setup() {
    if (!made) {
        made = std::make_unique<StreamingSetup>();
    }
    return *made;
}

// Args: the streams (a sum of Streams), the text (0 Markdown, 1 one paragraph).
void BM_StreamingScreens(benchmark::State &state) {
    StreamingSetup &s = setup();
    const auto streams = static_cast<int>(state.range(0));
    const Text text = state.range(1) == 0 ? Text::markdown : Text::paragraph;
    // The arena counts once per lane, so all three bits together make 1 + 1 + 3 = 5 streams. The
    // number serves both to wait for the streams and to share out the processor time.
    const int count = ((streams & chat) != 0 ? 1 : 0) + ((streams & agent) != 0 ? 1 : 0) +
                      ((streams & arena) != 0 ? arenaLanes : 0);
    std::vector<double> frames;
    double coreShare = 0;
    double seconds = 0;
    std::vector<double> streamingFrames;
    double streamingShare = 0;
    double streamedSeconds = 0;
    double longest = 0;
    std::string longestClass;
    std::string failure;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        // Must come before any stream starts, since it replaces the deltas and closes the gate.
        s.playing->use(text);
        // The chat: a new conversation opened on its screen, a message sent.
        std::unique_ptr<ui::ChatScreen> chatScreen;
        // Stays empty when the run has no chat, which `ended` below tells apart from a chat that
        // has finished.
        std::optional<QFuture<void>> answered;
        if ((streams & chat) != 0) {
            const auto conversation = persistence::createConversation(
                s.model->store(), "Streaming", chatModel, "", {}, std::nullopt,
                core::TruncationStrategy::dropOldest, false, std::nullopt, std::nullopt,
                std::nullopt, std::nullopt, core::now());
            // The screen is built on the active chat, so the opening has to be complete first.
            bench::awaited(ui::open(*s.model, conversation));
            chatScreen = std::make_unique<ui::ChatScreen>(*s.model, *s.model->activeChat());
            chatScreen->resize(720, 800);
            chatScreen->show();
            // Not awaited: the answer can't finish before the gate opens further down, so waiting
            // here would never succeed.
            answered = s.model->activeChat()->send("Tell me a long story.", {});
        }
        // The agent's run page, its run started.
        if ((streams & agent) != 0) {
            // An earlier run leaves its page on the shared screen and its finished session in the
            // controller. Both are cleared, and the new page is pushed before the start so that it
            // shows the run from its beginning.
            while (!s.agents->path().empty()) {
                s.agents->pop();
            }
            s.controller().clearFinishedSession();
            s.agents->push(ui::AgentRoute{ui::AgentRoute::run{profileID}});
            // Awaits only the start of the run, whose answer is still held at the gate.
            if (!bench::awaited(s.controller().start(benchProfile(), "Write the report."))) {
                failure = "the agent's run was not started";
            }
        }
        // The arena's three lanes on their session view.
        std::shared_ptr<ui::ArenaController> lanes;
        // Declared after the controller it shows, so the view is destroyed first at the end of the
        // iteration.
        std::unique_ptr<ui::ArenaSessionView> arenaView;
        if ((streams & arena) != 0) {
            lanes = ui::ArenaController::make(ui::ArenaController::Services{
                .store = s.model->sharedStore(),
                .library = &s.model->library(),
                .orchestrator = s.model->orchestrator(),
                .runs = &s.model->arenaRuns(),
                .clock = {},
            });
            arenaView = std::make_unique<ui::ArenaSessionView>(*s.model, lanes,
                                                               ui::ArenaSessionView::OnReuse{});
            arenaView->resize(1200, 800);
            arenaView->show();
            if (!bench::awaited(lanes->start("Tell me a long story.", "", {}, false, std::nullopt,
                                             laneModels()))) {
                failure = "the comparison was not started";
            }
        }
        // Releasing earlier would let some streams run ahead, and the figures would no longer
        // describe all of them at once.
        if (failure.empty() &&
            !bench::runUntil([&] { return s.playing->answering.load() >= count; }, 60s)) {
            failure = "not every stream reached its provider";
        }
        if (!failure.empty()) {
            // Streams that did arrive are still waiting for the gate; opening it lets them run to
            // their end.
            s.playing->released = true;
            state.SkipWithError(failure.c_str());
            break;
        }
        // Gives the new windows time to lay out and paint, which would otherwise count as
        // streaming work.
        bench::runUntil([] { return false; }, 300ms);
        FrameMeter meter;
        // This is a static of the application, so it still holds the longest event of the setup or
        // of an earlier run.
        TimedApplication::longestEventNs = 0;
        meter.start();
        const double cpuBefore = bench::threadCPUMilliseconds();
        const Clock::time_point begun = Clock::now();
        // Opened last, after the meter runs and both starting values are taken, so that the first
        // deltas are measured too.
        s.playing->released = true;
        // Streaming until the first stream ends; the ends of the answers after.
        std::optional<std::size_t> streamedFrames;
        std::optional<double> streamedCPU;
        // Polled by runUntil, this does two jobs: it notes the figures at the moment the first
        // stream ends, and it reports when all have ended.
        const auto ended = [&] {
            const bool chatEnded = !answered || answered->isFinished();
            const bool agentEnded =
                (streams & agent) == 0 || s.controller().activeSession() == nullptr;
            const bool arenaEnded = !lanes || !lanes->isRunning();
            // A stream that isn't part of the run counts as ended above, so here each one must
            // also be present; otherwise a run without a chat would seem to have its first end at
            // once.
            const bool anyEnded =
                (answered && answered->isFinished()) || ((streams & agent) != 0 && agentEnded) ||
                (lanes && std::ranges::any_of(lanes->state().lanes, [](const ui::ArenaLane &lane) {
                     return !lane.isActive;
                 }));
            // Taken once only: later calls find `streamedFrames` set and leave the first values
            // alone.
            if (anyEnded && !streamedFrames) {
                streamedFrames = meter.frames.size();
                streamedCPU = bench::threadCPUMilliseconds() - cpuBefore;
                streamedSeconds = milliseconds(Clock::now() - begun) / 1000;
            }
            return chatEnded && agentEnded && arenaEnded;
        };
        // The deltas take 20 seconds, so the limit leaves ample time for slow screens and ends a
        // run that hangs.
        const bool done = bench::runUntil(ended, 120s);
        seconds = milliseconds(Clock::now() - begun) / 1000;
        // Milliseconds of processor time over milliseconds elapsed: 5,000 ms within 20 seconds
        // give 0.25, reported below as 25 percent.
        coreShare = (bench::threadCPUMilliseconds() - cpuBefore) / (seconds * 1000);
        meter.stop();
        frames = meter.frames;
        // The frames up to the first end are a prefix of the whole list. If no stream ended in
        // time the prefix is empty.
        streamingFrames.assign(frames.begin(),
                               frames.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                    frames.size(), streamedFrames.value_or(0))));
        streamingShare =
            streamedCPU && streamedSeconds > 0 ? *streamedCPU / (streamedSeconds * 1000) : 0;
        longest = static_cast<double>(TimedApplication::longestEventNs) / 1e6;
        longestClass = fmt::format("{} (event {})", TimedApplication::longestEventClass,
                                   TimedApplication::longestEventType);
        if (!done) {
            state.SkipWithError("the streams did not end");
            break;
        }
        // The benchmark uses manual time, so only the span from the release to the last end
        // counts, without the building of the screens.
        state.SetIterationTime(seconds);
        // Lets the work that follows the answers' ends run before the screens of this iteration
        // are destroyed.
        bench::runUntil([] { return false; }, 300ms);
    }
    state.SetLabel(fmt::format("{} streams, {}; longest GUI event: {}; {}", count,
                               text == Text::markdown ? "Markdown" : "one paragraph", longestClass,
                               bench::cpuDescription()));
    // While every stream streams.
    state.counters["streamingFrameP50ms"] = percentile(streamingFrames, 0.5);
    state.counters["streamingFrameP99ms"] = percentile(streamingFrames, 0.99);
    state.counters["streamingFrameMaxms"] = percentile(streamingFrames, 1);
    state.counters["streamingGuiCorePercent"] = 100 * streamingShare;
    // A core share of 25 percent with five streams comes out as 5 per stream, with each arena lane
    // counted as one.
    state.counters["streamingGuiCorePercentPerStream"] = 100 * streamingShare / count;
    // The whole run, the answers' ends included.
    state.counters["frameP50ms"] = percentile(frames, 0.5);
    state.counters["frameP99ms"] = percentile(frames, 0.99);
    state.counters["frameMaxms"] = percentile(frames, 1);
    state.counters["longestGuiEventMs"] = longest;
    state.counters["guiCorePercent"] = 100 * coreShare;
    state.counters["guiCorePercentPerStream"] = 100 * coreShare / count;
    state.counters["streamSeconds"] = seconds;
    // The mean of the machine's load before and after the run. A high value warns that other work
    // may have disturbed the frames.
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
// The first argument adds up the streams: 1, 2 and 4 run one screen alone, and 7 runs all three
// together. Each combination is run with both texts.
BENCHMARK(BM_StreamingScreens)
    ->Args({chat, 0})
    ->Args({agent, 0})
    ->Args({arena, 0})
    ->Args({chat | agent | arena, 0})
    ->Args({agent, 1})
    ->Args({arena, 1})
    ->Args({chat, 1})
    ->Args({chat | agent | arena, 1})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

} // namespace

int main(int argc, char **argv) {
    benchmark::AddCustomContext("cpu", zorva::bench::cpuDescription());
    // Passes the clean-up along so that the setup doesn't wait for static destruction, which comes
    // after main has returned: Qt widgets must not outlive their application.
    return zorva::bench::runOnTimedApplication(argc, argv, [] { made.reset(); });
}
