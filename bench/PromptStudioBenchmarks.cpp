// The prompt studio on the application model booted over a scratch data folder, offscreen,
// every page drawn whole (backdrop and scroll bars): the lists over 1,000 templates and 1,000
// presets (scrolling, a stored change to the repainted list, the loads a burst of writes
// causes), the editor of a template with 100 KB texts and 200 variables (a keystroke to its
// repainted frame) and the history of 500 versions (open to its first frame, a card opened).
// Every figure carries the machine's load average: other builds share it.
#include "ConversationCorpus.hpp"
#include "GuiWaits.hpp"
#include "MachineLoad.hpp"
#include "OfflineBoot.hpp"
#include "PaintClock.hpp"
#include "ScratchFolder.hpp"
#include "TimeCounters.hpp"
#include "TimedApplication.hpp"
#include "ZorvaPersistence/PromptStudio/PromptStudioStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Lab/PromptStudio/PromptStudioView.hpp"
#include "ZorvaUI/Lab/PromptStudio/TemplateEditorView.hpp"
#include "ZorvaUI/Lab/PromptStudio/TemplateVersionsSheet.hpp"
#include "ZorvaUI/Shared/LabTextArea.hpp"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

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
using bench::Clock;
using bench::milliseconds;
using bench::PaintClock;
using bench::percentile;
using bench::toFrame;

constexpr int listRows = 1'000;
constexpr int historyVersions = 500;
constexpr int variableCount = 200;
constexpr std::size_t textBytes = 100'000;

// About `textBytes` of prose in paragraphs of about 500 bytes, each ending in one of the
// variables.
std::string textWithVariables(const std::string &lead) {
    // Whole copies of the sentence are added until the paragraph has grown by at least 500 bytes,
    // so it overshoots a little. With the lead "The user" the sentence is 64 bytes: eight copies
    // make 512, the variable and its two newlines add 14, and 200 paragraphs come to 105,200
    // bytes.
    std::string text;
    const std::string words = lead + " keeps the weekly figures short and plain for the team. ";
    const std::size_t between = textBytes / variableCount;
    for (int i = 0; i < variableCount; ++i) {
        const std::size_t end = text.size() + between;
        while (text.size() < end) {
            text += words;
        }
        // In fmt a doubled brace prints one brace, so i = 7 gives {{field007}}. The names run from
        // field000 to field199 and are the same for each lead, so two texts made here share their
        // 200 variables.
        text += fmt::format("{{{{field{:03}}}}}\n\n", i);
    }
    return text;
}

// The seeded data and the booted model the benchmarks share. The folder is declared before the
// model, so it is built first and destroyed last. The rows are written through a store of their
// own, in a scope that closes it before the model boots on the same database.
struct StudioSetup {
    bench::ScratchFolder scratch{"zorva-bench-prompt-studio", bench::scratchBase()};
    std::shared_ptr<ui::AppModel> model;
    std::string editedID;
    std::string historyID;

    StudioSetup() {
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        // Asked for after XDG_DATA_HOME has been pointed into the scratch folder; asked earlier,
        // the path could not take that setting into account.
        const auto database = ui::AppModel::databaseURL();
        std::filesystem::create_directories(database.parent_path());
        {
            const persistence::ZorvaStore store(database, std::nullopt,
                                                persistence::ZorvaStore::Options(26'214'400, 500));
            // One instant for the whole seeding, so the stored dates do not depend on how long the
            // writes take.
            const core::Date now = core::now();
            for (int i = 0; i < listRows; ++i) {
                (void)persistence::saveTemplate(
                    store, std::nullopt, fmt::format("Template {:04}", i),
                    fmt::format("You answer question {} briefly.", i),
                    fmt::format("Summarize {{{{text}}}} for {{{{audience}}}}, part {}", i), {},
                    std::nullopt, now);
                persistence::savePreset(store,
                                        persistence::PresetRecord(
                                            fmt::format("preset-{:04}", i),
                                            fmt::format("Preset {:04}", i),
                                            fmt::format("Be concise; case {}.", i), {}, now, now),
                                        now);
            }
            // The template the keystroke benchmark opens. It counts as one more row in the list,
            // beside the 1,000 short ones.
            editedID = persistence::saveTemplate(store, std::nullopt, "Long brief",
                                                 textWithVariables("The system"),
                                                 textWithVariables("The user"), {}, std::nullopt,
                                                 now)
                           .id;
            // Empty for the first save, which creates the template; each later save passes the
            // returned id back and so adds to that same template. After 500 rounds the list has
            // gained one row, with texts numbered 1 to 500. The id is set by then because
            // historyVersions is above zero.
            std::optional<std::string> id;
            for (int v = 0; v < historyVersions; ++v) {
                id = persistence::saveTemplate(store, id, "Many versions",
                                               fmt::format("System text of version {}", v + 1),
                                               fmt::format("User text {{{{x}}}} of {}", v + 1), {},
                                               fmt::format("Note {}", v + 1), now)
                         .id;
            }
            historyID = *id;
        }
        // Booted last, when the 1,002 templates and 1,000 presets are already stored.
        model = bench::bootedOffline();
    }
    // Lets go of the model while the scratch folder still exists.
    ~StudioSetup() { model.reset(); }
    StudioSetup(const StudioSetup &) = delete;
    StudioSetup &operator=(const StudioSetup &) = delete;
};

// Held by pointer so that main can hand over a callback that resets it. Left alone, it would live
// until static destruction, after main has returned.
std::unique_ptr<StudioSetup> made;

// Built on first use and then reused, since the seeding is slow. The benchmarks call it ahead of
// their timed loop. What one of them stores stays for the next: a pass of BM_StudioLists adds 110
// templates, taking the 1,002 to 1,112.
StudioSetup &setup() {
    if (!made) {
        made = std::make_unique<StudioSetup>();
    }
    return *made;
}

// Each tab scrolled down and back by the wheel's step; a stored template to the painted list;
// the loads 100 writes in a row cause.
void BM_StudioLists(benchmark::State &state) {
    StudioSetup &s = setup();
    const double loadBefore = bench::loadAverage();
    std::vector<double> scrolls;
    std::vector<double> changes;
    int burstLoads = 0;
    // Runs on through both write loops, so the names stay distinct within a run: Added 0000 to
    // Added 0009, then Burst 0010 onwards.
    int written = 0;
    for (auto _ : state) {
        ui::PromptStudioView page(*s.model, [](const std::string &) {});
        page.resize(1000, 800);
        page.show();
        PaintClock frame(page, QEvent::UpdateRequest);
        // Both lists are optional until loaded. The code below dereferences the templates and
        // scrolls both tabs, so it has to wait for the two of them.
        const auto loaded = [&] {
            const auto &studio = page.controller().state();
            return studio.templates && studio.presets;
        };
        if (!bench::runUntil(loaded)) {
            state.SkipWithError("the lists never loaded");
            return;
        }
        // The condition is never true, so this just runs the event loop for 100 ms. Paints left
        // over from loading are drained here instead of being taken for the first timed step.
        bench::runUntil([] { return false; }, std::chrono::milliseconds(100));
        for (const auto tab : {ui::PromptStudioState::Tab::templates,
                               ui::PromptStudioState::Tab::presets}) {
            page.controller().setTab(tab);
            bench::runUntil([] { return false; }, std::chrono::milliseconds(100));
            QScrollBar *bar = page.scrollArea()->verticalScrollBar();
            // Three single steps, Qt's default for one notch of the wheel.
            const int step = bar->singleStep() * 3;
            for (int direction : {1, -1}) {
                // At most 150 steps each way. With a single step of 20, a step is 60 and the run
                // down covers up to 9,000 before the way back retraces it.
                for (int i = 0; i < 150; ++i) {
                    const int target = bar->value() + direction * step;
                    // A scroll bar clamps a value outside its range. At the end of the list that
                    // would change nothing, no frame would follow, and the wait for one would fail
                    // the benchmark.
                    if (target < bar->minimum() || target > bar->maximum()) {
                        break;
                    }
                    const auto took = toFrame(frame, [&] { bar->setValue(target); });
                    if (!took) {
                        state.SkipWithError("a scroll step was never drawn");
                        return;
                    }
                    scrolls.push_back(*took);
                }
            }
        }
        // The loop above ends on the presets tab; the template stored next has to land in the list
        // on screen.
        page.controller().setTab(ui::PromptStudioState::Tab::templates);
        bench::runUntil([] { return false; }, std::chrono::milliseconds(100));
        for (int i = 0; i < 10; ++i) {
            const std::string name = fmt::format("Added {:04}", written++);
            const std::size_t expected = page.controller().state().templates->size() + 1;
            // The number of frames painted when the controller last reported a change, or -1 while
            // it has reported none.
            int paintsAtChange = -1;
            // The slot writes to a local of this round, so it is disconnected below before that
            // local goes out of scope.
            const auto connection = QObject::connect(
                &page.controller(), &ui::PromptStudioController::changed, &page,
                [&] { paintsAtChange = frame.paints(); });
            // Taken before the save, so the figure includes the write itself.
            const Clock::time_point committed = Clock::now();
            (void)persistence::saveTemplate(s.model->store(), std::nullopt, name, "", "", {},
                                            std::nullopt, core::now());
            // The right size alone would not show that the list was drawn. A frame must also come
            // after the latest change: if that was reported at 12 paints, the wait ends at 13 or
            // more.
            const bool shown = bench::runUntil([&] {
                return page.controller().state().templates->size() == expected &&
                       paintsAtChange >= 0 && frame.paints() > paintsAtChange;
            });
            QObject::disconnect(connection);
            if (!shown) {
                state.SkipWithError("the stored template never showed");
                return;
            }
            // Measured to the moment of the paint, not to when the wait noticed it.
            changes.push_back(milliseconds(frame.lastPainted() - committed));
        }
        const int loadsBefore = page.controller().loads();
        const std::size_t expected = page.controller().state().templates->size() + 100;
        // The loop does not run the event loop between writes, so events queued by them wait until
        // runUntil below.
        for (int i = 0; i < 100; ++i) {
            (void)persistence::saveTemplate(s.model->store(), std::nullopt,
                                            fmt::format("Burst {:04}", written++), "", "", {},
                                            std::nullopt, core::now());
        }
        if (!bench::runUntil(
                [&] { return page.controller().state().templates->size() == expected; })) {
            state.SkipWithError("the burst never showed");
            return;
        }
        // Loads made between the first write and the list reaching its full size. A counter going
        // from 14 to 16 means two loads served 100 writes.
        burstLoads = page.controller().loads() - loadsBefore;
    }
    bench::reportTimes(state, "scroll", scrolls);
    bench::reportTimes(state, "storedToList", changes);
    state.counters["scrollSteps"] = static_cast<double>(scrolls.size());
    state.counters["loadsOf100Writes"] = burstLoads;
    // The mean of the load before and after the run.
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
// One iteration, because each pass leaves 110 more templates behind and a second would measure a
// longer list. The benchmark's own time also contains the settling waits; the figures to read are
// the counters.
BENCHMARK(BM_StudioLists)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Characters typed at the end of the user text, each to the frame that shows it with the
// variables, the save row and the unfilled list worked out again.
void BM_EditorKeystroke(benchmark::State &state) {
    StudioSetup &s = setup();
    const double loadBefore = bench::loadAverage();
    std::vector<double> keys;
    for (auto _ : state) {
        // A new editor for each iteration, loading the template by its id, so the typing starts in
        // a fresh text area.
        ui::TemplateEditorView page(*s.model, s.editedID);
        page.resize(1000, 900);
        page.show();
        PaintClock frame(page, QEvent::UpdateRequest);
        if (!bench::runUntil([&] { return page.controller().state().record.has_value(); })) {
            state.SkipWithError("the template never loaded");
            return;
        }
        bench::runUntil([] { return false; }, std::chrono::milliseconds(200));
        ui::LabTextArea *user = page.userArea();
        user->setFocus();
        // Ctrl+End asks for the end of the document, so the typing follows the last paragraph of
        // the long text.
        QTest::keyClick(user, Qt::Key_End, Qt::ControlModifier);
        bench::runUntil([] { return false; }, std::chrono::milliseconds(50));
        // 29 characters, so three iterations give 87 samples. The closing braces complete a
        // variable that the stored texts do not have.
        const QString typed = QStringLiteral(" and a closing line {{extra}}");
        for (const QChar key : typed) {
            const auto took = toFrame(frame, [&] { QTest::keyClicks(user, QString(key)); });
            if (!took) {
                state.SkipWithError("a keystroke was never drawn");
                return;
            }
            keys.push_back(*took);
            // About one frame at 60 Hz, left for work that follows the paint so that it is not
            // charged to the next key.
            bench::runUntil([] { return false; }, std::chrono::milliseconds(16));
        }
        // A drawn frame does not prove that the text was taken, as a blinking caret repaints too.
        // This confirms that the keys reached the controller.
        if (page.controller().state().user.find("{{extra}}") == std::string::npos) {
            state.SkipWithError("the typed text never reached the editor's state");
            return;
        }
    }
    bench::reportTimes(state, "keystroke", keys);
    state.counters["keystrokes"] = static_cast<double>(keys.size());
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_EditorKeystroke)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The history sheet made to its first frame with every version, then a card opened to its frame.
void BM_HistoryOf500(benchmark::State &state) {
    StudioSetup &s = setup();
    const double loadBefore = bench::loadAverage();
    std::vector<double> opens;
    std::vector<double> cards;
    for (auto _ : state) {
        // Started before the sheet is constructed, so building, loading and first painting are all
        // in the figure.
        const Clock::time_point begun = Clock::now();
        ui::TemplateVersionsSheet sheet(*s.model, s.historyID, historyVersions,
                                        [](const persistence::PromptTemplateRecord &) {});
        sheet.resize(640, 800);
        sheet.show();
        PaintClock frame(sheet, QEvent::UpdateRequest);
        int paintsAtLoad = -1;
        const auto connection = QObject::connect(
            &sheet.controller(), &ui::TemplateVersionsController::changed, &sheet, [&] {
                // Keeps the first report that has the versions; later changes must not move the
                // mark, unlike in the list benchmark, where the latest change counts.
                if (sheet.controller().state().versions && paintsAtLoad < 0) {
                    paintsAtLoad = frame.paints();
                }
            });
        const bool shown =
            bench::runUntil([&] { return paintsAtLoad >= 0 && frame.paints() > paintsAtLoad; });
        QObject::disconnect(connection);
        // The order matters: shown is true only after a change report that found the versions
        // loaded, so the optional is not dereferenced before that is known.
        if (!shown || sheet.controller().state().versions->size() !=
                          static_cast<std::size_t>(historyVersions)) {
            state.SkipWithError("the history never showed its versions");
            return;
        }
        opens.push_back(milliseconds(frame.lastPainted() - begun));
        bench::runUntil([] { return false; }, std::chrono::milliseconds(50));
        // The first three cards are toggled in turn, giving 15 card samples over five iterations
        // against five openings.
        for (const std::size_t index : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
            // A copy of the id, so it does not depend on the state's list staying unchanged during
            // the toggle.
            const std::string id = (*sheet.controller().state().versions)[index].id;
            const auto took = toFrame(frame, [&] { sheet.controller().toggle(id); });
            if (!took) {
                state.SkipWithError("an opened card was never drawn");
                return;
            }
            cards.push_back(*took);
            bench::runUntil([] { return false; }, std::chrono::milliseconds(16));
        }
    }
    bench::reportTimes(state, "openToFrame", opens);
    bench::reportTimes(state, "cardToFrame", cards);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_HistoryOf500)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// The callback resets the shared setup, so the model can be torn down from within the run instead
// of after main.
int main(int argc, char **argv) {
    return zorva::bench::runOnTimedApplication(argc, argv, [] { made.reset(); });
}
