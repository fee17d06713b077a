// The projects sheet on the application model bootstrapped over a file store of 200 projects,
// 100,000 conversations (250 filed in each project, 50,000 in none), 10,000 documents (45 filed
// in each project, 1,000 in none) and 1,000 memories (5 in each project), offscreen.
//
// Clicks to the end of the frame that painted their result, with the GUI thread's CPU time over
// the same span: the sheet opened to its list; back from an editor (the project renamed) to the
// reloaded list showing the new name; a row to the editor with its four lists; the documents
// menu with the 1,000 unfiled documents. Then, with a conversation of the project open in the
// chat, a burst of immediate writes (ten symbols, five routing choices) and the save on leaving,
// while a 60 Hz timer repaints the whole sheet: each frame's paint, the gaps between frame ends
// and the longest step of the GUI thread; and the same frames with the editor left unedited, for
// the gaps the timer and the machine alone give. Every figure carries the machine's load average.
#include "ConversationCorpus.hpp"
#include "FrameWatch.hpp"
#include "GuiWaits.hpp"
#include "MachineLoad.hpp"
#include "NoNetwork.hpp"
#include "OfflineBoot.hpp"
#include "ScratchFolder.hpp"
#include "TimedApplication.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Bootstrap/BootstrapSeams.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/App/LaunchOptions.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatHome/ChatHome.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Projects/ProjectDetailController.hpp"
#include "ZorvaUI/Projects/ProjectDetailScreen.hpp"
#include "ZorvaUI/Projects/ProjectRow.hpp"
#include "ZorvaUI/Projects/ProjectsController.hpp"
#include "ZorvaUI/Projects/ProjectsScreen.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zorva;
using namespace std::chrono_literals;
using bench::Clock;
using bench::FrameWatch;
using bench::milliseconds;
using bench::percentile;
using bench::TimedApplication;

constexpr int projectCount = 200;
constexpr int conversationCount = 100'000;
constexpr int filedConversations = 50'000;
constexpr int documentCount = 10'000;
constexpr int unfiledDocuments = 1'000;
constexpr int memoryCount = 1'000;

std::string projectID(int index) {
    return fmt::format("P{:03}", index);
}

void fillProjects(persistence::Database &db) {
    for (int p = 0; p < projectCount; ++p) {
        db.execute("INSERT INTO project(id, name, instructions, symbol, createdAt, updatedAt)"
                   " VALUES (?, ?, 'Answer briefly and cite the filed documents.', 'folder', ?,"
                   " ?)",
                   {projectID(p), fmt::format("Project {:03}", p), double(p), double(p)});
    }
    for (int c = 0; c < conversationCount; ++c) {
        (void)bench::newConversationRow(db, c, c);
    }
    db.execute("UPDATE conversation SET projectID = printf('P%03d', (seq - 1) % 200)"
               " WHERE seq <= ?",
               {filedConversations});
    for (int d = 0; d < documentCount; ++d) {
        const bool filed = d >= unfiledDocuments;
        db.execute("INSERT INTO document(id, name, kind, byteSize, sha256, createdAt, projectID)"
                   " VALUES (?, ?, 'markdown', 4096, ?, ?, ?)",
                   {fmt::format("D{:05}", d), fmt::format("Notes {:05}.md", d),
                    fmt::format("{:064}", d), double(d),
                    filed ? persistence::DatabaseValue(projectID(d % projectCount))
                          : persistence::DatabaseValue()});
    }
    for (int m = 0; m < memoryCount; ++m) {
        db.execute("INSERT INTO memory(id, text, createdAt, updatedAt, enabled, projectID)"
                   " VALUES (?, ?, ?, ?, 1, ?)",
                   {fmt::format("M{:04}", m),
                    fmt::format("Remember point {} of the reading list.", m), double(m), double(m),
                    projectID(m % projectCount)});
    }
}

// The application model booted over the store, one on-device model on offer, and the chat tab
// shown.
struct ProjectsSetup {
    bench::ScratchFolder scratch{"zorva-bench-projects", bench::scratchBase()};
    std::shared_ptr<ui::AppModel> model;
    std::unique_ptr<ui::ChatHome> home;

    ProjectsSetup() {
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        const std::filesystem::path database = ui::AppModel::databaseURL();
        std::filesystem::create_directories(database.parent_path());
        {
            const persistence::ZorvaStore store(database, std::nullopt,
                                                persistence::ZorvaStore::Options(26'214'400, 500));
            store.write([&](persistence::Database &db) { fillProjects(db); });
        }
        model = bench::bootedOffline();
        model->library().setLocalModels(
            {core::ModelInfo{.ref = core::ModelRef(core::ProviderKind::mlx, "tiny"),
                             .displayName = "Tiny",
                             .source = core::MetadataSource::unknown()}});
        bench::awaited(ui::reloadConversations(*model));
        home = std::make_unique<ui::ChatHome>(*model);
        home->resize(700, 900);
        home->show();
        bench::runUntil([] { return false; }, 500ms);
    }
    ~ProjectsSetup() {
        closeSheet();
        home.reset();
        model.reset();
    }
    ProjectsSetup(const ProjectsSetup &) = delete;
    ProjectsSetup &operator=(const ProjectsSetup &) = delete;

    [[nodiscard]] ui::ProjectsScreen *screen() const {
        ui::ZorvaSheet *sheet = home->projectsSheet();
        return sheet != nullptr ? qobject_cast<ui::ProjectsScreen *>(sheet->content()) : nullptr;
    }
    [[nodiscard]] ui::ProjectRow *row(const QString &name) const {
        return screen()->findChild<ui::ProjectRow *>(QStringLiteral("project-row-") + name);
    }
    // The row with that name, the list scrolled down a page at a time until it is made, then
    // to it.
    [[nodiscard]] ui::ProjectRow *scrolledTo(const QString &name) const {
        auto *list = screen()->findChild<QScrollArea *>(QStringLiteral("projects-list"));
        QScrollBar *bar = list->verticalScrollBar();
        ui::ProjectRow *found = nullptr;
        bench::runUntil(
            [&] {
                found = row(name);
                if (found == nullptr && bar->value() < bar->maximum()) {
                    bar->setValue(bar->value() + bar->pageStep());
                }
                return found != nullptr;
            },
            10s);
        if (found != nullptr) {
            list->ensureWidgetVisible(found);
            bench::runUntil([] { return false; }, 20ms);
        }
        return found;
    }
    // The sheet open on its loaded list.
    bool openSheet() const {
        if (screen() == nullptr) {
            home->projectsAction()->trigger();
        }
        return bench::runUntil([&] {
            return screen() != nullptr &&
                   screen()->controller().state().projects.size() == std::size_t{projectCount} &&
                   !screen()->rows().empty();
        });
    }
    // Closes the sheet, lets its widgets go and waits for the conversation list's reload.
    void closeSheet() const {
        if (ui::ZorvaSheet *sheet = home->projectsSheet()) {
            sheet->reject();
            bench::runUntil([&] { return !sheet->isVisible(); }, 10s);
            // Outside any event loop, so that the sheet's deferred deletion runs.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            bench::awaited(ui::reloadConversations(*model));
            bench::runUntil([] { return false; }, 50ms);
        }
    }
    // The editor of the row with that name, read.
    ui::ProjectDetailScreen *openEditor(const QString &name) const {
        ui::ProjectRow *target = scrolledTo(name);
        if (target == nullptr) {
            return nullptr;
        }
        QTest::mouseClick(target, Qt::LeftButton);
        const bool read = bench::runUntil([&] {
            return screen()->detail() != nullptr &&
                   screen()->detail()->controller().state().project.has_value();
        });
        bench::runUntil([] { return false; }, 30ms);
        return read ? screen()->detail() : nullptr;
    }
    // Back to the list, once it shows the row with that name.
    bool leaveEditor(const QString &name) const {
        QTest::mouseClick(screen()->stack().backButton(), Qt::LeftButton);
        return bench::runUntil(
            [&] { return screen()->detail() == nullptr && row(name) != nullptr; });
    }
};

std::unique_ptr<ProjectsSetup> made;

ProjectsSetup &setup() {
    if (!made) {
        made = std::make_unique<ProjectsSetup>();
    }
    return *made;
}

bool within(const QWidget *ancestor, const QWidget *widget) {
    return ancestor != nullptr && (ancestor == widget || ancestor->isAncestorOf(widget));
}

// One click's figures: wall time to the painted frame and the GUI thread's CPU time over it.
struct ClickFigures {
    std::vector<double> wall;
    std::vector<double> cpu;
    double loadBefore = bench::loadAverage();

    void add(benchmark::State &state, Clock::time_point clicked, double cpuAtClick,
             const FrameWatch &watch) {
        wall.push_back(milliseconds(*watch.frameEnd - clicked));
        cpu.push_back(watch.cpuAtFrameEnd - cpuAtClick);
        state.SetIterationTime(wall.back() / 1000);
    }
    void report(benchmark::State &state) const {
        state.counters["p50ms"] = percentile(wall, 0.5);
        state.counters["p99ms"] = percentile(wall, 0.99);
        state.counters["maxms"] = percentile(wall, 1);
        state.counters["cpuP50ms"] = percentile(cpu, 0.5);
        state.counters["cpuP99ms"] = percentile(cpu, 0.99);
        state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
    }
};

// "Projects" chosen in the conversation list's menu to the frame that painted the sheet's rows.
void BM_SheetOpenToList(benchmark::State &state) {
    ProjectsSetup &s = setup();
    s.closeSheet();
    FrameWatch watch([&](QWidget *widget) {
        ui::ProjectsScreen *screen = s.screen();
        return screen != nullptr && qobject_cast<ui::ProjectRow *>(widget) != nullptr &&
               within(screen, widget) &&
               screen->controller().state().projects.size() == std::size_t{projectCount};
    });
    ClickFigures figures;
    for (auto _ : state) {
        watch.arm();
        const Clock::time_point clicked = Clock::now();
        const double cpuAtClick = bench::threadCPUMilliseconds();
        s.home->projectsAction()->trigger();
        if (!bench::runUntil([&] { return watch.frameEnd.has_value(); }, 60s)) {
            state.SkipWithError("the list was not painted");
            break;
        }
        figures.add(state, clicked, cpuAtClick, watch);
        state.PauseTiming();
        s.closeSheet();
        state.ResumeTiming();
    }
    figures.report(state);
}
BENCHMARK(BM_SheetOpenToList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A click on a row to the frame that painted the editor's form with the project and its lists.
void BM_RowToEditor(benchmark::State &state) {
    ProjectsSetup &s = setup();
    if (!s.openSheet()) {
        state.SkipWithError("the sheet did not open");
        return;
    }
    FrameWatch watch([&](QWidget *widget) {
        ui::ProjectDetailScreen *detail = s.screen()->detail();
        return detail != nullptr && detail->controller().state().project.has_value() &&
               within(detail->form(), widget);
    });
    ClickFigures figures;
    std::vector<double> lists;
    int at = 0;
    for (auto _ : state) {
        const QString name = QString::fromStdString(fmt::format("Project {:03}", 20 + at++ % 100));
        state.PauseTiming();
        ui::ProjectRow *target = s.scrolledTo(name);
        state.ResumeTiming();
        if (target == nullptr) {
            state.SkipWithError("no row for the project");
            break;
        }
        watch.arm();
        const Clock::time_point clicked = Clock::now();
        const double cpuAtClick = bench::threadCPUMilliseconds();
        QTest::mouseClick(target, Qt::LeftButton);
        if (!bench::runUntil([&] { return watch.frameEnd.has_value(); }, 60s)) {
            state.SkipWithError("the editor was not painted");
            break;
        }
        figures.add(state, clicked, cpuAtClick, watch);
        const ui::ProjectDetailState &read = s.screen()->detail()->controller().state();
        lists.push_back(double(read.conversations.size() + read.documents.size() +
                               read.unfiledDocuments.size() + read.memories.size()));
        state.PauseTiming();
        if (!s.leaveEditor(name)) {
            state.SkipWithError("the list did not come back");
            break;
        }
        state.ResumeTiming();
    }
    figures.report(state);
    state.counters["listRows"] = percentile(lists, 0.5);
}
BENCHMARK(BM_RowToEditor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// Back from an editor whose project was renamed to the frame that painted the row under its new
// name: the save on leaving, the list's reload and its rows.
void BM_BackToReloadedList(benchmark::State &state) {
    ProjectsSetup &s = setup();
    if (!s.openSheet()) {
        state.SkipWithError("the sheet did not open");
        return;
    }
    QString renamed;
    FrameWatch watch([&](QWidget *widget) {
        return s.screen()->detail() == nullptr &&
               widget->objectName() == QStringLiteral("project-row-") + renamed &&
               qobject_cast<ui::ProjectRow *>(widget) != nullptr;
    });
    ClickFigures figures;
    QString current = QStringLiteral("Project 150");
    for (int i = 0; state.KeepRunning(); ++i) {
        state.PauseTiming();
        ui::ProjectDetailScreen *detail = s.openEditor(current);
        if (detail == nullptr) {
            state.SkipWithError("the editor did not open");
            break;
        }
        // The list under the editor back at its top, where the renamed project goes.
        s.screen()
            ->findChild<QScrollArea *>(QStringLiteral("projects-list"))
            ->verticalScrollBar()
            ->setValue(0);
        renamed = QStringLiteral("Project 150 r%1").arg(i);
        detail->nameField()->selectAll();
        QTest::keyClicks(detail->nameField(), renamed);
        state.ResumeTiming();
        watch.arm();
        const Clock::time_point clicked = Clock::now();
        const double cpuAtClick = bench::threadCPUMilliseconds();
        QTest::mouseClick(s.screen()->stack().backButton(), Qt::LeftButton);
        if (!bench::runUntil([&] { return watch.frameEnd.has_value(); }, 60s)) {
            state.SkipWithError("the renamed row was not painted");
            break;
        }
        figures.add(state, clicked, cpuAtClick, watch);
        current = renamed;
    }
    figures.report(state);
}
BENCHMARK(BM_BackToReloadedList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// A click on "Add a document from Knowledge" to the frame that painted the menu of the 1,000
// unfiled documents.
void BM_DocumentsMenu(benchmark::State &state) {
    ProjectsSetup &s = setup();
    if (!s.openSheet()) {
        state.SkipWithError("the sheet did not open");
        return;
    }
    ui::ProjectDetailScreen *detail = s.openEditor(QStringLiteral("Project 010"));
    if (detail == nullptr) {
        state.SkipWithError("the editor did not open");
        return;
    }
    QMenu *menu = detail->documentsMenu();
    FrameWatch watch([&](QWidget *widget) { return widget == menu; });
    ClickFigures figures;
    qsizetype items = 0;
    for (auto _ : state) {
        watch.arm();
        Clock::time_point clicked;
        double cpuAtClick = 0;
        // The press opens the menu in its own event loop; it ends when the menu closes.
        QTimer::singleShot(0, detail, [&] {
            clicked = Clock::now();
            cpuAtClick = bench::threadCPUMilliseconds();
            QTest::mouseClick(detail->documentsMenuButton(), Qt::LeftButton);
        });
        const bool painted = bench::runUntil([&] {
            if (watch.frameEnd && menu->isVisible()) {
                items = menu->actions().size();
                menu->close();
            }
            return watch.frameEnd.has_value() && !menu->isVisible();
        });
        if (!painted) {
            state.SkipWithError("the menu was not painted");
            break;
        }
        figures.add(state, clicked, cpuAtClick, watch);
    }
    figures.report(state);
    state.counters["items"] = double(items);
    s.leaveEditor(QStringLiteral("Project 010"));
}
BENCHMARK(BM_DocumentsMenu)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// With a conversation of the project open in the chat: ten symbols and five routing choices
// written at once, the name and instructions typed a key at a time, then back to the list (the
// save on leaving), until the open chat has read the saved project; a 60 Hz timer repaints the
// whole sheet meanwhile. With argument 0, the same steps' pauses with only the last one, back to
// the list, taken: the gaps the timer and the machine give without the edits.
void BM_FramesDuringSaveAndWrites(benchmark::State &state) {
    const bool edits = state.range(0) != 0;
    ProjectsSetup &s = setup();
    if (!s.openSheet()) {
        state.SkipWithError("the sheet did not open");
        return;
    }
    // Kept from one argument's run to the next: the edits rename the project.
    static QString current = QStringLiteral("Project 180");
    {
        ui::ProjectDetailScreen *detail = s.openEditor(current);
        if (detail == nullptr || detail->controller().state().conversations.empty()) {
            state.SkipWithError("the editor did not open");
            return;
        }
        bench::awaited(ui::open(*s.model, detail->controller().state().conversations.front()));
        if (!s.leaveEditor(current)) {
            state.SkipWithError("the list did not come back");
            return;
        }
    }
    std::vector<double> paints;
    std::vector<double> gaps;
    std::vector<double> frameCPU;
    std::vector<double> spans;
    double longest = 0;
    const double loadBefore = bench::loadAverage();
    for (int i = 0; state.KeepRunning(); ++i) {
        state.PauseTiming();
        ui::ProjectDetailScreen *detail = s.openEditor(current);
        if (detail == nullptr) {
            state.SkipWithError("the editor did not open");
            break;
        }
        const QString renamed = QStringLiteral("Project 180 s%1").arg(i);
        const std::string instructions = fmt::format("Answer in French, take {}.", i);
        state.ResumeTiming();
        QPointer<ui::ZorvaSheet> sheet = s.home->projectsSheet();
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
        TimedApplication::longestEventNs = 0;
        const Clock::time_point begun = Clock::now();
        frames.start();
        // Each step is one user action, handled by the event loop between frames.
        std::vector<std::function<void()>> steps;
        for (QAbstractButton *symbol : detail->symbolButtons()) {
            steps.emplace_back([symbol] { QTest::mouseClick(symbol, Qt::LeftButton); });
        }
        for (int r = 0; r < 5; ++r) {
            steps.emplace_back([detail, r] {
                QTest::keyClick(detail->routingPicker(), r < 3 ? Qt::Key_Down : Qt::Key_Up);
            });
        }
        steps.emplace_back([detail] { detail->nameField()->selectAll(); });
        for (const QChar key : renamed) {
            steps.emplace_back([detail, key] { QTest::keyClicks(detail->nameField(), key); });
        }
        steps.emplace_back([detail] { detail->instructionsEditor()->selectAll(); });
        for (const QChar key : QString::fromStdString(instructions)) {
            steps.emplace_back(
                [detail, key] { QTest::keyClicks(detail->instructionsEditor(), key); });
        }
        steps.emplace_back(
            [&s] { QTest::mouseClick(s.screen()->stack().backButton(), Qt::LeftButton); });
        for (const auto &step : steps) {
            if (edits || &step == &steps.back()) {
                step();
            }
            bench::runUntil([] { return false; }, 4ms);
        }
        const bool saved = bench::runUntil([&] {
            if (!edits) {
                return s.screen()->stack().depth() == 0 && s.row(current) != nullptr;
            }
            ui::ChatController *chat = s.model->activeChat();
            return chat != nullptr && chat->project() &&
                   chat->project()->instructions == instructions && s.row(renamed) != nullptr;
        });
        frames.stop();
        spans.push_back(milliseconds(Clock::now() - begun));
        if (static_cast<double>(TimedApplication::longestEventNs) / 1e6 > longest) {
            longest = static_cast<double>(TimedApplication::longestEventNs) / 1e6;
            state.SetLabel(std::string("longest: ") + TimedApplication::longestEventClass + " " +
                           std::to_string(TimedApplication::longestEventType));
        }
        if (!saved) {
            state.SkipWithError("the open chat did not read the saved project");
            break;
        }
        if (edits) {
            current = renamed;
        }
    }
    state.counters["paintP50ms"] = percentile(paints, 0.5);
    state.counters["paintP99ms"] = percentile(paints, 0.99);
    state.counters["frameGapP50ms"] = percentile(gaps, 0.5);
    state.counters["frameGapP99ms"] = percentile(gaps, 0.99);
    state.counters["frameGapMaxms"] = percentile(gaps, 1);
    state.counters["frameCpuP50ms"] = percentile(frameCPU, 0.5);
    state.counters["frameCpuP99ms"] = percentile(frameCPU, 0.99);
    state.counters["longestGuiEventMs"] = longest;
    state.counters["frames"] = static_cast<double>(paints.size());
    state.counters["burstP50ms"] = percentile(spans, 0.5);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_FramesDuringSaveAndWrites)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

} // namespace

int main(int argc, char **argv) {
    return zorva::bench::runOnTimedApplication(argc, argv, [] { made.reset(); });
}
