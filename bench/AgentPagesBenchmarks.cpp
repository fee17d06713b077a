// The agent run pages in the main window, offscreen, on an application model over a store file
// whose agent model is the benchmark's paced provider, run by the real engine and tools.
//
// Live run: 398 calculator calls (a 400-item timeline with its step divider and the answer); once
// their items are on the page, a 60 KB answer streamed in 10-character deltas at 100 a second
// below them: the time the items took to reach the page, then the GUI thread's
// time per posted update (p50, p99) and its whole busy time per delta, a 60 Hz widget's frames
// meanwhile, and the GUI thread's share of a core.
//
// Pages: the route pushed (what a click on a run, a history entry or an audit action does) to the
// end of the first frame that painted the page's content: the run page, the audit trail of a
// stored run of 300 steps, the history of 200 stored runs; the history scrolled a wheel step per
// frame. The audit following a live run of 60 turns of one call each: each reload from the item
// that started it to the controller's new steps, and a 60 Hz widget's frames meanwhile. A stored
// tool call with a 1 MB output: its toggle clicked to the frame that painted the output, and the
// one-time count of its characters and the shown prefix.
//
// Every figure carries the machine's load average: other builds share it.
#include "BenchRunner.hpp"
#include "ConversationCorpus.hpp"
#include "FrameMeter.hpp"
#include "FrameWatch.hpp"
#include "GuiWaits.hpp"
#include "MachineLoad.hpp"
#include "OuterSteps.hpp"
#include "ResolvedAppModel.hpp"
#include "ScratchFolder.hpp"
#include "StreamOnlyProvider.hpp"
#include "TimedApplication.hpp"
#include "ZorvaAgents/AgentModel/AgentBudgets.hpp"
#include "ZorvaCore/Provider/ChatProvider.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Agents/AgentAuditController.hpp"
#include "ZorvaUI/Agents/AgentAuditScreen.hpp"
#include "ZorvaUI/Agents/AgentHistoryController.hpp"
#include "ZorvaUI/Agents/AgentHistoryScreen.hpp"
#include "ZorvaUI/Agents/AgentProfileExtras.hpp"
#include "ZorvaUI/Agents/AgentRoute.hpp"
#include "ZorvaUI/Agents/AgentRunScreen.hpp"
#include "ZorvaUI/Agents/AgentRunSession.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"
#include "ZorvaUI/Shell/MainView.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QListView>
#include <QMainWindow>
#include <QScrollBar>
#include <QToolBar>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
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
using bench::FrameWatch;
using bench::milliseconds;
using bench::percentile;
using bench::Steps;

constexpr int timelineCalls = 398;
constexpr std::size_t answerBytes = 60'000;
// The length of the text literal that `stream` sends, so the two must change together. 60'000
// bytes in tens make 6'000 deltas, and at one per 10 ms the answer takes about a minute.
constexpr std::size_t deltaCharacters = 10;
constexpr auto deltaInterval = 10ms;
constexpr int historyRuns = 200;
constexpr int auditSteps = 300;
// Turns 0 to 59 make one call each and turn 60 gives the answer, so a followed run takes 61
// provider turns. With 100 ms before each, that is at least 6.1 seconds.
constexpr int followedTurns = 60;
constexpr auto followedTurnInterval = 100ms;
constexpr std::size_t largeOutputBytes = 1'000'000;

// The stored runs, the pushed routes and the runs started live all use this ID; with another one
// the history page would not list the seeded runs.
const std::string profileID = "bench-pages-agent";

// What the provider's turns play: the live run's calls then its answer, or one call a turn.
enum class Script { live, following };

// The script's state, shared by the benchmark on the GUI thread and the provider that streams. It
// lives outside the provider because the model's resolver makes a new provider at each call, and
// the turn count has to carry on from one to the next. The fields are atomic one by one, not as a
// group.
struct Playing {
    std::atomic<Script> script = Script::live;
    std::atomic<int> turn = 0;
    std::atomic<bool> answering = false;
    // The answer waits for it: the benchmark lets it go once the timeline is on the page.
    std::atomic<bool> released = false;
    std::atomic<int> deltasSent = 0;

    // Call it only while no run is streaming: the fields are cleared one after another, and a
    // stream in progress could see the new script with the old turn number.
    void reset(Script next) {
        script = next;
        turn = 0;
        answering = false;
        released = false;
        deltasSent = 0;
    }
};

// Index 0 gives the ID "c0" and the expression "1*7". The index is the loop's position in the live
// script and the turn in the following one, so IDs do not repeat within a run.
core::ToolCall calculatorCall(int index) {
    return core::ToolCall{fmt::format("c{}", index), "calculator",
                          core::JSONValue::object({{"expression", fmt::format("{}*7", index + 1)}}),
                          std::nullopt};
}

// Plays the turns of `Playing` and ignores what the request says. `stream` is const and holds no
// state of its own; the pace comes from sleeping on the thread that called it.
class PacedProvider final : public bench::StreamOnlyProvider {
public:
    explicit PacedProvider(std::shared_ptr<Playing> playing)
        : m_playing(std::move(playing)) {}

    void stream(const core::GenerationRequest &, const core::EventSink &sink,
                std::stop_token stop) const override {
        started(sink);
        // Reads and advances the count in one atomic step, so the first stream after a reset is
        // turn 0 whichever provider object serves it.
        const int turn = m_playing->turn++;
        if (m_playing->script == Script::live) {
            if (turn == 0) {
                // All the calls go out in one turn, without pauses. The next request then comes
                // with the calls done, and that turn is the answer.
                for (int i = 0; i < timelineCalls; ++i) {
                    (void)sink.yield(core::StreamEvent::toolCallCompleted(calculatorCall(i)));
                }
                end(sink, core::StopReason::toolCalls);
                return;
            }
            // Set before the wait below, since the benchmark starts its timeline clock on it and
            // sets `released` only afterwards. The other order would leave both sides waiting.
            m_playing->answering = true;
            // Looks every 2 ms. The stop token also ends the wait, because a benchmark that gives
            // up before the timeline is complete never sets `released`.
            while (!m_playing->released && !stop.stop_requested()) {
                core::sleepFor(0.002, stop);
            }
            const std::string delta = "Answer go ";
            const Clock::time_point begun = Clock::now();
            for (std::size_t i = 0; i < answerBytes / deltaCharacters; ++i) {
                // Each due time counts from the start of the answer, not from the delta before it:
                // delta 250 is due at 2.5 seconds even if delta 249 was late. Delays therefore do
                // not add up, and the rate stays near 100 a second.
                const auto due = begun + deltaInterval * static_cast<int>(i);
                core::sleepFor(std::chrono::duration<double>(due - Clock::now()).count(), stop);
                (void)sink.yield(core::StreamEvent::textDelta(delta));
                // Counted after the delta was handed over; the benchmark divides the GUI thread's
                // time by this count, not by the planned 6'000.
                ++m_playing->deltasSent;
            }
            end(sink, core::StopReason::endOfTurn);
            return;
        }
        // The pause comes before the turn's events, the answer's included, so the audit page has
        // time to reload between two calls.
        core::sleepFor(std::chrono::duration<double>(followedTurnInterval).count(), stop);
        if (turn < followedTurns) {
            (void)sink.yield(core::StreamEvent::toolCallCompleted(calculatorCall(turn)));
            end(sink, core::StopReason::toolCalls);
        } else {
            (void)sink.yield(core::StreamEvent::textDelta("Done."));
            end(sink, core::StopReason::endOfTurn);
        }
    }

private:
    // The closing events of every turn, in this order: usage, then the completion with its reason.
    // The usage figures are fixed and do not follow the text that was sent.
    static void end(const core::EventSink &sink, core::StopReason reason) {
        (void)sink.yield(core::StreamEvent::usage(core::TokenUsage(200, 100)));
        (void)sink.yield(core::StreamEvent::messageCompleted(reason));
    }

    std::shared_ptr<Playing> m_playing;
};

// Builds an equal profile at each call. The seeded records, the library's model entry and the
// started runs all take theirs from here, so their profile ID and model agree.
agents::AgentProfile benchProfile() {
    agents::AgentProfile made(profileID, "Bench", "Do the task.",
                              core::ModelRef(core::ProviderKind::openAI, "gpt-bench"),
                              {"calculator"});
    made.planningEnabled = false;
    // The first figure follows `followedTurns`: 60 + 10 = 70, which stays above the 61 turns of
    // the following script when that constant changes.
    made.budgets =
        agents::AgentBudgets(followedTurns + 10, 1'000, std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt, 12'000, 3, 2, 0.8, std::nullopt);
    return made;
}

// Fills the draft's unused optional fields with nothing and sets its second time one second after
// the first.
persistence::AgentStepDraft stepDraft(persistence::AgentStepKind kind,
                                      std::optional<std::string> tool, std::string text,
                                      std::optional<core::JSONValue> input,
                                      std::optional<core::JSONValue> output, core::Date at) {
    return persistence::AgentStepDraft(kind, std::move(tool), std::move(text), std::move(input),
                                       std::move(output), std::nullopt, std::nullopt, std::nullopt,
                                       at, at + 1s);
}

// Text, emoji and combining marks, about `bytes` long.
std::string mixedOutput(std::size_t bytes) {
    // Whole lines are added until the size is reached, so no character is cut and the result is
    // never shorter than `bytes`. A line is 79 bytes in UTF-8: for 1'000'000 it takes 12'659
    // lines, or 1'000'061 bytes, which the 64 spare bytes of the reserve still hold.
    std::string text;
    text.reserve(bytes + 64);
    while (text.size() < bytes) {
        text +=
            "Row 42: café, naïve e\u0301tude, 👩‍💻 done; the quarterly figures follow.\n";
    }
    return text;
}

// The record IDs that the audit routes need; the runs get them when they are stored, so they
// cannot be constants.
struct Seeded {
    std::string auditRun;
    std::string largeOutputRun;
};

// 200 finished runs of the profile, one of 300 steps among them, and one with a 1 MB tool output.
Seeded seed(const persistence::ZorvaStore &store) {
    const agents::AgentProfile profile = benchProfile();
    const core::Date start = core::now() - std::chrono::hours(24 * 30);
    const auto record = ui::storedProfileRecord(profile, start);
    persistence::saveAgentProfile(store, record, start);
    Seeded out;
    // Makes 199 runs; the one with the large output, added after the loop, is the 200th. The
    // history benchmark waits for exactly `historyRuns` rows, so a run added here must be taken
    // off the loop.
    for (int i = 0; i < historyRuns - 1; ++i) {
        // Starts lie 90 minutes apart, so no two runs share a time. The last one, at 200 * 90
        // minutes, is 12.5 days after a start 30 days back, so none lies in the future.
        const core::Date at = start + std::chrono::minutes(i * 90);
        const auto run = persistence::startAgentRun(
            store, record, fmt::format("Summarise the notes of week {} and list open items.", i),
            at);
        // Runs 3, 10, 17 and so on are stored as failed, 28 of the 199, so that the history's rows
        // show both outcomes.
        persistence::setAgentRunStatus(store, run.id,
                                       i % 7 == 3 ? persistence::AgentRunStatus::failed
                                                  : persistence::AgentRunStatus::completed,
                                       std::string("Done."), std::nullopt, at + 2min);
        // Only run 100 goes on to get steps; the other runs of the loop stay without any.
        if (i != historyRuns / 2) {
            continue;
        }
        out.auditRun = run.id;
        for (int step = 0; step < auditSteps; ++step) {
            const core::Date when = at + std::chrono::seconds(step);
            using Kind = persistence::AgentStepKind;
            // Steps repeat as note, message, call: step 0 is the note "Step 1", step 3 the note
            // "Step 2". 300 steps give 100 of each kind.
            switch (step % 3) {
            case 0:
                (void)persistence::appendAgentStep(store, run.id,
                                                   stepDraft(Kind::note, std::nullopt,
                                                             fmt::format("Step {}", step / 3 + 1),
                                                             std::nullopt, std::nullopt, when));
                break;
            case 1:
                (void)persistence::appendAgentStep(
                    store, run.id,
                    stepDraft(Kind::modelMessage, std::nullopt,
                              "The notes list **three** open items; I will check the figures "
                              "with the calculator before writing the summary.",
                              std::nullopt, std::nullopt, when));
                break;
            default:
                (void)persistence::appendAgentStep(
                    store, run.id,
                    stepDraft(Kind::toolCall, std::string("calculator"), "",
                              core::JSONValue::object({{"expression", "1200*0.15"}}),
                              core::JSONValue::object({{"text", "180"}, {"isError", false}}),
                              when));
            }
        }
    }
    // One interval further on than any place in the loop, which makes this the newest stored run.
    const core::Date at = start + std::chrono::minutes(historyRuns * 90);
    const auto large = persistence::startAgentRun(store, record, "Read the export.", at);
    persistence::setAgentRunStatus(store, large.id, persistence::AgentRunStatus::completed,
                                   std::string("Done."), std::nullopt, at + 2min);
    (void)persistence::appendAgentStep(
        store, large.id,
        stepDraft(
            persistence::AgentStepKind::toolCall, std::string("calculator"), "",
            core::JSONValue::object({{"expression", "1+1"}}),
            core::JSONValue::object({{"text", mixedOutput(largeOutputBytes)}, {"isError", false}}),
            at));
    out.largeOutputRun = large.id;
    return out;
}

// The window over a seeded store, built once and shared by all the benchmarks. The scratch folder
// is the first member, so it exists before the constructor body uses its path and goes last, after
// the model that has its store in it. `agents` points into the window's widget tree and is not
// owned.
struct PageSetup {
    bench::ScratchFolder scratch{"zorva-bench-agentpages", bench::scratchBase()};
    std::shared_ptr<Playing> playing = std::make_shared<Playing>();
    std::shared_ptr<ui::AppModel> model;
    std::unique_ptr<QMainWindow> window;
    ui::AgentsScreen *agents = nullptr;
    Seeded seeded;

    PageSetup() {
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);
        // Asked for only after the environment variables above are set, so that a path taken from
        // them lies in the scratch folder and not in the user's own data.
        const std::filesystem::path database = ui::AppModel::databaseURL();
        auto store = std::make_shared<persistence::ZorvaStore>(
            database, std::nullopt, persistence::ZorvaStore::Options(26'214'400, 500));
        // The runs are stored before the model exists, so it starts on a store that is already
        // full.
        seeded = seed(*store);
        // The resolver holds its own reference to the script's state and gives it to each provider
        // it makes, whatever model is asked for.
        model = bench::resolvedAppModel(store, scratch.path() / "Models",
                                        [playing = playing](const core::ModelRef &, std::stop_token)
                                            -> std::shared_ptr<const core::ChatProvider> {
                                            return std::make_shared<PacedProvider>(playing);
                                        });
        // Finished before the provider's state is set by hand below, so that no load is still
        // running when that happens.
        bench::awaited(model->library().load());
        // The reference comes from the profile, since the run asks for the model by it.
        core::ModelInfo info{
            .ref = benchProfile().model,
            .displayName = "GPT Bench",
            .contextLength = 128'000,
            .maxOutputTokens = 16'384,
            .source = core::MetadataSource::unknown(),
            .pricing = core::Pricing{.inputPerMTok = 1, .outputPerMTok = 4, .asOf = "2026-01-01"}};
        info.capabilities.insert(core::Capability::tools);
        // Stands in for a configured provider: marked as having a key, with a model list that
        // holds just the one entry.
        ui::LibraryAccess::updateProvider(model->library(), core::ProviderKind::openAI,
                                          [&](ui::ProviderState &state) {
                                              state.hasKey = true;
                                              state.models = {info};
                                          });
        // Chosen before the main view is built, so that the agents screen is in the tree when it
        // is looked up below.
        model->setTab(ui::AppTab::agents);
        window = std::make_unique<QMainWindow>();
        auto *toolbar = new QToolBar(window.get());
        window->addToolBar(toolbar);
        window->setCentralWidget(new ui::MainView(*model, *toolbar, window.get()));
        window->resize(1180, 780);
        window->show();
        bench::runUntil([&] { return controller().state().isLoaded; }, 60s);
        agents = window->findChild<ui::AgentsScreen *>();
        // The boot's follow-up work ends before anything is timed.
        bench::runUntil([] { return false; }, 2s);
    }
    // The window goes first: its main view was built on a reference to the model and must not
    // outlive it.
    ~PageSetup() {
        window.reset();
        model.reset();
    }
    PageSetup(const PageSetup &) = delete;
    PageSetup &operator=(const PageSetup &) = delete;

    [[nodiscard]] ui::AgentsController &controller() const {
        return ui::AgentsController::shared(*model);
    }
    // Back to the home, its frame painted.
    void home() const {
        while (!agents->path().empty()) {
            agents->pop();
        }
        // A condition that is never true makes `runUntil` handle events for the whole time limit;
        // this is the file's way to let the page settle.
        bench::runUntil([] { return false; }, 100ms);
    }
    // The last page of this type in the widget tree, or null when there is none. Look it up again
    // after each push or pop, as the pointer is good only while that page is on the stack.
    template <class Page>
    [[nodiscard]] Page *top() const {
        const QList<Page *> pages = agents->findChildren<Page *>();
        return pages.empty() ? nullptr : pages.back();
    }
    // Starts the profile's run; false when the controller refused it.
    [[nodiscard]] bool start(Script script) const {
        // The old session is cleared and the script reset before the start, because the new run's
        // first stream may come at any moment after it and must find turn 0.
        controller().clearFinishedSession();
        playing->reset(script);
        return bench::awaited(controller().start(benchProfile(), "Read the reports."));
    }
};

// Made by the first benchmark that asks for it, which keeps widgets from being built before the
// application object exists.
std::unique_ptr<PageSetup> made;

PageSetup &setup() {
    if (!made) {
        made = std::make_unique<PageSetup>();
    }
    return *made;
}

template <class Page>
bool within(const QWidget *widget) {
    // The widget itself counts as well as its parents; a null widget gives false.
    for (const QWidget *at = widget; at != nullptr; at = at->parentWidget()) {
        if (qobject_cast<const Page *>(at) != nullptr) {
            return true;
        }
    }
    return false;
}

// The route pushed on the home to the end of the frame that painted what `painted` accepts.
template <class Accept>
void pushToPaintedFrame(benchmark::State &state, const ui::AgentRoute &route, Accept painted) {
    PageSetup &s = setup();
    FrameWatch watch(painted);
    std::vector<double> latencies;
    std::vector<double> cpu;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        // Going home comes before arming, so that neither the last page's frames nor the home's
        // own can end the measurement.
        s.home();
        watch.arm();
        const Clock::time_point begun = Clock::now();
        const double cpuBefore = bench::threadCPUMilliseconds();
        s.agents->push(route);
        if (!bench::runUntil([&] { return watch.frameEnd.has_value(); }, 60s)) {
            state.SkipWithError("the page was not painted");
            break;
        }
        // Uses the time that the watch noted at the frame's end, not the moment `runUntil`
        // returned, which may be later.
        latencies.push_back(milliseconds(*watch.frameEnd - begun));
        cpu.push_back(watch.cpuAtFrameEnd - cpuBefore);
        // Manual time is in seconds: a page painted after 40 ms reports 0.04.
        state.SetIterationTime(latencies.back() / 1000);
    }
    s.home();
    state.counters["p50ms"] = percentile(latencies, 0.5);
    state.counters["p99ms"] = percentile(latencies, 0.99);
    state.counters["maxms"] = percentile(latencies, 1);
    // The GUI thread's own CPU time up to the same frame end; where it is well below the wall
    // time, the page was waiting and not computing.
    state.counters["cpuP50ms"] = percentile(cpu, 0.5);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}

void BM_OpenRunPage(benchmark::State &state) {
    // A finished run left by another benchmark would otherwise open with its timeline on the page.
    setup().controller().clearFinishedSession();
    pushToPaintedFrame(state, ui::AgentRoute{ui::AgentRoute::run{profileID}},
                       [](QWidget *widget) { return within<ui::AgentRunScreen>(widget); });
}
BENCHMARK(BM_OpenRunPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_OpenAuditOf300Steps(benchmark::State &state) {
    PageSetup &s = setup();
    pushToPaintedFrame(
        state, ui::AgentRoute{ui::AgentRoute::audit{s.seeded.auditRun}}, [&s](QWidget *widget) {
            // Asked at each paint, and the page looked up afresh, since every iteration pushes a
            // new one. Frames painted before the trail is shown with all 300 steps do not count.
            const auto *page = s.top<ui::AgentAuditScreen>();
            return page != nullptr && page->shown() == ui::AgentAuditScreen::Shown::trail &&
                   page->controller().state().steps.size() == auditSteps &&
                   within<ui::AgentAuditScreen>(widget);
        });
}
BENCHMARK(BM_OpenAuditOf300Steps)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_OpenHistoryOf200Runs(benchmark::State &state) {
    PageSetup &s = setup();
    pushToPaintedFrame(
        state, ui::AgentRoute{ui::AgentRoute::history{profileID}}, [&s](QWidget *widget) {
            // Accepts only the list's viewport, where the rows are drawn; a frame that paints just
            // the page's surroundings is passed over.
            const auto *page = s.top<ui::AgentHistoryScreen>();
            return page != nullptr && page->shown() == ui::AgentHistoryScreen::Shown::list &&
                   page->controller().state().runs.size() == historyRuns &&
                   widget == page->list()->viewport();
        });
}
BENCHMARK(BM_OpenHistoryOf200Runs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// Each frame scrolls the list by a wheel step and paints the window at once, down the 200 runs.
void BM_HistoryScrolling(benchmark::State &state) {
    PageSetup &s = setup();
    s.home();
    s.agents->push(ui::AgentRoute{ui::AgentRoute::history{profileID}});
    bench::runUntil([&] {
        const auto *page = s.top<ui::AgentHistoryScreen>();
        return page != nullptr && page->shown() == ui::AgentHistoryScreen::Shown::list;
    });
    // Both references stay good because the page is left on the stack until the `home` call after
    // the loop.
    QListView &list = *s.top<ui::AgentHistoryScreen>()->list();
    QScrollBar &bar = *list.verticalScrollBar();
    std::vector<double> frames;
    std::vector<double> cpu;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        bar.setValue(0);
        // Handles what the jump to the top caused before the first timed frame, which would
        // otherwise carry that cost.
        QCoreApplication::processEvents();
        // The scroll bar clamps its value, so the last step lands exactly on the maximum and ends
        // the loop. A list that fits its view has a maximum of 0 and yields no frames.
        while (bar.value() < bar.maximum()) {
            const Clock::time_point begun = Clock::now();
            const double cpuBefore = bench::threadCPUMilliseconds();
            bar.setValue(bar.value() + QApplication::wheelScrollLines() * bar.singleStep());
            // `repaint` paints before it returns, where `update` would only ask for a later paint,
            // so the frame's whole cost falls between the two clock readings.
            s.window->repaint();
            frames.push_back(milliseconds(Clock::now() - begun));
            cpu.push_back(bench::threadCPUMilliseconds() - cpuBefore);
            QCoreApplication::processEvents();
        }
    }
    s.home();
    state.counters["frameP50ms"] = percentile(frames, 0.5);
    state.counters["frameP99ms"] = percentile(frames, 0.99);
    state.counters["frameMaxms"] = percentile(frames, 1);
    state.counters["frameCpuP50ms"] = percentile(cpu, 0.5);
    state.counters["frames"] = static_cast<double>(frames.size());
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_HistoryScrolling)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The stored call's output toggle clicked to the frame that painted the output; closed between.
void BM_OpenLargeToolOutput(benchmark::State &state) {
    PageSetup &s = setup();
    s.home();
    s.agents->push(ui::AgentRoute{ui::AgentRoute::audit{s.seeded.largeOutputRun}});
    // Searched anew at each use, and null until the stored call's card is on the page; the wait
    // below covers that time, so the later clicks find a button.
    const auto toggle = [&s]() -> QAbstractButton * {
        auto *page = s.top<ui::AgentAuditScreen>();
        return page == nullptr
                   ? nullptr
                   : page->findChild<QAbstractButton *>(QStringLiteral("agent-tool-output-toggle"));
    };
    bench::runUntil([&] { return toggle() != nullptr; });
    FrameWatch watch([](QWidget *widget) {
        return widget->objectName() == QStringLiteral("agent-tool-output") &&
               within<ui::AgentAuditScreen>(widget);
    });
    std::vector<double> latencies;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        watch.arm();
        const Clock::time_point begun = Clock::now();
        toggle()->click();
        if (!bench::runUntil([&] { return watch.frameEnd.has_value(); }, 60s)) {
            state.SkipWithError("the output was not painted");
            break;
        }
        latencies.push_back(milliseconds(*watch.frameEnd - begun));
        state.SetIterationTime(latencies.back() / 1000);
        state.PauseTiming();
        // The second click closes the output, so that the next iteration's click opens it again.
        // The wait after it lets the closing be painted before the watch is armed.
        toggle()->click();
        bench::runUntil([] { return false; }, 50ms);
        state.ResumeTiming();
    }
    s.home();
    // What the card computes once per output value: the grapheme count and the shown prefix.
    const std::string output = mixedOutput(largeOutputBytes);
    std::vector<double> counts;
    std::size_t characters = 0;
    for (int i = 0; i < 10; ++i) {
        const Clock::time_point begun = Clock::now();
        // Both steps fall within one timed figure: the count over the whole megabyte and the cut
        // of its first 8'000.
        characters = core::text::characterCount(output);
        benchmark::DoNotOptimize(core::text::prefix(output, 8'000));
        counts.push_back(milliseconds(Clock::now() - begun));
    }
    state.counters["p50ms"] = percentile(latencies, 0.5);
    state.counters["p99ms"] = percentile(latencies, 0.99);
    state.counters["countP50ms"] = percentile(counts, 0.5);
    state.counters["characters"] = static_cast<double>(characters);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_OpenLargeToolOutput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// The audit page of the live run shown while its 60 turns come: each reload from the session
// change that moved the key to the controller's published steps.
void BM_AuditFollowingALiveRun(benchmark::State &state) {
    PageSetup &s = setup();
    std::vector<double> reloads;
    std::vector<double> frames;
    FrameMeter meter;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        s.home();
        if (!s.start(Script::following)) {
            state.SkipWithError("the run was not started");
            return;
        }
        // Taken while the run is active, since the audit route needs its record ID; that is why
        // the run starts before the page is pushed here.
        ui::AgentRunSession *session = s.controller().activeSession();
        s.agents->push(ui::AgentRoute{ui::AgentRoute::audit{session->recordID()}});
        auto *page = s.top<ui::AgentAuditScreen>();
        std::optional<Clock::time_point> moved;
        const QMetaObject::Connection items = QObject::connect(
            session, &ui::AgentRunSession::changed, [&](ui::AgentRunSession::Changes c) {
                // Only the first change of a burst sets the clock. With items at 0, 5 and 12 ms
                // and the new steps at 30 ms, one reload of 30 ms is recorded, so there can be
                // fewer reloads than item changes.
                if (c.testFlag(ui::AgentRunSession::Change::items) && !moved) {
                    moved = Clock::now();
                }
            });
        const QMetaObject::Connection steps =
            QObject::connect(&page->controller(), &ui::AgentAuditController::changed,
                             [&](ui::AgentAuditController::Changes c) {
                                 // Steps published with no item change pending, such as the page's
                                 // first load, are not counted as reloads.
                                 if (c.testFlag(ui::AgentAuditController::Change::steps) && moved) {
                                     reloads.push_back(milliseconds(Clock::now() - *moved));
                                     moved.reset();
                                 }
                             });
        meter.start();
        const Clock::time_point begun = Clock::now();
        const bool ended =
            bench::runUntil([&] { return s.controller().activeSession() == nullptr; }, 120s);
        meter.stop();
        // The handlers refer to locals of this iteration, so they are cut off before any way out
        // of it, the failed one below included.
        QObject::disconnect(items);
        QObject::disconnect(steps);
        frames.insert(frames.end(), meter.frames.begin(), meter.frames.end());
        if (!ended) {
            state.SkipWithError("the run did not end");
            return;
        }
        state.SetIterationTime(milliseconds(Clock::now() - begun) / 1000);
        s.home();
    }
    state.counters["reloadP50ms"] = percentile(reloads, 0.5);
    state.counters["reloadP99ms"] = percentile(reloads, 0.99);
    state.counters["reloads"] = static_cast<double>(reloads.size());
    state.counters["frameP50ms"] = percentile(frames, 0.5);
    state.counters["frameP99ms"] = percentile(frames, 0.99);
    state.counters["frameMaxms"] = percentile(frames, 1);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_AuditFollowingALiveRun)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The run page of a live run: its 400-item timeline, then the 60 KB answer below it.
void BM_LiveRunStreaming(benchmark::State &state) {
    PageSetup &s = setup();
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        s.home();
        s.controller().clearFinishedSession();
        // The page is open before the run starts, so it takes in every item live and does not load
        // a finished timeline.
        s.agents->push(ui::AgentRoute{ui::AgentRoute::run{profileID}});
        if (!s.start(Script::live)) {
            state.SkipWithError("the run was not started");
            return;
        }
        if (!bench::runUntil([&] { return s.playing->answering.load(); }, 120s)) {
            state.SkipWithError("the answer did not start");
            return;
        }
        // The calls' items reach the page after the engine has run them.
        const Clock::time_point answering = Clock::now();
        const auto *page = s.top<ui::AgentRunScreen>();
        ui::AgentRunSession *session = s.controller().activeSession();
        if (!bench::runUntil(
                [&] {
                    // Waits on the session's items, not on rows of the page; the 200 ms after the
                    // clock is read let the page catch up before its rows are counted.
                    return session->state().items.size() >= static_cast<std::size_t>(timelineCalls);
                },
                300s)) {
            state.SkipWithError("the timeline was not applied");
            return;
        }
        const double timelineMs = milliseconds(Clock::now() - answering);
        bench::runUntil([] { return false; }, 200ms);
        const std::size_t rowsBefore = page->timelineRows().size();
        const std::size_t itemsBefore = session->state().items.size();
        s.playing->released = true;
        // Qt delivers calls queued from other threads as MetaCall events, so these are the updates
        // that the run posts to the GUI thread.
        Steps posted(QEvent::MetaCall);
        FrameMeter meter;
        posted.count(true);
        meter.start();
        const double threadBefore = bench::threadCPUMilliseconds();
        const Clock::time_point begun = Clock::now();
        const bool ended =
            bench::runUntil([&] { return s.controller().activeSession() == nullptr; }, 300s);
        const Clock::time_point done = Clock::now();
        const double threadMs = bench::threadCPUMilliseconds() - threadBefore;
        meter.stop();
        posted.count(false);
        if (!ended) {
            state.SkipWithError("the run did not end");
            return;
        }
        const double wall = milliseconds(done - begun);
        const auto deltas = static_cast<double>(s.playing->deltasSent.load());
        state.SetIterationTime(wall / 1000);
        state.counters["timelineRows"] = static_cast<double>(rowsBefore);
        state.counters["timelineItems"] = static_cast<double>(itemsBefore);
        // From the answer's turn to the calls' items all applied, before the figures.
        state.counters["timelineAppliedMs"] = timelineMs;
        state.counters["deltas"] = deltas;
        state.counters["postedStepP50ms"] = percentile(posted.milliseconds(), 0.5);
        state.counters["postedStepP99ms"] = percentile(posted.milliseconds(), 0.99);
        state.counters["postedSteps"] = static_cast<double>(posted.milliseconds().size());
        // For example, 3'000 ms of GUI thread time over 6'000 deltas is 0.5 ms per delta, and over
        // a run of 60'000 ms it is 0.05 of a core.
        state.counters["guiMsPerDelta"] = threadMs / deltas;
        state.counters["guiCoreShare"] = threadMs / wall;
        state.counters["frameP50ms"] = percentile(meter.frames, 0.5);
        state.counters["frameP99ms"] = percentile(meter.frames, 0.99);
        state.counters["frameMaxms"] = percentile(meter.frames, 1);
    }
    s.home();
    s.controller().clearFinishedSession();
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_LiveRunStreaming)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv) {
    // Drops the window, the model and the scratch folder through the runner's callback. Left to
    // static destruction, they would go only after `main` has returned, too late for widgets.
    return bench::runOnTimedApplication(argc, argv, [] { made.reset(); });
}
