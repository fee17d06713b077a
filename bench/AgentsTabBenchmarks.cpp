// The agents tab in the main window on the application model booted over a scratch data folder,
// offscreen, every page drawn whole (backdrop, bar and scroll bars): a home of 300 agents, 10
// interrupted runs and 6 recent runs.
//
// Tab click: the sidebar's Agents row clicked (from Chat) to the end of the first frame that
// painted the home's cards. Scrolling: the home scrolled down and back by the wheel's step, each
// step to the end of the window's frame that showed it.
//
// Editor: an agent's editor pushed to the end of the first frame that painted its form; a
// keystroke in the name or the token field, or a tool switch, to the end of the next frame.
//
// Approval: the engine's blocking request, from its own thread, to the end of the first frame
// that painted the sheet over the home.
//
// Every figure carries the machine's load average: other builds share it.
#include "ConversationCorpus.hpp"
#include "FrameWatch.hpp"
#include "GuiWaits.hpp"
#include "MachineLoad.hpp"
#include "OfflineBoot.hpp"
#include "PaintClock.hpp"
#include "ScratchFolder.hpp"
#include "TimeCounters.hpp"
#include "TimedApplication.hpp"
#include "ZorvaAgents/AgentModel/AgentCheckpoint.hpp"
#include "ZorvaAgents/AgentModel/AgentProfile.hpp"
#include "ZorvaAgents/Approvals/ApprovalHandler.hpp"
#include "ZorvaAgents/Approvals/ApprovalRequest.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Agents/AgentApprovalBroker.hpp"
#include "ZorvaUI/Agents/AgentApprovalSheet.hpp"
#include "ZorvaUI/Agents/AgentEditorForm.hpp"
#include "ZorvaUI/Agents/AgentEditorScreen.hpp"
#include "ZorvaUI/Agents/AgentProfileExtras.hpp"
#include "ZorvaUI/Agents/AgentRunPresentations.hpp"
#include "ZorvaUI/Agents/AgentRunSession.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/Agents/AgentsHome.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"
#include "ZorvaUI/Shell/MacSidebar.hpp"
#include "ZorvaUI/Shell/MainView.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolBar>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zorva;
using namespace std::chrono_literals;
using bench::Clock;
using bench::FrameWatch;
using bench::milliseconds;
using bench::PaintClock;
using bench::percentile;

constexpr int profileCount = 300;
constexpr int interruptedCount = 10;
constexpr int recentCount = 6;

const core::ModelRef benchModel(core::ProviderKind::openAI, "gpt-bench");

// One agent as a user might have made it: long instructions, several tools and hosts.
agents::AgentProfile profile(int index) {
    std::string instructions = fmt::format("You are agent {}.", index);
    while (instructions.size() < 600) {
        instructions += " Keep answers short, cite what you read, and ask before saving.";
    }
    std::vector<std::string> tools{"calculator", "datetime", "read_file", "web_fetch"};
    if (index % 3 == 0) {
        tools.emplace_back("write_file");
    }
    agents::AgentProfile made(core::UUID::random().uuidString(),
                              fmt::format("Agent {:04}", 1000 + index), instructions, benchModel,
                              tools);
    made.preApprovedWebHosts = {"example.com", "docs.example.org", "news.example.net"};
    made.planningEnabled = index % 2 == 0;
    return made;
}

// A run of `made` started at `at`, left `status`.
std::string storedRun(const persistence::ZorvaStore &store, const agents::AgentProfile &made,
                      const std::string &goal, persistence::AgentRunStatus status,
                      const std::optional<std::string> &result, core::Date at) {
    const auto run =
        persistence::startAgentRun(store, ui::storedProfileRecord(made, at), goal, at);
    persistence::setAgentRunStatus(store, run.id, status, result, std::nullopt, at + 3min);
    return run.id;
}

// The data folder's store: the agents with their extras, the interrupted runs with their
// checkpoints and, newer, the finished runs.
void seed(const persistence::ZorvaStore &store) {
    std::vector<agents::AgentProfile> profiles;
    for (int i = 0; i < profileCount; ++i) {
        profiles.push_back(profile(i));
        persistence::saveAgentProfile(store, ui::storedProfileRecord(profiles.back(), core::now()),
                                      core::now());
        ui::AgentProfileExtras extras = ui::AgentProfileExtras::of(profiles.back());
        extras.maxTotalTokens = 200'000;
        extras.wallClockLimit = 900;
        persistence::setSetting(store, ui::AgentProfileExtras::key(profiles.back().id), extras);
    }
    persistence::setSetting(store, ui::AgentsController::startersSeededKey, true);
    persistence::setSetting(store, ui::AgentsController::researcherSeededKey, true);
    const core::Date now = core::now();
    for (int i = 0; i < interruptedCount; ++i) {
        const agents::AgentProfile &owner = profiles[static_cast<std::size_t>(i * 7)];
        const std::string goal = fmt::format("Collect the figures of region {}.", i);
        const std::string id = storedRun(store, owner, goal, persistence::AgentRunStatus::cancelled,
                                         std::nullopt, now - 2h - std::chrono::minutes(i));
        agents::AgentCheckpoint checkpoint;
        checkpoint.runID = core::UUID::random();
        checkpoint.profileID = owner.id;
        checkpoint.goal = goal;
        checkpoint.messages = {core::PromptMessage::user(goal)};
        checkpoint.step = 4;
        const std::string encoded = checkpoint.encoded();
        persistence::setSetting(store, ui::AgentRunSession::checkpointKey(id),
                                std::vector<std::uint8_t>(encoded.begin(), encoded.end()));
    }
    for (int i = 0; i < recentCount; ++i) {
        (void)storedRun(store, profiles[static_cast<std::size_t>(i * 11)],
                        fmt::format("Summarize report {}.", i),
                        persistence::AgentRunStatus::completed,
                        std::string("The report says revenue rose in every region."),
                        now - std::chrono::minutes(10 * i));
    }
}

struct TabSetup {
    bench::ScratchFolder scratch{"zorva-bench-agentstab", bench::scratchBase()};
    std::shared_ptr<ui::AppModel> model;
    std::unique_ptr<QMainWindow> window;
    ui::MainView *view = nullptr;

    TabSetup() {
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);
        const auto database = ui::AppModel::databaseURL();
        std::filesystem::create_directories(database.parent_path());
        {
            const persistence::ZorvaStore store(database, std::nullopt,
                                                persistence::ZorvaStore::Options(26'214'400, 500));
            seed(store);
        }
        model = bench::bootedOffline();
        model->setOnboardingDone(true);
        // The agents' model, keyed and with tools, so the home and the editor show in full.
        ui::LibraryAccess::updateProvider(
            model->library(), core::ProviderKind::openAI, [](ui::ProviderState &state) {
                state.hasKey = true;
                state.models = {core::ModelInfo{.ref = benchModel,
                                                .displayName = "GPT Bench",
                                                .contextLength = 128'000,
                                                .maxOutputTokens = 16'384,
                                                .capabilities = {core::Capability::tools},
                                                .source = core::MetadataSource::unknown()}};
            });
        model->setTab(ui::AppTab::chat);
        window = std::make_unique<QMainWindow>();
        auto *toolbar = new QToolBar(window.get());
        window->addToolBar(toolbar);
        view = new ui::MainView(*model, *toolbar, window.get());
        window->setCentralWidget(view);
        window->resize(1180, 780);
        window->show();
        // The boot's follow-up work (installed models, catalogue) ends before anything is timed.
        bench::runUntil([] { return false; }, 3s);
    }
    ~TabSetup() {
        window.reset();
        bench::runUntil([] { return false; }, 100ms);
        model.reset();
    }
    TabSetup(const TabSetup &) = delete;
    TabSetup &operator=(const TabSetup &) = delete;

    [[nodiscard]] ui::AgentsController &agents() const {
        return ui::AgentsController::shared(*model);
    }
    // The agents tab's screen while it is shown.
    [[nodiscard]] ui::AgentsScreen *screen() const {
        return qobject_cast<ui::AgentsScreen *>(view->screen());
    }
    // The tab chosen by a click on its sidebar row.
    void click(ui::AppTab tab) const {
        QTest::mouseClick(view->sidebar()->row(tab), Qt::LeftButton);
    }
    // The agents tab shown with the home's cards, settled.
    ui::AgentsScreen &agentsShown() const {
        if (screen() == nullptr) {
            click(ui::AppTab::agents);
        }
        bench::runUntil([&] { return homeListed(); }, 60s);
        bench::runUntil([] { return false; }, 200ms);
        return *screen();
    }
    [[nodiscard]] bool homeListed() const {
        const ui::AgentsScreen *shown = screen();
        return shown != nullptr && shown->home() != nullptr &&
               shown->home()->shownState() == ui::AgentsHome::PageState::content &&
               agents().state().profiles.size() == std::size_t{profileCount} &&
               agents().state().resumable.size() == std::size_t{interruptedCount} &&
               agents().state().recentRuns.size() == std::size_t{recentCount};
    }
};

std::unique_ptr<TabSetup> made;

TabSetup &setup() {
    if (!made) {
        made = std::make_unique<TabSetup>();
    }
    return *made;
}

// Whether `widget` is `ancestor` or inside it.
bool within(const QWidget *ancestor, const QWidget *widget) {
    return ancestor != nullptr && (ancestor == widget || ancestor->isAncestorOf(widget));
}

// The first ancestor of `widget` (itself included) of type `T`.
template <class T>
T *enclosing(QWidget *widget) {
    for (QWidget *at = widget; at != nullptr; at = at->parentWidget()) {
        if (auto *found = qobject_cast<T *>(at)) {
            return found;
        }
    }
    return nullptr;
}

// From Chat, the Agents row clicked to the end of the first frame that painted the home's
// cards; the screen and its home are made afresh on each click.
void BM_TabClickToPaintedHome(benchmark::State &state) {
    TabSetup &s = setup();
    FrameWatch watch([&](QWidget *widget) {
        const ui::AgentsHome *home = enclosing<ui::AgentsHome>(widget);
        return home != nullptr && s.homeListed() && home == s.screen()->home() &&
               within(home->scroll()->widget(), widget) && widget != home->scroll()->widget();
    });
    std::vector<double> latencies;
    std::vector<double> cpu;
    // The part of each figure before the event loop runs: the page made and laid out.
    std::vector<double> handled;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        state.PauseTiming();
        s.click(ui::AppTab::chat);
        bench::runUntil([&] { return s.screen() == nullptr; }, 10s);
        bench::runUntil([] { return false; }, 200ms);
        state.ResumeTiming();
        watch.arm();
        const Clock::time_point begun = Clock::now();
        const double cpuBefore = bench::threadCPUMilliseconds();
        s.click(ui::AppTab::agents);
        handled.push_back(milliseconds(Clock::now() - begun));
        if (!bench::runUntil([&] { return watch.frameEnd.has_value(); }, 60s)) {
            state.SkipWithError("the home's cards were not painted");
            return;
        }
        latencies.push_back(milliseconds(*watch.frameEnd - begun));
        cpu.push_back(watch.cpuAtFrameEnd - cpuBefore);
        state.SetIterationTime(latencies.back() / 1000);
    }
    bench::reportTimes(state, "tabClickToFrame", latencies);
    bench::reportTimes(state, "clickHandled", handled);
    state.counters["cpuP50ms"] = percentile(cpu, 0.5);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_TabClickToPaintedHome)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// The home scrolled to its end and back by the wheel's step, each step to the end of the
// window's frame that showed it.
void BM_HomeScrolling(benchmark::State &state) {
    TabSetup &s = setup();
    ui::AgentsScreen &screen = s.agentsShown();
    QScrollBar &bar = *screen.home()->scroll()->verticalScrollBar();
    PaintClock frame(*s.window, QEvent::UpdateRequest);
    std::vector<double> frames;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        const int step = QApplication::wheelScrollLines() * bar.singleStep();
        for (const int direction : {1, -1}) {
            while (direction > 0 ? bar.value() < bar.maximum() : bar.value() > bar.minimum()) {
                const auto took = toFrame(frame, [&] { bar.setValue(bar.value() + direction * step); });
                if (!took) {
                    state.SkipWithError("a scroll step was never drawn");
                    return;
                }
                frames.push_back(*took);
            }
        }
    }
    bench::reportTimes(state, "scrollFrame", frames);
    state.counters["frames"] = static_cast<double>(frames.size());
    state.counters["pageHeightPx"] = bar.maximum() + bar.pageStep();
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_HomeScrolling)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The engine's request, from its own thread, to the end of the first frame that painted the
// approval sheet over the home; "Allow once" answers it before the next.
void BM_ApprovalToPaintedSheet(benchmark::State &state) {
    TabSetup &s = setup();
    ui::AgentsScreen &screen = s.agentsShown();
    FrameWatch watch(
        [](QWidget *widget) { return enclosing<ui::AgentApprovalSheet>(widget) != nullptr; });
    const std::shared_ptr<agents::ApprovalHandler> handler = s.agents().approvals().handler();
    std::vector<double> latencies;
    const double loadBefore = bench::loadAverage();
    int index = 0;
    for (auto _ : state) {
        const std::string id = fmt::format("approval-{}", index++);
        std::atomic<bool> returned = false;
        Clock::time_point asked;
        std::binary_semaphore askedSet{0};
        watch.arm();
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
            returned = true;
        });
        askedSet.acquire();
        if (!bench::runUntil([&] { return watch.frameEnd.has_value(); }, 10s)) {
            state.SkipWithError("the sheet was not painted");
            return;
        }
        latencies.push_back(milliseconds(*watch.frameEnd - asked));
        state.SetIterationTime(latencies.back() / 1000);
        state.PauseTiming();
        ui::ZorvaSheet *sheet = screen.presentations().approvalSheet();
        auto *allow = sheet == nullptr ? nullptr
                                       : sheet->findChild<QAbstractButton *>(
                                             QStringLiteral("approval-allow-once"));
        if (allow == nullptr) {
            state.SkipWithError("the sheet has no \"Allow once\"");
            return;
        }
        allow->click();
        bench::runUntil([&] { return returned.load(); }, 10s);
        engine.join();
        bench::runUntil([&] { return screen.presentations().approvalSheet() == nullptr; }, 2s);
        bench::runUntil([] { return false; }, 50ms);
        state.ResumeTiming();
    }
    bench::reportTimes(state, "requestToSheet", latencies);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_ApprovalToPaintedSheet)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

// The agent with the most sections in its editor: web tools, hosts and limits.
const agents::AgentProfile &editedProfile(const TabSetup &s) {
    return s.agents().state().profiles.front();
}

// An agent's editor pushed over the home to the end of the first frame that painted its form.
void BM_EditorPushToFrame(benchmark::State &state) {
    TabSetup &s = setup();
    ui::AgentsScreen &screen = s.agentsShown();
    FrameWatch watch(
        [](QWidget *widget) { return enclosing<ui::AgentEditorForm>(widget) != nullptr; });
    const std::string id = editedProfile(s).id;
    std::vector<double> latencies;
    std::vector<double> cpu;
    // The part of each figure before the event loop runs: the page made and laid out.
    std::vector<double> handled;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        watch.arm();
        const Clock::time_point begun = Clock::now();
        const double cpuBefore = bench::threadCPUMilliseconds();
        screen.push(ui::AgentRoute{ui::AgentRoute::edit{id}});
        handled.push_back(milliseconds(Clock::now() - begun));
        if (!bench::runUntil([&] { return watch.frameEnd.has_value(); }, 30s)) {
            state.SkipWithError("the editor was not painted");
            return;
        }
        latencies.push_back(milliseconds(*watch.frameEnd - begun));
        cpu.push_back(watch.cpuAtFrameEnd - cpuBefore);
        state.SetIterationTime(latencies.back() / 1000);
        state.PauseTiming();
        screen.pop();
        bench::runUntil([&] { return screen.path().empty(); }, 10s);
        bench::runUntil([] { return false; }, 200ms);
        state.ResumeTiming();
    }
    bench::reportTimes(state, "pushToFrame", latencies);
    bench::reportTimes(state, "pushHandled", handled);
    state.counters["cpuP50ms"] = percentile(cpu, 0.5);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_EditorPushToFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// In the pushed editor: characters typed at the end of the name, digits into the token limit,
// and tool switches, each to the end of the window's next frame.
void BM_EditorChangeToFrame(benchmark::State &state) {
    TabSetup &s = setup();
    ui::AgentsScreen &screen = s.agentsShown();
    PaintClock frame(*s.window, QEvent::UpdateRequest);
    std::vector<double> names;
    std::vector<double> tokens;
    std::vector<double> tools;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        screen.push(ui::AgentRoute{ui::AgentRoute::edit{editedProfile(s).id}});
        auto *page = qobject_cast<ui::AgentEditorScreen *>(screen.stack()->top());
        ui::AgentEditorForm *form = page == nullptr ? nullptr : page->form();
        if (form == nullptr) {
            state.SkipWithError("the editor has no form");
            return;
        }
        bench::runUntil([] { return false; }, 300ms);
        auto *scroll = form->findChild<QScrollArea *>(QStringLiteral("agent-editor-scroll"));
        auto *name = form->findChild<QLineEdit *>(QStringLiteral("agent-name"));
        auto *limit = form->findChild<QCheckBox *>(QStringLiteral("agent-budget-tokens-toggle"));
        auto *field = form->findChild<QLineEdit *>(QStringLiteral("agent-budget-tokens"));
        std::vector<QCheckBox *> switches;
        for (const char *tool : {"calculator", "datetime", "web_search", "remember"}) {
            switches.push_back(form->findChild<QCheckBox *>(QStringLiteral("agent-tool-") +
                                                            QString::fromLatin1(tool)));
        }
        if (scroll == nullptr || name == nullptr || limit == nullptr || field == nullptr ||
            std::find(switches.begin(), switches.end(), nullptr) != switches.end()) {
            state.SkipWithError("the editor lacks a field or a switch");
            return;
        }
        const auto typed = [&](QLineEdit *into, const QString &text, std::vector<double> &figures) {
            scroll->ensureWidgetVisible(into);
            into->setFocus();
            QTest::keyClick(into, Qt::Key_End);
            bench::runUntil([] { return false; }, 50ms);
            for (const QChar key : text) {
                const auto took = toFrame(frame, [&] { QTest::keyClicks(into, QString(key)); });
                if (!took) {
                    return false;
                }
                figures.push_back(*took);
                bench::runUntil([] { return false; }, 16ms);
            }
            return true;
        };
        if (!typed(name, QStringLiteral(" for the quarterly reports"), names)) {
            state.SkipWithError("a keystroke in the name was never drawn");
            return;
        }
        if (!limit->isChecked()) {
            limit->click();
        }
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        if (!typed(field, QStringLiteral("123456789"), tokens)) {
            state.SkipWithError("a keystroke in the token limit was never drawn");
            return;
        }
        for (int round = 0; round < 3; ++round) {
            for (QCheckBox *toolSwitch : switches) {
                scroll->ensureWidgetVisible(toolSwitch);
                bench::runUntil([] { return false; }, 50ms);
                const auto took = toFrame(frame, [&] { toolSwitch->click(); });
                if (!took) {
                    state.SkipWithError("a tool switch was never drawn");
                    return;
                }
                tools.push_back(*took);
                bench::runUntil([] { return false; }, 16ms);
            }
        }
        if (!form->isDirty()) {
            state.SkipWithError("the changes never reached the draft");
            return;
        }
        screen.pop();
        bench::runUntil([&] { return screen.path().empty(); }, 10s);
        bench::runUntil([] { return false; }, 200ms);
    }
    bench::reportTimes(state, "nameKeyToFrame", names);
    bench::reportTimes(state, "tokenKeyToFrame", tokens);
    bench::reportTimes(state, "toolSwitchToFrame", tools);
    std::vector<double> all = names;
    all.insert(all.end(), tokens.begin(), tokens.end());
    all.insert(all.end(), tools.begin(), tools.end());
    bench::reportTimes(state, "changeToFrame", all);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_EditorChangeToFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv) {
    return zorva::bench::runOnTimedApplication(argc, argv, [] { made.reset(); });
}
