// Agent runs on the application model booted over a store file (WAL), offscreen. Runs are
// sessions fed their events by a thread of the benchmark, as the engine feeds them, so the
// figures are the session's pump, its store writes and the GUI thread's share.
//
// Deltas: 20,000 text deltas of 8 characters into one turn after a 500-item timeline, at 100
// deltas/s: the GUI thread's time per delta (each step it handled while they came), its share
// of a core, and the audit steps written before the turn ends (none expected).
//
// Tool calls: a run of 300 tool calls fed as fast as the pump takes them while the main window
// repaints every 16 ms: events per second, a call's finish to its applied state, and the GUI
// thread's frame time (its busy time from one frame's start to the next's).
//
// Approvals: the engine's blocking request to the painted sheet (shown over the main window by
// the benchmark's own presenter), and "Allow once" to the engine's call returning (where the
// tool starts).
//
// Reload: AgentsController::reloadRuns() over 50 stale runs with 1 MB checkpoints while a live
// run stores a 2 MB checkpoint every 100 ms: each step of the GUI thread meanwhile, and one 2 MB
// checkpoint's encode and store time.
//
// Every figure carries the machine's load average: other builds share it.
#include "GuiWaits.hpp"
#include "MachineLoad.hpp"
#include "NoNetwork.hpp"
#include "OfflineBoot.hpp"
#include "OuterSteps.hpp"
#include "PaintClock.hpp"
#include "ScratchFolder.hpp"
#include "TimedApplication.hpp"
#include "ZorvaAgents/AgentModel/AgentCheckpoint.hpp"
#include "ZorvaAgents/AgentModel/AgentEvent.hpp"
#include "ZorvaAgents/AgentRunner/AgentRun.hpp"
#include "ZorvaAgents/Approvals/ApprovalHandler.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Agents/AgentApprovalBroker.hpp"
#include "ZorvaUI/Agents/AgentApprovalSheet.hpp"
#include "ZorvaUI/Agents/AgentProfileExtras.hpp"
#include "ZorvaUI/Agents/AgentRunSession.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Bootstrap/Bootstrap.hpp"
#include "ZorvaUI/App/Bootstrap/BootstrapSeams.hpp"
#include "ZorvaUI/App/LaunchOptions.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"
#include "ZorvaUI/Shell/MainView.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QToolBar>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zorva;
using agents::AgentEvent;
using bench::Steps;
using bench::TimedApplication;
using Clock = std::chrono::steady_clock;

// Each of these runs gets its own copy of a checkpoint of about 1 MB, so this count puts some 50
// MB into the store before a reload is timed.
constexpr int staleRuns = 50;

// The double representation keeps fractions, so 1,500 microseconds give 1.5 and not 1.
double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Sorts its own copy, so the caller's samples keep their order. The rank p * (n - 1) is cut down
// to a whole index with no interpolation: 10 samples at 0.5 give 4.5, hence index 4, the fifth
// smallest, and p = 1 gives the largest. p must lie in 0 to 1, or the index leaves the vector. No
// samples give 0, so a counter of 0 can mean that nothing was measured.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Each call builds an equal profile with the fixed id "bench-agent". The stored runs, the saved
// profile and the checkpoints of checkpointOf() all name that id, so a change here must be made
// there too.
agents::AgentProfile benchProfile() {
    agents::AgentProfile made("bench-agent", "Bench", "Do the task.",
                              core::ModelRef(core::ProviderKind::openAI, "gpt-bench"),
                              {"calculator", "web_fetch", "remember"});
    made.planningEnabled = false;
    return made;
}

// A checkpoint of about `bytes`, its text in one user message.
agents::AgentCheckpoint checkpointOf(std::size_t bytes, std::int64_t step) {
    agents::AgentCheckpoint checkpoint;
    checkpoint.runID = core::UUID::random();
    checkpoint.profileID = "bench-agent";
    checkpoint.goal = "Read the reports.";
    std::string text;
    text.reserve(bytes);
    // Whole sentences of 69 characters are added, so the text can end up to 68 characters over:
    // 1,000,000 asked for takes 14,493 sentences and gives 1,000,017. The encoded checkpoint is
    // larger still, as it also carries the other fields.
    while (text.size() < bytes) {
        text += "The quarterly report lists revenue, costs and the outlook by region. ";
    }
    checkpoint.messages = {core::PromptMessage::user(text)};
    checkpoint.step = step;
    return checkpoint;
}

// Copies the text into the byte vector that setSetting() is given here. The braces pick the
// iterator range constructor, since string iterators do not convert to bytes.
std::vector<std::uint8_t> bytesOf(const std::string &text) {
    return {text.begin(), text.end()};
}

// What all benchmarks share: one booted model and one shown window over a scratch folder. Members
// are destroyed in reverse order, so the folder goes last, after the model whose data lies in it.
struct Setup {
    bench::ScratchFolder scratch{"zorva-bench-agentrun", bench::scratchBase()};
    std::shared_ptr<ui::AppModel> model;
    std::unique_ptr<QMainWindow> window;

    Setup() {
        // Both variables must be set before the boot below, so that whatever reads them while
        // booting finds the scratch folder and not the user's own data.
        const fs::path support = scratch.path() / "data";
        ::setenv("XDG_DATA_HOME", support.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);
        model = bench::bootedOffline();
        model->setOnboardingDone(true);
        model->setTab(ui::AppTab::agents);
        window = std::make_unique<QMainWindow>();
        auto *toolbar = new QToolBar(window.get());
        window->addToolBar(toolbar);
        window->setCentralWidget(new ui::MainView(*model, *toolbar, window.get()));
        window->resize(1180, 780);
        // The window has to be shown before the benchmarks, which repaint it or paint a sheet over
        // it. The condition of the wait below is never true, so that wait lasts its full three
        // seconds.
        window->show();
        // The boot's follow-up work (installed models, catalogue) ends before anything is timed.
        bench::runUntil([] { return false; }, std::chrono::seconds(3));
    }
    // The window goes first because its MainView holds a reference to the model.
    ~Setup() { window.reset(); }
};

// Filled by the first setup() call and emptied by the callback that main() hands over.
std::unique_ptr<Setup> made;

// Builds the setup on first use, when a benchmark runs and the application already exists, as
// widgets need. Later benchmarks get the same one, so runs stored by one are still in the store
// for the next.
Setup &setup() {
    if (!made) {
        made = std::make_unique<Setup>();
    }
    return *made;
}

// A live session on the model's store and runner, its events sent by the benchmark.
struct LiveRun {
    // The record is stored first because the session is built on its id. The pair has its own
    // initializer and is declared before the session, so the stream is ready when the body runs
    // and its sending side outlives the session.
    explicit LiveRun(ui::AppModel &model)
        : record(persistence::startAgentRun(model.store(),
                                            ui::storedProfileRecord(benchProfile(), core::now()),
                                            "Read the reports.", core::now())) {
        session = std::make_unique<ui::AgentRunSession>(
            benchProfile(), "Read the reports.", record.id, model.sharedStore(), model.runner());
        // The stream moves into the session while the continuation stays here for send(). The
        // callback captures this, so a LiveRun must stay at one address for as long as the session
        // can call it.
        session->begin(agents::AgentRun{core::UUID::random(), std::move(pair.stream), [] {}},
                       [this](ui::AgentRunSession &) { finished = true; });
        send(AgentEvent::runStarted(agents::AgentRunInfo{
            core::UUID::random(), "bench-agent", "Bench", "Read the reports.", benchProfile().model,
            benchProfile().allowedTools, 0, core::now()}));
    }
    // Called from the GUI thread and from the feeder threads. Each benchmark joins its feeder or
    // stops its timer before finish(), which keeps runFinished the last event of the run.
    void send(AgentEvent event) { (void)pair.continuation.yield(std::move(event)); }
    // Ends the run and serves events until its outcome is stored.
    void finish() {
        // The flag is set by the callback given to begin(), so this thread has to go on serving
        // events here. Blocking instead would keep the session from getting that far.
        send(AgentEvent::runFinished(agents::AgentRunStatus::completed(), "Done."));
        bench::runUntil([&] { return finished; });
    }

    persistence::AgentRunRecord record;
    core::AsyncStream<AgentEvent>::Pair pair = core::AsyncStream<AgentEvent>::makeStream();
    std::unique_ptr<ui::AgentRunSession> session;
    bool finished = false;
};

// All calls carry the same arguments and differ only in id, which is what ties a later toolStarted
// or toolFinished to its request.
AgentEvent toolCall(const std::string &id) {
    return AgentEvent::toolRequested(core::ToolCall{
        id, "calculator", core::JSONValue::object({{"expression", "6*7"}}), std::nullopt});
}

void BM_TextDeltasAfterALongTimeline(benchmark::State &state) {
    Setup &s = setup();
    const auto deltas = static_cast<int>(state.range(0));
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        LiveRun run(*s.model);
        run.send(AgentEvent::stepStarted(1));
        // Builds the long timeline, one item per call. These calls skip toolStarted, as only the
        // finished items matter here.
        for (int i = 0; i < 500; ++i) {
            const std::string id = "c" + std::to_string(i);
            run.send(toolCall(id));
            run.send(AgentEvent::toolFinished(id, "calculator", "42", false, {}));
        }
        run.send(AgentEvent::stepStarted(2));
        // Step 2 was sent after all the calls, so seeing it along with the 500 items means the
        // timeline is complete and none of that work leaks into the timed part.
        bench::runUntil([&] {
            return run.session->state().items.size() >= 500 && run.session->state().step == 2;
        });
        // Baseline for the audit count, so that steps written for the 500 calls are not charged to
        // the text turn.
        const std::size_t stepsBefore =
            persistence::agentSteps(s.model->store(), run.record.id).size();
        // All deltas belong to one turn and should grow a single new text item, hence one more
        // than now: 500 items become 501.
        const std::size_t expected = run.session->state().items.size() + 1;

        // The session's posted updates; the wait's own 1 ms checks are left out.
        Steps steps(QEvent::MetaCall);
        steps.count(true);
        // Read on the GUI thread, so it covers this thread alone. The feeder's own work shows up
        // only in the process figure.
        const double threadBefore = bench::threadCPUMilliseconds();
        const double processBefore = bench::processCPUMilliseconds();
        const Clock::time_point begun = Clock::now();
        std::jthread feeder([&run, deltas, begun] {
            for (int i = 0; i < deltas; ++i) {
                // Each delta is due at a fixed offset from the start, so a late wake-up does not
                // push back the ones after it: delta 150 is due at 1.5 s whatever came before.
                // With 20,000 deltas the last is due at 199.99 s.
                std::this_thread::sleep_until(begun + std::chrono::milliseconds(10) * i);
                run.send(AgentEvent::modelTextDelta("abcdefgh"));
            }
        });
        const std::size_t length = static_cast<std::size_t>(deltas) * 8;
        // Done when the last item is the new text and holds every character, 20,000 * 8 = 160,000.
        // The size check comes first, so back() is reached only on the expected timeline. The
        // limit is the feeding time plus a minute, here 200 + 60 = 260 s.
        const bool applied = bench::runUntil(
            [&] {
                const auto &items = run.session->state().items;
                if (items.size() != expected) {
                    return false;
                }
                const auto *text = std::get_if<ui::AgentTimelineItem::Text>(&items.back().content);
                return text != nullptr && text->text.size() == length;
            },
            std::chrono::seconds(deltas / 100 + 60));
        const Clock::time_point ended = Clock::now();
        steps.count(false);
        const double threadMs = bench::threadCPUMilliseconds() - threadBefore;
        const double processMs = bench::processCPUMilliseconds() - processBefore;
        // After a timeout the feeder may still be sending through run, so it has to end before the
        // run is finished and destroyed.
        feeder.join();
        // Counted before finish(), because steps written when the turn ends are not part of this
        // figure.
        const std::size_t stepsDuring =
            persistence::agentSteps(s.model->store(), run.record.id).size() - stepsBefore;
        run.finish();
        if (!applied) {
            state.SkipWithError("the deltas were not all applied");
            return;
        }
        const double wall = milliseconds(ended - begun);
        // The library takes seconds, while wall is in milliseconds.
        state.SetIterationTime(wall / 1e3);
        state.counters["guiStepP50ms"] = percentile(steps.milliseconds(), 0.5);
        state.counters["guiStepP99ms"] = percentile(steps.milliseconds(), 0.99);
        state.counters["guiStepMaxms"] = percentile(steps.milliseconds(), 1);
        state.counters["guiSteps"] = static_cast<double>(steps.milliseconds().size());
        double updating = 0;
        for (const double ms : steps.milliseconds()) {
            updating += ms;
        }
        state.counters["guiUpdateMsPerDelta"] = updating / static_cast<double>(deltas);
        // CPU time over wall time, so 1 is one full core: 20,000 ms of work in 200,000 ms gives
        // 0.1. Unlike the step figures this includes the wait's own checks. The process share
        // below sums all threads and can pass 1.
        state.counters["guiThreadCoreShare"] = threadMs / wall;
        state.counters["processCoreShare"] = processMs / wall;
        state.counters["stepWritesDuringTurn"] = static_cast<double>(stepsDuring);
    }
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
// The counters are overwritten in each pass of the loop, so they stand for the whole benchmark
// only because it runs a single iteration.
BENCHMARK(BM_TextDeltasAfterALongTimeline)
    ->Arg(20'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// Repaints the main window every 16 ms while it lives; each frame's figure is the GUI thread's
// busy time since the previous frame began.
class Frames {
public:
    // Keeps references to the window and the steps, so both must outlive this object. The
    // constructor serves events until the first tick, so the caller starts with repainting already
    // under way.
    Frames(QWidget &window, Steps &steps) {
        m_ticks.setTimerType(Qt::PreciseTimer);
        m_ticks.setInterval(16);
        QObject::connect(&m_ticks, &QTimer::timeout, [&window, &steps, this] {
            // Marked before the repaint, so the cost of painting falls into the figure taken at
            // the next tick. The first tick has no frame before it: its mark only sets the
            // starting point and the value is dropped.
            const double busy = steps.mark();
            if (m_started) {
                m_frames.push_back(busy);
            }
            m_started = true;
            // repaint() paints at once, inside this tick, where update() would only post a request
            // that may be merged with others.
            window.repaint();
        });
        m_ticks.start();
        bench::runUntil([&] { return m_started; }, std::chrono::seconds(5));
    }
    [[nodiscard]] const std::vector<double> &milliseconds() const { return m_frames; }

private:
    QTimer m_ticks;
    bool m_started = false;
    std::vector<double> m_frames;
};

void BM_ThreeHundredToolCalls(benchmark::State &state) {
    Setup &s = setup();
    constexpr int calls = 300;
    const std::string output(2'000, 'r');
    // These three gather samples over all iterations: five runs of 300 calls give 1,500 values in
    // applied but only five in rates.
    std::vector<double> applied;
    std::vector<double> rates;
    std::vector<double> frames;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        LiveRun run(*s.model);
        Steps steps;
        Frames painting(*s.window, steps);
        std::vector<Clock::time_point> sent(calls);
        std::atomic<int> sentCount = 0;
        std::size_t seen = 0;
        // Walks the whole timeline at each call, and it is called from the change handler, so its
        // cost is part of the GUI thread's time in this benchmark.
        const auto finishedTools = [&] {
            std::size_t count = 0;
            for (const auto &item : run.session->state().items) {
                const auto *tool = std::get_if<ui::AgentToolActivity>(&item.content);
                count += tool != nullptr && tool->state == ui::AgentToolActivity::State::finished;
            }
            return count;
        };
        const QMetaObject::Connection watch = QObject::connect(
            run.session.get(), &ui::AgentRunSession::changed, [&](ui::AgentRunSession::Changes c) {
                if (!c.testFlag(ui::AgentRunSession::Change::items)) {
                    return;
                }
                const Clock::time_point now = Clock::now();
                // One change can cover several calls, which then share the same end time: with
                // seen at 10 and 13 finished, calls 10, 11 and 12 are all measured against now.
                // Pairing by position relies on calls finishing in the order they were sent.
                for (const std::size_t done = finishedTools(); seen < done; ++seen) {
                    applied.push_back(milliseconds(now - sent[seen]));
                }
            });
        const Clock::time_point begun = Clock::now();
        std::jthread feeder([&] {
            for (int i = 0; i < calls; ++i) {
                const std::string id = "t" + std::to_string(i);
                run.send(AgentEvent::stepStarted(i + 1));
                run.send(toolCall(id));
                run.send(AgentEvent::toolStarted(id, "calculator"));
                // Written before the finish event goes out, so the handler finds the time in place
                // when it sees this call finished.
                sent[static_cast<std::size_t>(i)] = Clock::now();
                sentCount = i + 1;
                run.send(AgentEvent::toolFinished(id, "calculator", output, false, {}));
                // Usage is sent as a running total, 100 and 20 tokens more with each call, not as
                // the amount of one call.
                run.send(AgentEvent::usage(core::TokenUsage(100 * (i + 1), 20 * (i + 1)),
                                           core::CostEstimate{}));
            }
        });
        const bool done = bench::runUntil([&] { return seen == calls; });
        const Clock::time_point ended = Clock::now();
        feeder.join();
        // The session outlives sent and seen, which are declared after run. Cutting the connection
        // here keeps changes made by finish() from reaching the handler and its references to
        // them.
        QObject::disconnect(watch);
        // Copied before finish(), so the frames painted while the run is closing do not count.
        frames.insert(frames.end(), painting.milliseconds().begin(), painting.milliseconds().end());
        run.finish();
        if (!done) {
            state.SkipWithError("the calls were not all applied");
            return;
        }
        // Five events per call make 1,500 per run, so a run applied in 500 ms gives 3,000 events
        // per second.
        rates.push_back(5.0 * calls / (milliseconds(ended - begun) / 1e3));
        state.SetIterationTime(milliseconds(ended - begun) / 1e3);
    }
    state.counters["eventsPerSecondP50"] = percentile(rates, 0.5);
    state.counters["eventToAppliedP50ms"] = percentile(applied, 0.5);
    state.counters["eventToAppliedP99ms"] = percentile(applied, 0.99);
    state.counters["frameP50ms"] = percentile(frames, 0.5);
    state.counters["frameP99ms"] = percentile(frames, 0.99);
    state.counters["frameMaxms"] = percentile(frames, 1);
    state.counters["frames"] = static_cast<double>(frames.size());
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_ThreeHundredToolCalls)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_ApprovalSheetAndAllowOnce(benchmark::State &state) {
    Setup &s = setup();
    ui::AgentApprovalBroker broker;
    QPointer<ui::ZorvaSheet> sheet;
    std::unique_ptr<bench::PaintClock> clock;
    QPointer<ui::AgentApprovalSheet> content;
    // The benchmark's presenter: the pending request as a sheet over the window.
    QObject::connect(&broker, &ui::AgentApprovalBroker::changed, s.window.get(), [&] {
        // Dropping the clock first means the wait below cannot take paints of the previous sheet
        // for those of the new one.
        clock.reset();
        if (sheet) {
            sheet->close();
        }
        const auto &pending = broker.state().pending;
        // A change without a pending request means the last one was answered, so closing its sheet
        // was all there was to do.
        if (!pending) {
            return;
        }
        // Copied because the callbacks outlive this handler, and pending refers to state that
        // changes with the next request. With the id in each answer, a late one names the request
        // it was meant for.
        const std::string id = pending->id;
        content = new ui::AgentApprovalSheet(
            *pending, [&broker, id](const agents::ApprovalDecision &d) { broker.resolve(d, id); },
            [] {});
        clock = std::make_unique<bench::PaintClock>(*content);
        sheet = ui::zorvaSheet(s.window.get(), content, [&broker, id] {
            broker.resolve(agents::ApprovalDecision::deny(), id);
        });
    });
    const std::shared_ptr<agents::ApprovalHandler> handler = broker.handler();
    std::vector<double> toSheet;
    std::vector<double> toStart;
    const double loadBefore = bench::loadAverage();
    int index = 0;
    for (auto _ : state) {
        const std::string id = "a" + std::to_string(index++);
        std::atomic<bool> returned = false;
        // Both times are written by the engine thread and read here without a lock. The semaphore
        // orders asked before its first read, and join() does the same for back.
        Clock::time_point asked;
        Clock::time_point back;
        std::binary_semaphore askedSet{0};
        // The request blocks its caller until it is answered, so it needs a thread of its own
        // while this one serves the events that show the sheet.
        std::jthread engine([&] {
            asked = Clock::now();
            askedSet.release();
            (void)handler->requestApproval(
                agents::ApprovalRequest(
                    id, core::UUID::random(), "web_fetch", agents::ToolRisk::sendsDataExternally,
                    "Fetch https://www.example.com/report",
                    core::JSONValue::object({{"url", "https://www.example.com/report"}}),
                    std::string("example.com"), {}),
                std::stop_token());
            back = Clock::now();
            returned = true;
        });
        askedSet.acquire();
        if (!bench::runUntil([&] { return clock && clock->paints() > 0; },
                             std::chrono::seconds(10))) {
            state.SkipWithError("the sheet was not painted");
            return;
        }
        toSheet.push_back(milliseconds(clock->lastPainted() - asked));
        auto *allow = content->findChild<QAbstractButton *>(QStringLiteral("approval-allow-once"));
        const Clock::time_point clicked = Clock::now();
        allow->click();
        // Events are served until the call has returned, so the join that follows has next to
        // nothing left to wait for.
        bench::runUntil([&] { return returned.load(); });
        engine.join();
        toStart.push_back(milliseconds(back - clicked));
        // Spans the whole exchange from request to return, so it also holds the time to paint the
        // sheet and to notice the paint.
        state.SetIterationTime(milliseconds(back - asked) / 1e3);
        // The sheet closes before the next request.
        bench::runUntil([&] { return !sheet; }, std::chrono::milliseconds(200));
    }
    state.counters["requestToPaintedP50ms"] = percentile(toSheet, 0.5);
    state.counters["requestToPaintedP99ms"] = percentile(toSheet, 0.99);
    state.counters["allowToToolStartP50ms"] = percentile(toStart, 0.5);
    state.counters["allowToToolStartP99ms"] = percentile(toStart, 0.99);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
// With 100 samples the 99th percentile is index 98, the second slowest, so one outlier does not
// set it.
BENCHMARK(BM_ApprovalSheetAndAllowOnce)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(100);

void BM_ReloadRunsBesideACheckpointingRun(benchmark::State &state) {
    Setup &s = setup();
    const persistence::ZorvaStore &store = s.model->store();
    ui::AgentsController &controller = ui::AgentsController::shared(*s.model);
    bench::awaited(controller.load());
    bench::awaited(controller.save(benchProfile()));
    // Encoded once and stored under each run's key, which keeps the seeding short. Its text is the
    // same for all the runs.
    const std::string stale = checkpointOf(1'000'000, 3).encoded();
    for (int i = 0; i < staleRuns; ++i) {
        const auto run = persistence::startAgentRun(
            store, ui::storedProfileRecord(benchProfile(), core::now()), "Stale", core::now());
        // A cancelled run that still has a checkpoint is what makes a stale run here. The key
        // comes from the session class, so that it matches the one used for real runs.
        persistence::setAgentRunStatus(store, run.id, persistence::AgentRunStatus::cancelled,
                                       std::nullopt, std::nullopt, core::now());
        persistence::setSetting(store, ui::AgentRunSession::checkpointKey(run.id), bytesOf(stale));
    }

    // One 2 MB checkpoint's encode and store, on this thread.
    const agents::AgentCheckpoint big = checkpointOf(2'000'000, 1);
    std::vector<double> encodes;
    std::vector<double> stores;
    // Measured before the live run starts, so these figures show encoding and storing without its
    // checkpoints competing.
    for (int i = 0; i < 10; ++i) {
        const Clock::time_point begun = Clock::now();
        const std::string encoded = big.encoded();
        const Clock::time_point between = Clock::now();
        // The copy made by bytesOf() falls into the store time, not the encode time.
        persistence::setSetting(store, "bench.agentrun.checkpoint", bytesOf(encoded));
        encodes.push_back(milliseconds(between - begun));
        stores.push_back(milliseconds(Clock::now() - between));
    }

    LiveRun run(*s.model);
    QTimer checkpoints;
    std::int64_t step = 1;
    QObject::connect(&checkpoints, &QTimer::timeout, [&] {
        // The timer fires on the GUI thread, and only while that thread serves events. The 2 MB
        // copy made here therefore counts in the steps measured during a reload, while the move
        // into the event spares a second copy.
        agents::AgentCheckpoint next = big;
        next.step = step++;
        run.send(AgentEvent::checkpointSaved(std::move(next)));
    });
    checkpoints.start(100);
    Steps steps;
    std::vector<double> reloads;
    std::size_t listed = 0;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        // Counting is on only around the reload, so the bookkeeping between iterations leaves no
        // steps behind.
        steps.count(true);
        const Clock::time_point begun = Clock::now();
        bench::awaited(controller.reloadRuns());
        steps.count(false);
        reloads.push_back(milliseconds(Clock::now() - begun));
        state.SetIterationTime(reloads.back() / 1e3);
        listed = controller.state().resumable.size();
    }
    // Stopped first, or a checkpoint could be sent after runFinished while finish() serves events.
    checkpoints.stop();
    run.finish();
    state.counters["guiStepP50ms"] = percentile(steps.milliseconds(), 0.5);
    state.counters["guiStepP99ms"] = percentile(steps.milliseconds(), 0.99);
    state.counters["guiStepMaxms"] = percentile(steps.milliseconds(), 1);
    state.counters["reloadP50ms"] = percentile(reloads, 0.5);
    state.counters["checkpointEncodeP50ms"] = percentile(encodes, 0.5);
    state.counters["checkpointStoreP50ms"] = percentile(stores, 0.5);
    // The step starts at 1 and goes up with each checkpoint sent, so 12 sent leave it at 13 and
    // report 12.
    state.counters["checkpointsSaved"] = static_cast<double>(step - 1);
    state.counters["resumable"] = static_cast<double>(listed);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_ReloadRunsBesideACheckpointingRun)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);

} // namespace

int main(int argc, char **argv) {
    // Widgets must be destroyed while the application object exists. A global left alone would go
    // only after main() returns, so the callback drops the shared setup explicitly.
    return bench::runOnTimedApplication(argc, argv, [] { made.reset(); });
}
