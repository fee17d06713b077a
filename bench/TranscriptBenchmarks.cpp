// The chat screen's transcript on the offscreen platform over a booted application model and a
// store file. "First frame" is the time from making the screen to its first painted frame, with
// the heap it holds then, at 60, 600 and 5,000 loaded messages (Markdown with code and tables,
// photos on a third of the questions, and 100 side branches). "Scroll" repaints the view after
// each 40-point step through a 5,000-message conversation, at the device pixel ratio
// QT_SCALE_FACTOR gives. "Streaming" grows
// a live answer at 25 refreshes a second (100 tokens/s) to 10, 100 and 200 KB while following,
// with the GUI thread's CPU time per refresh and its share of a core. "Clicks" time a click to the
// next painted frame for a branch switch and "Answer details". The machine is shared: read the
// figures with its load.
#include "ConversationCorpus.hpp"
#include "GuiWaits.hpp"
#include "HeapCounter.hpp"
#include "MachineLoad.hpp"
#include "NoNetwork.hpp"
#include "PhotoImages.hpp"
#include "ScratchFolder.hpp"
#include "TimedApplication.hpp"
#include "ZorvaPersistence/Attachments/AttachmentStore.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Tests/ConversationTestSupport.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Bootstrap/Bootstrap.hpp"
#include "ZorvaUI/App/Bootstrap/BootstrapSeams.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/App/LaunchOptions.hpp"
#include "ZorvaUI/Chat/Attachments/AttachmentImporter.hpp"
#include "ZorvaUI/Chat/Attachments/DesktopImageCodec.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/Chat/ChatScreen/Transcript.hpp"
#include "ZorvaUI/Chat/MessageViews/LocalImage.hpp"
#include "ZorvaUI/Chat/MessageViews/MessageRow.hpp"
#include "ZorvaUI/Tests/ChatChanges.hpp"

#include <QAbstractButton>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QImage>
#include <QMimeDatabase>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zorva;
using bench::Clock;
using bench::milliseconds;
using bench::percentile;
using bench::TimedApplication;
using Role = core::PromptMessage::Role;

std::string answerText(int i) {
    return fmt::format(
        "## Step {0}\n\nThe **answer** number {0} explains one part, with a list:\n\n"
        "- the first point of {0}\n- the second point\n\n"
        "```python\ndef step_{0}(x):\n    return x * {0}\n```\n\n"
        "| Name | Value |\n| --- | --- |\n| a{0} | {0} |\n| b{0} | {1} |\n",
        i, i * 2);
}

// Six distinct photos as the composer stores them: camera-sized pictures (smooth gradients under
// fine noise) made into the importer's downscaled JPEGs.
const std::vector<persistence::AttachmentDraft> &photos() {
    static const std::vector<persistence::AttachmentDraft> out = [] {
        const QMimeType jpeg = QMimeDatabase().mimeTypeForName(QStringLiteral("image/jpeg"));
        std::vector<persistence::AttachmentDraft> drafts;
        for (int n = 0; n < 6; ++n) {
            const QImage image = bench::photoLike(2400, 1800, static_cast<unsigned>(n), 24, n * 20,
                                                  30 - n * 10, -30);
            const QByteArray bytes = bench::jpegBytes(image, 92);
            const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
            drafts.push_back(ui::AttachmentImporter::draft(data, fmt::format("IMG_{:04}.jpg", n),
                                                           jpeg,
                                                           &ui::DesktopImageCodec::downscaledJPEG));
        }
        return drafts;
    }();
    return out;
}

// A store with one conversation of `count` messages on the shown path (questions and Markdown
// answers in turn; every third question with one to three photos) and up to 100 side branches
// of two, then the application booted on it.
struct Setup {
    bench::ScratchFolder scratch;
    std::string conversationID;
    std::shared_ptr<ui::AppModel> model;

    explicit Setup(int count)
        : scratch("zorva-bench-transcript", std::getenv("ZORVA_BENCH_DIR")
                                                ? fs::path(std::getenv("ZORVA_BENCH_DIR"))
                                                : fs::current_path()) {
        const fs::path support = scratch.path() / "data";
        ::setenv("XDG_DATA_HOME", support.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);
        const fs::path data = support / "TEVK Zorva" / "Data";
        fs::create_directories(data);
        {
            const auto store =
                persistence::ZorvaStore::open(data / "zorva.sqlite", std::nullopt,
                                              persistence::ZorvaStore::Options(26'214'400, 500));
            const persistence::ConversationRecord conversation =
                persistence::testing::newConversation(*store, 0, "Long conversation");
            conversationID = conversation.id;
            std::vector<std::string> path;
            store->write([&](persistence::Database &db) {
                std::optional<std::string> parent;
                int next = 0;
                const auto add = [&](const std::optional<std::string> &under, Role role) {
                    persistence::MessageRecord message;
                    message.id = fmt::format("M{:05}", next);
                    message.conversationID = conversation.id;
                    message.parentID = under;
                    message.role = role;
                    message.completion.text = role == Role::user
                                                  ? fmt::format("Question {} about the plan?", next)
                                                  : answerText(next);
                    message.createdAt = persistence::testing::at(++next);
                    message.updatedAt = message.createdAt;
                    message.insert(db);
                    return message.id;
                };
                for (int i = 0; i < count; ++i) {
                    parent = add(parent, i % 2 == 0 ? Role::user : Role::assistant);
                    path.push_back(*parent);
                }
                // Spread from the end, so the last answer has a second version.
                for (int b = 0; b < 100 && b * 2 < count; ++b) {
                    const auto index = static_cast<std::size_t>(count - 2 - b * (count / 100));
                    const std::string &at = path[index & ~std::size_t{1}];
                    const std::string side = add(std::optional<std::string>(at), Role::assistant);
                    (void)add(side, Role::user);
                }
                persistence::testing::setLeaf(db, conversation.id, path.back());
            });
            for (std::size_t i = 0; i < path.size(); i += 6) {
                const std::size_t question = i / 6;
                for (std::size_t k = 0; k <= question % 3; ++k) {
                    const auto &photo = photos()[(question + k) % photos().size()];
                    (void)persistence::addAttachment(
                        *store, path[i], photo,
                        persistence::testing::at(static_cast<int>(count + i + k)));
                }
            }
        }
        ui::BootstrapSeams seams;
        seams.transport = std::make_shared<bench::NoNetwork>();
        model = bench::awaited(ui::bootstrap(ui::LaunchOptions{}, seams));
        bench::awaited(
            ui::open(*model, *persistence::conversation(model->store(), conversationID)));
        ui::ChatController &chat = *model->activeChat();
        while (chat.hasEarlier()) {
            bench::awaited(chat.loadEarlier());
        }
    }
    ~Setup() { model.reset(); }
};

// The screen at a fixed size, shown.
std::unique_ptr<ui::ChatScreen> shownScreen(Setup &s) {
    auto screen = std::make_unique<ui::ChatScreen>(*s.model, *s.model->activeChat());
    screen->resize(720, 800);
    screen->show();
    screen->repaint();
    return screen;
}

void BM_FirstFrame(benchmark::State &state) {
    Setup s(static_cast<int>(state.range(0)));
    state.counters["loaded"] = static_cast<double>(s.model->activeChat()->messages().size());
    double heap = 0;
    for (auto _ : state) {
        const std::size_t before = bench::liveBytes.load();
        const auto start = Clock::now();
        auto screen = shownScreen(s);
        state.SetIterationTime(milliseconds(Clock::now() - start) / 1000);
        heap = static_cast<double>(bench::liveBytes.load() - before) / (1 << 20);
        state.PauseTiming();
        screen.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["heapMiB"] = heap;
    state.counters["load"] = bench::loadAverage();
}
BENCHMARK(BM_FirstFrame)
    ->Arg(60)
    ->Arg(600)
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The photo tiles of the rows the transcript built now.
std::vector<ui::LocalImage *> builtTiles(ui::Transcript &transcript) {
    std::vector<ui::LocalImage *> tiles;
    for (const std::string &id : transcript.builtRows()) {
        for (auto *image : transcript.rowWidget(id)->findChildren<ui::LocalImage *>()) {
            tiles.push_back(image);
        }
    }
    return tiles;
}

// The photo tiles that show in the view, and those still decoding.
struct Tiles {
    int shown = 0;
    int decoding = 0;
};
Tiles tilesInView(ui::Transcript &transcript) {
    Tiles tiles;
    QWidget *view = transcript.viewport();
    for (const ui::LocalImage *image : builtTiles(transcript)) {
        const QWidget *tile = image->parentWidget();
        if (QRect(tile->mapTo(view, QPoint(0, 0)), tile->size()).intersects(view->rect())) {
            ++tiles.shown;
            tiles.decoding += image->isLoading() ? 1 : 0;
        }
    }
    return tiles;
}

// Waits for the photos of the built rows and hands each tile its decoded image, and nothing
// else the event loop holds.
void takeInPhotos(ui::Transcript &transcript) {
    using Watcher = QFutureWatcher<std::optional<QImage>>;
    for (ui::LocalImage *image : builtTiles(transcript)) {
        if (!image->isLoading()) {
            continue;
        }
        for (auto *watcher : image->findChildren<Watcher *>(Qt::FindDirectChildrenOnly)) {
            watcher->waitForFinished();
            QCoreApplication::sendPostedEvents(watcher, 0);
        }
    }
}

// With `range(0)` set, each step ends with a turn of the event loop, deferred deletions
// included, as a real scroll's frame does; it is part of the step's time, and so is taking in
// the photos decoded meanwhile. Without, the photos of the rows just built are waited for and
// taken in after each step, untimed and with no other event, so that the next frames paint
// them. `photoTiles` counts the tiles in view
// over the frames, `decodingTiles` those of them that still showed the placeholder.
void BM_Scroll(benchmark::State &state) {
    static Setup s(5000);
    const bool turns = state.range(0) != 0;
    auto screen = shownScreen(s);
    ui::Transcript &transcript = *screen->transcript();
    QScrollBar *bar = transcript.verticalScrollBar();
    std::vector<double> frames;
    std::vector<double> cpuFrames;
    Tiles seen;
    for (auto _ : state) {
        frames.clear();
        cpuFrames.clear();
        seen = {};
        bar->setValue(bar->maximum());
        transcript.viewport()->repaint();
        takeInPhotos(transcript);
        // Up through about 600 rows' worth, one wheel step at a time.
        for (int step = 0; step < 1500 && bar->value() > 0; ++step) {
            const double cpuStart = bench::threadCPUMilliseconds();
            const auto start = Clock::now();
            bar->setValue(bar->value() - 40);
            transcript.viewport()->repaint();
            if (turns) {
                QApplication::processEvents();
                QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
            frames.push_back(milliseconds(Clock::now() - start));
            cpuFrames.push_back(bench::threadCPUMilliseconds() - cpuStart);
            const Tiles now = tilesInView(transcript);
            seen.shown += now.shown;
            seen.decoding += now.decoding;
            if (!turns) {
                takeInPhotos(transcript);
            }
        }
        double total = 0;
        for (const double f : frames) {
            total += f;
        }
        state.SetIterationTime(total / 1000);
    }
    state.counters["frames"] = static_cast<double>(frames.size());
    state.counters["p50ms"] = percentile(frames, 0.50);
    state.counters["p99ms"] = percentile(frames, 0.99);
    state.counters["cpuP50ms"] = percentile(cpuFrames, 0.50);
    state.counters["cpuP99ms"] = percentile(cpuFrames, 0.99);
    state.counters["photoTiles"] = seen.shown;
    state.counters["decodingTiles"] = seen.decoding;
    state.counters["ratio"] = screen->devicePixelRatioF();
    state.counters["load"] = bench::loadAverage();
    screen.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK(BM_Scroll)
    ->ArgName("eventLoop")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// An answer growing by 40-byte pieces (4 tokens) every 40 ms up to `range(0)` KB, followed.
// Per refresh: the GUI thread's CPU time from the new text to the painted frame. The share of a
// core: the thread's CPU time over the run (refreshes and everything the event loop handled
// between them) against the wall time.
void BM_Streaming(benchmark::State &state) {
    static Setup s(60);
    const std::size_t target = static_cast<std::size_t>(state.range(0)) * 1024;
    auto screen = shownScreen(s);
    ui::ChatController &chat = *s.model->activeChat();
    const std::string piece = "Words of the streamed answer go here.\n\n";
    std::vector<double> refreshes;
    std::vector<double> refreshWalls;
    double share = 0;
    double wallShare = 0;
    int late = 0;
    for (auto _ : state) {
        refreshes.clear();
        refreshWalls.clear();
        late = 0;
        ui::ChatStateProbe::edit(
            chat, ui::ChatController::Change::streamingID,
            [&](ui::ChatState &next) { next.streamingID = next.messages.back().id; });
        std::string text;
        double refreshWall = 0;
        qint64 outerInRefreshes = 0;
        TimedApplication::outerBusyNs = 0;
        const double cpuBegun = bench::threadCPUMilliseconds();
        const auto begun = Clock::now();
        int tick = 0;
        while (text.size() < target) {
            const auto due = begun + std::chrono::milliseconds(40) * ++tick;
            // Waits without polling, so the wait itself costs the thread nothing.
            if (const auto now = Clock::now(); now < due) {
                QEventLoop wait;
                QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(due - now),
                                   Qt::PreciseTimer, &wait, &QEventLoop::quit);
                wait.exec();
            }
            if (Clock::now() - due > std::chrono::milliseconds(17)) {
                ++late;
            }
            text += piece;
            const qint64 outerBefore = TimedApplication::outerBusyNs;
            const double cpuStart = bench::threadCPUMilliseconds();
            const auto start = Clock::now();
            ui::ChatStateProbe::edit(chat, ui::ChatController::Change::liveText,
                                     [&](ui::ChatState &next) { next.liveText = text; });
            screen->repaint();
            refreshes.push_back(bench::threadCPUMilliseconds() - cpuStart);
            refreshWalls.push_back(milliseconds(Clock::now() - start));
            refreshWall += refreshWalls.back();
            outerInRefreshes += TimedApplication::outerBusyNs - outerBefore;
        }
        const double wall = milliseconds(Clock::now() - begun);
        share = (bench::threadCPUMilliseconds() - cpuBegun) / wall;
        // The paint events of a refresh are part of its time already.
        wallShare = (refreshWall +
                     static_cast<double>(TimedApplication::outerBusyNs - outerInRefreshes) / 1e6) /
                    wall;
        state.SetIterationTime(wall / 1000);
        ui::ChatStateProbe::clearLive(chat);
        ui::ChatStateProbe::edit(chat, ui::ChatController::Change::streamingID,
                                 [](ui::ChatState &next) { next.streamingID.reset(); });
        QApplication::processEvents();
    }
    state.counters["refreshes"] = static_cast<double>(refreshes.size());
    state.counters["cpuP50ms"] = percentile(refreshes, 0.50);
    state.counters["cpuP99ms"] = percentile(refreshes, 0.99);
    state.counters["wallP50ms"] = percentile(refreshWalls, 0.50);
    state.counters["wallP99ms"] = percentile(refreshWalls, 0.99);
    state.counters["lateFrames"] = late;
    state.counters["coreShare"] = share;
    state.counters["wallShare"] = wallShare;
    state.counters["followed"] = screen->state().atBottom ? 1 : 0;
    state.counters["load"] = bench::loadAverage();
}
BENCHMARK(BM_Streaming)
    ->Arg(10)
    ->Arg(100)
    ->Arg(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The first enabled control of that name on a row the transcript built, or null.
QAbstractButton *control(ui::ChatScreen &screen, const QString &name) {
    ui::Transcript &transcript = *screen.transcript();
    for (const std::string &id : transcript.builtRows()) {
        for (auto *button : transcript.rowWidget(id)->findChildren<QAbstractButton *>()) {
            if (button->property(ui::MessageRow::controlProperty).toString() == name &&
                button->isEnabled() && !button->visibleRegion().isEmpty()) {
                return button;
            }
        }
    }
    return nullptr;
}

void record(benchmark::State &state, std::vector<double> &clicks, Clock::time_point start) {
    const double spent = milliseconds(Clock::now() - start);
    clicks.push_back(spent);
    state.SetIterationTime(spent / 1000);
}

void counters(benchmark::State &state, const std::vector<double> &clicks) {
    state.counters["p50ms"] = percentile(clicks, 0.50);
    state.counters["p99ms"] = percentile(clicks, 0.99);
    state.counters["load"] = bench::loadAverage();
}

// "Answer details" on an answer in view, opening and closing in turn, to the painted frame.
void BM_ClickAnswerDetails(benchmark::State &state) {
    static Setup s(600);
    auto screen = shownScreen(s);
    std::vector<double> clicks;
    for (auto _ : state) {
        QAbstractButton *button = control(*screen, QStringLiteral("answer-details"));
        if (button == nullptr) {
            state.SkipWithError("no answer in view");
            return;
        }
        const auto start = Clock::now();
        QTest::mouseClick(button, Qt::LeftButton);
        screen->repaint();
        record(state, clicks, start);
        QApplication::processEvents();
    }
    counters(state, clicks);
}
BENCHMARK(BM_ClickAnswerDetails)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// A branch switcher's arrow, to the frame that shows the other branch (the switch is a store
// write and a reload on the controller's worker).
void BM_ClickBranchSwitch(benchmark::State &state) {
    static Setup s(600);
    auto screen = shownScreen(s);
    ui::ChatController &chat = *s.model->activeChat();
    std::vector<double> clicks;
    bool forward = true;
    for (auto _ : state) {
        QAbstractButton *button =
            control(*screen, forward ? QStringLiteral("next") : QStringLiteral("previous"));
        if (button == nullptr) {
            state.SkipWithError("no branch switcher in view");
            return;
        }
        const std::string last = chat.messages().back().id;
        const auto start = Clock::now();
        QTest::mouseClick(button, Qt::LeftButton);
        if (!bench::runUntil([&] { return chat.messages().back().id != last; })) {
            state.SkipWithError("the branch did not switch");
            return;
        }
        screen->repaint();
        record(state, clicks, start);
        forward = !forward;
        (void)bench::runUntil([&] { return !chat.isGenerating(); });
        QApplication::processEvents();
    }
    counters(state, clicks);
}
BENCHMARK(BM_ClickBranchSwitch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv) {
    return zorva::bench::runOnTimedApplication(argc, argv);
}
