// The Lab's request log, memory and device pages on the application model booted over a scratch
// data folder, offscreen, every page drawn whole (backdrop and scroll bars). Every figure carries
// the machine's load average: other builds share it.
//
// Request log: 500 rows while a chat answers at 100 tokens/s from an endpoint on 127.0.0.1; each
// committed row's GUI time (the event that updated the list, plus the page's next frame), the
// page scrolled by the wheel's step to its frames, the reads a burst of 20 commits causes, and
// the worker's decode of the 500 rows. Memory: 1,000 memories, a toggle clicked to the frame that
// shows the row and the count. Device: the GUI time of the 2 s tick, the frames of a 60 Hz widget
// while a 100,000-message database compacts (with writes made meanwhile, which must wait and not
// fail), storageUsage() over 10,000 attachment files and refreshInstalled() over 20 model folders
// of 100 GB sparse weights.
#include "BenchRunner.hpp"
#include "CatalogCards.hpp"
#include "ConversationCorpus.hpp"
#include "FrameMeter.hpp"
#include "GuiWaits.hpp"
#include "MachineLoad.hpp"
#include "OfflineBoot.hpp"
#include "PacedChatServer.hpp"
#include "PaintClock.hpp"
#include "ScratchFolder.hpp"
#include "TimeCounters.hpp"
#include "TimedApplication.hpp"
#include "ZorvaCore/Credentials/InMemoryCredentialStore.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Provider/RequestDiagnostic.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"
#include "ZorvaPersistence/Attachments/AttachmentStore.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Memories/MemoryStore.hpp"
#include "ZorvaPersistence/RequestLog/RequestLogStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaProviders/ProviderRegistry/ProviderRegistry.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Lab/DiagnosticsLab/DiagnosticsLabController.hpp"
#include "ZorvaUI/Lab/DiagnosticsLab/DiagnosticsLabView.hpp"
#include "ZorvaUI/Lab/DiagnosticsLab/MemoryLabController.hpp"
#include "ZorvaUI/Lab/DiagnosticsLab/MemoryLabView.hpp"
#include "ZorvaUI/Lab/ModelExplorer/DeviceLabController.hpp"
#include "ZorvaUI/Lab/ModelExplorer/DeviceLabView.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/ModelLibrary/CachedModels.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zorva;
using namespace std::chrono_literals;
using bench::Clock;
using bench::milliseconds;
using bench::PaintClock;
using bench::percentile;
using bench::TimedApplication;
using bench::toFrame;

// The count serves three ends: the rows seeded, the second argument of the store's options, and
// the list size the page must report before the streaming benchmark starts measuring. Changing one
// use without the others leaves that wait unmet.
constexpr int logRows = 500;
constexpr int memoryCount = 1'000;
constexpr int messageCount = 100'000;
constexpr int attachmentFiles = 10'000;
constexpr int modelFolders = 20;
// Kept 64 bits wide so that 100 * gib, which is 107,374,182,400, is computed in std::int64_t; the
// same product in int would overflow.
constexpr std::int64_t gib = std::int64_t{1} << 30;

const persistence::ZorvaStore::Options storeOptions(26'214'400, logRows);
// The endpoint ID inside this reference also becomes the ID of the profile StreamingChat saves,
// and the reference itself names the cached model and the conversation's model. The three have to
// agree for the chat to resolve to the loopback server.
const core::ModelRef served(core::ProviderKind::custom, "served-model", "ep-bench");

// The condition never holds, so runUntil lasts the full time given. Waiting there instead of
// sleeping lets the page's queued reads and frames finish before the next measurement begins.
void settle(std::chrono::milliseconds time = 100ms) {
    bench::runUntil([] { return false; }, time);
}

// The index decides provider, model, status and retries, and the generator decides the request ID
// and the times. Row 33, for example, is openAI with model-5 and a 429 but no retry, since 33
// divides by 3 and 11 and not by 13.
core::RequestDiagnostic logRow(std::mt19937_64 &random, int index) {
    core::RequestDiagnostic row;
    row.id = core::UUID::random();
    row.provider = index % 3 == 0   ? core::ProviderKind::openAI
                   : index % 3 == 1 ? core::ProviderKind::anthropic
                                    : core::ProviderKind::custom;
    row.modelID = fmt::format("model-{}", index % 7);
    row.startedAt = core::now();
    row.httpStatus = index % 11 == 0 ? 429 : 200;
    row.requestID = fmt::format("req_{:016x}", random());
    // The ranges don't overlap, which keeps each row's times in a believable order: headers within
    // 0.2 to 0.299 s, the first token within 0.4 to 0.699 s, the total within 2.0 to 4.999 s.
    row.timeToHeaders = 0.2 + static_cast<double>(random() % 100) / 1000;
    row.timeToFirstToken = 0.4 + static_cast<double>(random() % 300) / 1000;
    row.totalTime = 2.0 + static_cast<double>(random() % 3000) / 1000;
    row.retryCount = index % 13 == 0 ? 1 : 0;
    // The same test as for the status above, so a 429 and its title go together. Over the 500
    // seeded rows it holds for indexes 0, 11 and so on up to 495, which makes 46 failed rows.
    if (index % 11 == 0) {
        row.errorTitle = "Rate limited";
    }
    return row;
}

// The data folder every page reads: the log full, the memories, a 100,000-message database
// with 10,000 attachment blobs, and the installed model folders. Booted once.
struct LabSetup {
    // Declared before the model, so it is destroyed after it: the folder outlives the model that
    // has its database open there.
    bench::ScratchFolder scratch{"zorva-bench-lab-diagnostics", bench::scratchBase()};
    std::shared_ptr<ui::AppModel> model;

    LabSetup() {
        const fs::path support = scratch.path() / "data";
        ::setenv("XDG_DATA_HOME", support.c_str(), 1);
        // Asked for only after XDG_DATA_HOME points into the scratch folder; the other way round,
        // the path could be that of the user's own data.
        const fs::path database = ui::AppModel::databaseURL();
        fs::create_directories(database.parent_path());
        {
            // This store lives only in the enclosing block. It is closed before the model boots
            // over the same database, so the seeding connection is not still open beside the
            // model's own.
            const persistence::ZorvaStore store(database, std::nullopt, storeOptions);
            // A fixed seed gives the same sequence of random numbers on every run, which keeps the
            // seeded sizes and texts comparable. The row IDs and the dates still differ, as they
            // come from UUID::random() and the clock.
            std::mt19937_64 random(3);
            for (int i = 0; i < logRows; ++i) {
                persistence::recordDiagnostic(store, logRow(random, i));
            }
            // Lengths cycle through 12 to 31 words, so neighbouring memories differ in size.
            for (int i = 0; i < memoryCount; ++i) {
                (void)persistence::addMemory(store, bench::words(random, 12 + i % 20),
                                             std::nullopt, persistence::MemoryEnabled::yes,
                                             persistence::MemoryOrigin::user, std::nullopt,
                                             std::nullopt, core::now());
            }
            store.write([&](persistence::Database &db) {
                std::string conversation;
                for (int i = 0; i < messageCount; ++i) {
                    // Every tenth message opens a new conversation, and the string carries its ID
                    // to the nine that follow. Message 27 goes into conversation 2, opened at
                    // message 20; message 0 opens the first, so the ID is set before any insert
                    // uses it.
                    if (i % 10 == 0) {
                        conversation = bench::newConversationRow(db, i / 10, i);
                    }
                    bench::insertMessageRow(db, conversation, fmt::format("M{:06}", i),
                                            std::nullopt, i, bench::words(random, 60));
                }
            });
            for (int i = 0; i < attachmentFiles; ++i) {
                const fs::path blob = persistence::attachmentFileURL(store, fmt::format("{:064x}", i));
                fs::create_directories(blob.parent_path());
                // The temporary stream is closed at the end of the statement, so 10,000 files
                // never mean 10,000 open handles. At 1,024 bytes each the blobs hold about 10 MB
                // in all; what the storage benchmark stresses is their number.
                std::ofstream(blob, std::ios::binary) << std::string(1'024, 'a');
            }
        }
        const fs::path models = support / "TEVK Zorva" / "Models";
        for (int i = 0; i < modelFolders; ++i) {
            const auto card = local::testing::validCard("model-" + std::to_string(i), 100 * gib);
            const fs::path folder = models / card.id;
            fs::create_directories(folder);
            std::ofstream(folder / "config.json") << std::string(10, ' ');
            { std::ofstream weights(folder / "model.safetensors"); }
            // Only the length is set and no data is written, after the block above has created and
            // closed the file. On a file system with sparse files the 20 folders claim 2,000 GiB
            // while taking up next to none of it.
            fs::resize_file(folder / "model.safetensors", static_cast<std::uintmax_t>(100 * gib));
            local::ModelStore::writeCard(card, folder / ".zorva");
            local::ModelStore::writeInstallRecord(
                local::InstallInfo{core::now(), card.revision, std::nullopt}, folder / ".zorva");
        }
        // Booted last, when the database is closed and the model folders are complete, so the
        // model starts on the finished data.
        model = bench::bootedOffline();
    }
    ~LabSetup() {
        // Gives work still queued by the last page 100 ms to run while the model exists, before
        // the reset below destroys it.
        settle();
        model.reset();
    }
    LabSetup(const LabSetup &) = delete;
    LabSetup &operator=(const LabSetup &) = delete;
};

// Held by pointer so that main can hand over a callback that releases it, rather than leaving the
// model to static destruction after main has returned.
std::unique_ptr<LabSetup> made;

// Built by the first benchmark that runs and shared by the ones after it, so a filtered run pays
// for the seeding too. What one benchmark writes stays in the database for the next, and each has
// to leave the data in a state the others can start from.
LabSetup &setup() {
    if (!made) {
        made = std::make_unique<LabSetup>();
    }
    return *made;
}

// A chat on the application's store answered by the paced endpoint through the real adapter
// and transport: the load a streaming answer puts on the GUI thread.
struct StreamingChat {
    // The order of the members matters. The profile's initializer asks the server for its URL, and
    // the controller is given the library and the orchestrator by reference. Destruction runs the
    // other way, so the controller goes first and the server last.
    bench::ChatServer server;
    std::shared_ptr<core::InMemoryCredentialStore> credentials =
        std::make_shared<core::InMemoryCredentialStore>();
    std::shared_ptr<core::HTTPTransport> transport = std::make_shared<core::URLSessionTransport>();
    core::EndpointProfile profile;
    std::unique_ptr<ui::ModelLibrary> library;
    core::InferenceOrchestrator orchestrator;
    std::unique_ptr<ui::ChatController> controller;

    explicit StreamingChat(const std::shared_ptr<persistence::ZorvaStore> &store)
        : profile{.id = std::string(*served.endpointID),
                  .name = "Loopback",
                  .baseURL = server.baseURL(),
                  .allowInsecureHTTP = true,
                  .extraHeaders = {},
                  .createdAt = {}}
        , orchestrator(0, [this](const core::ModelRef &ref, std::stop_token) {
            // The callback holds this object's address, as does the library's below, so a
            // StreamingChat must stay where it was built for as long as either can ask for a
            // provider.
            return std::shared_ptr<const core::ChatProvider>(provider(ref));
        }) {
        // The endpoint and its cached model list are stored before library->load() runs, so the
        // library finds the served model in the store when it loads. The conversation and the
        // controller come after, once that load has been awaited.
        persistence::saveEndpoint(*store, profile);
        persistence::setSetting(
            *store, ui::librarySettings::endpointCache(profile.id),
            ui::CachedModels{core::now(),
                             {core::ModelInfo{.ref = served,
                                              .displayName = "Served",
                                              .contextLength = 128'000,
                                              .capabilities = {core::Capability::text},
                                              .source = core::MetadataSource::unknown()}}});
        library = std::make_unique<ui::ModelLibrary>(
            store, credentials,
            [this](const core::ModelRef &ref, std::stop_token) { return provider(ref); },
            *bench::runner());
        bench::awaited(library->load());
        const auto conversation = persistence::createConversation(
            *store, "Streaming", served, "", {}, std::nullopt, core::TruncationStrategy::dropOldest,
            false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, core::now());
        ui::ChatController::Options options;
        options.uploadConsent = [](core::ProviderKind) { return true; };
        controller = std::make_unique<ui::ChatController>(
            conversation, store, *library, *bench::runner(), orchestrator, nullptr,
            ui::ChatController::LocalContextLimit{}, [] { return core::RoutingContext{}; },
            [](const persistence::MessageRecord &) {}, std::move(options));
        bench::awaited(controller->reload());
    }

    // Starts an answer of `tokens` deltas at 100 a second.
    QFuture<void> stream(int tokens) {
        // The pace is set before the send, so the server already knows it when the request
        // arrives. The second argument is the gap in seconds: 0.01 gives 100 tokens a second.
        server.pace(tokens, 0.01);
        return controller->send("Tell me a long story.", {});
    }

private:
    std::shared_ptr<core::ChatProvider> provider(const core::ModelRef &ref) const {
        return providers::makeProvider(ref, credentials, {profile}, transport, nullptr);
    }
};

// The GUI time each change of a controller costs: the event in which its `changed` signal
// fired, plus the window's next frame, from the outermost steps the application times.
class ChangeCost {
public:
    // Takes over the application's single step hook, so two of these can't measure at once, and
    // BM_DeviceTick needs the same hook. The window is held by reference and must outlive this
    // object; the destructor clears the hook because it captures this.
    explicit ChangeCost(const QWidget &window)
        : m_window(window) {
        TimedApplication::onOuterStep = [this](const QObject *receiver, int type, qint64 spent) {
            // The hook runs when an outermost event has ended, so a flag raised by changed()
            // during that event marks its whole duration as the update. The window's next
            // UpdateRequest then completes the cost: 1.2 ms of update and a 3.1 ms frame make 4.3
            // ms. A further change before that frame replaces the pending update, and the two
            // yield one entry.
            if (m_changed) {
                m_changed = false;
                m_pending = static_cast<double>(spent) / 1e6;
                m_awaitingFrame = true;
            } else if (m_awaitingFrame && receiver == &m_window &&
                       type == QEvent::UpdateRequest) {
                m_awaitingFrame = false;
                updates.push_back(m_pending);
                frames.push_back(static_cast<double>(spent) / 1e6);
                costs.push_back(updates.back() + frames.back());
            }
        };
    }
    ~ChangeCost() { TimedApplication::onOuterStep = nullptr; }
    ChangeCost(const ChangeCost &) = delete;
    ChangeCost &operator=(const ChangeCost &) = delete;

    // Called from the controller's signal.
    void changed() { m_changed = true; }

    // In milliseconds, and grown together with the two below, so the same position in all three
    // belongs to the same change.
    std::vector<double> costs;
    // The two parts of each.
    std::vector<double> updates;
    std::vector<double> frames;

private:
    const QWidget &m_window;
    bool m_changed = false;
    // Stays set across unrelated events until the window's UpdateRequest arrives, so the work of a
    // streaming answer between update and frame isn't charged to the row.
    bool m_awaitingFrame = false;
    double m_pending = 0;
};

// Relies on the controller listing the latest row first. Before the first read there is no list,
// and an empty one has no front, so both count as not yet shown.
bool newest(const ui::DiagnosticsLabController &controller, const core::UUID &id) {
    const auto &items = controller.state().items;
    return items && !items->empty() && items->front().id == id;
}

// Rows committed one at a time from another thread while an answer streams, each to its GUI
// time; the page scrolled down and up to its frames; then 20 rows committed back to back and
// the reads they caused.
void BM_RequestLogWhileStreaming(benchmark::State &state) {
    LabSetup &s = setup();
    // One chat on the model's own store serves all the iterations, so its answers are written to
    // the same database the log page reads.
    StreamingChat chat(s.model->sharedStore());
    const double loadBefore = bench::loadAverage();
    std::vector<double> commitCosts;
    std::vector<double> commitUpdates;
    std::vector<double> commitFrames;
    std::vector<double> scrolls;
    std::vector<double> burstReads;
    std::mt19937_64 random(11);
    // New rows carry on the numbering where the seeding stopped, and the count runs on through the
    // iterations, so the mix of providers and failures continues instead of starting over.
    int index = logRows;
    for (auto _ : state) {
        ui::DiagnosticsLabView page(*s.model);
        page.resize(900, 1000);
        page.show();
        PaintClock frame(page, QEvent::UpdateRequest);
        auto &controller = page.controller();
        if (!bench::runUntil(
                [&] {
                    const auto &items = controller.state().items;
                    // Exactly 500 is expected in later iterations too, although each one before
                    // has added 50 rows: 30 single commits and the burst of 20. The wait therefore
                    // depends on the list being held to 500.
                    return items && items->size() == std::size_t{logRows};
                })) {
            state.SkipWithError("the log never loaded");
            return;
        }
        settle(200ms);
        // At 100 tokens a second, 6,000 tokens take 60 s. That leaves room for the 30 commits,
        // whose pauses alone come to 4.5 s, and for the scrolling and the burst, all under the
        // load of the stream.
        const QFuture<void> answer = chat.stream(6'000);
        if (!bench::runUntil([&] { return !chat.server.timings().empty(); }, 30s)) {
            state.SkipWithError("the answer never began");
            return;
        }
        // Created once the page is loaded and the answer has begun, so the first read and its
        // frames are not among the costs. Being declared after the page, it is destroyed before
        // it.
        ChangeCost cost(page);
        const auto connection =
            QObject::connect(&controller, &ui::DiagnosticsLabController::changed, &page,
                             [&](ui::DiagnosticsChanges what) {
                                 // Other kinds of change also arrive through this signal; only
                                 // those that touch the list are counted as a committed row's
                                 // cost.
                                 if (what & ui::DiagnosticsChange::items) {
                                     cost.changed();
                                 }
                             });
        // The rows are written on another thread while this one keeps running events, so the GUI
        // time measured leaves out the write itself. It returns true once the last row of the
        // batch tops the list, or false after 30 s.
        const auto commit = [&](int count) {
            std::vector<core::RequestDiagnostic> rows;
            for (int i = 0; i < count; ++i) {
                rows.push_back(logRow(random, index++));
            }
            // Copied before the rows are moved into the task below, which leaves this vector
            // without them.
            const core::UUID last = rows.back().id;
            auto written = std::async(std::launch::async, [&s, rows = std::move(rows)] {
                for (const auto &row : rows) {
                    persistence::recordDiagnostic(s.model->store(), row);
                }
            });
            const bool shown = bench::runUntil([&] { return newest(controller, last); }, 30s);
            // Joins the writer and rethrows whatever a failed write threw, so such a failure
            // surfaces here and not just as a row that never showed.
            written.get();
            return shown;
        };
        for (int i = 0; i < 30; ++i) {
            if (!commit(1)) {
                state.SkipWithError("a committed row never showed");
                return;
            }
            // Spaces the commits out so that each has time for its own read and frame; closer
            // together, several rows could share one update and the costs would no longer be per
            // row.
            settle(150ms);
        }
        // The burst further down changes the list as well; disconnecting first keeps its updates
        // out of the commit figures.
        QObject::disconnect(connection);
        commitCosts.insert(commitCosts.end(), cost.costs.begin(), cost.costs.end());
        commitUpdates.insert(commitUpdates.end(), cost.updates.begin(), cost.updates.end());
        commitFrames.insert(commitFrames.end(), cost.frames.begin(), cost.frames.end());

        QScrollBar *bar = page.scrollArea()->verticalScrollBar();
        const int step = QApplication::wheelScrollLines() * bar->singleStep();
        // Down first, then back up, at most 300 steps each way, ending early at a step that would
        // pass the end of the range. With a maximum of 1,000 and a step of 60, it goes down 16
        // times to 960, stops before 1,020, and comes back up 16 times to 0.
        for (int direction : {1, -1}) {
            for (int i = 0; i < 300; ++i) {
                const int target = bar->value() + direction * step;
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

        settle(300ms);
        // Taken after a pause so that reads still due from the single commits are not counted. The
        // wait after the burst catches its late reads in turn. A difference of 20 would mean a
        // read for each commit, and a lower one that commits were gathered into fewer reads.
        const int readsBefore = controller.reads();
        if (!commit(20)) {
            state.SkipWithError("the burst never showed");
            return;
        }
        settle(500ms);
        burstReads.push_back(static_cast<double>(controller.reads() - readsBefore));
        // The answer is stopped and its future awaited before the iteration ends, so the next one
        // doesn't send into a chat that is still streaming.
        chat.controller->stop();
        bench::awaited(answer);
    }
    bench::reportTimes(state, "commitGui", commitCosts);
    state.counters["commitUpdateP50ms"] = percentile(commitUpdates, 0.5);
    state.counters["commitFrameP50ms"] = percentile(commitFrames, 0.5);
    bench::reportTimes(state, "scroll", scrolls);
    state.counters["commitsTimed"] = static_cast<double>(commitCosts.size());
    state.counters["scrollSteps"] = static_cast<double>(scrolls.size());
    state.counters["readsOf20CommitsMax"] = percentile(burstReads, 1);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
// The time the library reports for an iteration includes every pause and the wait for the stream;
// the figures to read are the counters.
BENCHMARK(BM_RequestLogWhileStreaming)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the page's read does on the runner's thread: the 500 rows read and decoded.
void BM_RequestLogDecode(benchmark::State &state) {
    LabSetup &s = setup();
    const double loadBefore = bench::loadAverage();
    std::size_t rows = 0;
    for (auto _ : state) {
        // Called directly with the page's own limit and with no page open, so neither a frame nor
        // a thread switch is part of the time.
        rows = persistence::diagnostics(s.model->store(), ui::diagnosticsReadLimit).size();
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_RequestLogDecode)->Iterations(50)->Unit(benchmark::kMillisecond);

// A memory's toggle clicked to the end of the frame that shows its new flag and the count; the
// stored change and its read are let settle between clicks.
void BM_MemoryToggle(benchmark::State &state) {
    LabSetup &s = setup();
    const double loadBefore = bench::loadAverage();
    std::vector<double> toggles;
    for (auto _ : state) {
        ui::MemoryLabView page(*s.model);
        page.resize(900, 1000);
        page.show();
        PaintClock frame(page, QEvent::UpdateRequest);
        auto &controller = page.controller();
        const auto loaded = [&] {
            return controller.state().memories &&
                   controller.state().memories->size() == std::size_t{memoryCount};
        };
        if (!bench::runUntil(loaded)) {
            state.SkipWithError("the memories never loaded");
            return;
        }
        settle(200ms);
        const auto boxes = page.findChildren<QCheckBox *>(QStringLiteral("memory-toggle"));
        for (int i = 0; i < 10; ++i) {
            // Ten clicks over the first five boxes turn each one twice, so the stored flags end as
            // they began. The page must have at least five toggles for the index to be valid.
            QCheckBox *box = boxes.at(i % 5);
            const bool was = box->isChecked();
            const QString countBefore =
                page.findChild<QWidget *>(QStringLiteral("memory-saved"))->accessibleDescription();
            const auto took =
                toFrame(frame, [&] { QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center()); });
            const auto *count = page.findChild<QWidget *>(QStringLiteral("memory-saved"));
            // A frame alone proves little, since something else may have caused it. The box must
            // also have flipped and the count's text changed, or the time would not be that of a
            // toggle shown. The count widget is looked up afresh after the click rather than kept
            // from before it.
            if (!took || box->isChecked() == was || count == nullptr ||
                count->accessibleDescription() == countBefore) {
                state.SkipWithError("a toggle was never drawn with its count");
                return;
            }
            toggles.push_back(*took);
            settle(150ms);
        }
    }
    bench::reportTimes(state, "toggleToFrame", toggles);
    state.counters["toggles"] = static_cast<double>(toggles.size());
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_MemoryToggle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The page shown on the real system's readers with its 2 s loop: each tick's GUI time (the
// timer's event, plus the page's frame after it when the tick changed what it shows).
void BM_DeviceTick(benchmark::State &state) {
    LabSetup &s = setup();
    const double loadBefore = bench::loadAverage();
    std::vector<double> ticks;
    for (auto _ : state) {
        ui::DeviceLabView page(*s.model);
        page.resize(900, 1000);
        page.show();
        auto &controller = page.controller();
        if (!bench::runUntil([&] { return controller.isLive(); }, 60s)) {
            state.SkipWithError("the page never went live");
            return;
        }
        settle(300ms);
        // Found as a child of the controller and compared by address below, so this takes the
        // timer found to be the one that drives the 2 s loop.
        const QTimer *timer = controller.findChild<QTimer *>();
        double pending = -1;
        TimedApplication::onOuterStep = [&](const QObject *receiver, int type, qint64 spent) {
            const double ms = static_cast<double>(spent) / 1e6;
            // A tick is filed once it is known whether a frame followed. With a frame, the two are
            // added: 0.4 ms and 2.5 ms give 2.9 ms. Without one, the 0.4 ms is filed when the next
            // tick ends. The value -1 means no tick is waiting.
            if (receiver == timer && type == QEvent::Timer) {
                if (pending >= 0) {
                    ticks.push_back(pending);
                }
                pending = ms;
            } else if (pending >= 0 && receiver == &page && type == QEvent::UpdateRequest) {
                ticks.push_back(pending + ms);
                pending = -1;
            }
        };
        const std::size_t before = ticks.size();
        // Fifteen ticks at 2 s each take about 30 s, half the limit. If the limit is reached
        // first, the ticks counter shows how many were collected.
        bench::runUntil([&] { return ticks.size() >= before + 15; }, 60s);
        // The hook refers to locals of this iteration, so it has to be cleared before they go out
        // of scope.
        TimedApplication::onOuterStep = nullptr;
    }
    state.counters["tickGuiP50ms"] = percentile(ticks, 0.5);
    state.counters["tickGuiP99ms"] = percentile(ticks, 0.99);
    state.counters["tickGuiMaxms"] = percentile(ticks, 1);
    state.counters["ticks"] = static_cast<double>(ticks.size());
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_DeviceTick)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// "Compact the database" clicked on the page over the 100,000 messages, 20,000 of them written
// and deleted before, so there is room to return; a 60 Hz widget's frames meanwhile, and a
// setting written every 20 ms from another thread, each write's wait.
void BM_DeviceCompaction(benchmark::State &state) {
    LabSetup &s = setup();
    const double loadBefore = bench::loadAverage();
    bench::FrameMeter meter;
    std::vector<double> frames;
    std::vector<double> writeWaits;
    std::vector<double> seconds;
    int failedWrites = 0;
    std::mt19937_64 random(13);
    ui::DeviceLabView page(*s.model);
    page.resize(900, 1000);
    page.show();
    if (!bench::runUntil([&] { return page.controller().isLive(); }, 60s)) {
        state.SkipWithError("the page never went live");
        return;
    }
    auto *button = page.findChild<QAbstractButton *>(QStringLiteral("device-compact"));
    for (auto _ : state) {
        state.PauseTiming();
        s.model->store().write([&](persistence::Database &db) {
            // Number 900,000 lies far above the seeded conversations 0 to 9,999, and the D prefix
            // keeps the message IDs apart from the seeded M ones, so the delete below removes just
            // these rows.
            const std::string conversation = bench::newConversationRow(db, 900'000, 0);
            for (int i = 0; i < 20'000; ++i) {
                bench::insertMessageRow(db, conversation, fmt::format("D{:06}", i), std::nullopt,
                                        i, bench::words(random, 60));
            }
        });
        // Messages go before the conversation they belong to. With both gone, the next iteration
        // can insert the same IDs again and the compaction once more has space to give back.
        s.model->store().write([](persistence::Database &db) {
            db.execute("DELETE FROM message WHERE conversationID = 'C900000'", {});
            db.execute("DELETE FROM conversation WHERE id = 'C900000'", {});
        });
        settle(200ms);
        state.ResumeTiming();
        std::atomic<bool> writing = true;
        std::atomic<int> failed = 0;
        // Written by the writer thread alone and without a lock, so it may be read only after the
        // join.
        std::vector<double> waits;
        std::jthread writer([&] {
            int n = 0;
            while (writing) {
                // Started outside the try block, so a write that fails adds its wait too. The 20
                // ms pause follows each write, which means a write held up for 300 ms also delays
                // the next one.
                const Clock::time_point begun = Clock::now();
                try {
                    persistence::setSetting(s.model->store(), "bench.compaction.write",
                                            std::to_string(n++));
                } catch (...) {
                    ++failed;
                }
                waits.push_back(milliseconds(Clock::now() - begun));
                std::this_thread::sleep_for(20ms);
            }
        });
        meter.start();
        const Clock::time_point begun = Clock::now();
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        // Waits for the compaction to begin before waiting for its end. Looking only for
        // isCompacting to be false could succeed at once, before the click had taken effect.
        const bool started =
            bench::runUntil([&] { return page.controller().state().isCompacting; }, 10s);
        const bool finished = started && bench::runUntil(
                                             [&] { return !page.controller().state().isCompacting; },
                                             600s);
        seconds.push_back(milliseconds(Clock::now() - begun) / 1000);
        meter.stop();
        // The writer is stopped and joined before the check below, so the early return doesn't
        // leave its loop running, and waits and failed are final when they are read.
        writing = false;
        writer.join();
        if (!finished) {
            state.SkipWithError("the compaction never finished");
            return;
        }
        frames.insert(frames.end(), meter.frames.begin(), meter.frames.end());
        writeWaits.insert(writeWaits.end(), waits.begin(), waits.end());
        failedWrites += failed;
    }
    state.counters["frameP50ms"] = percentile(frames, 0.5);
    state.counters["frameP99ms"] = percentile(frames, 0.99);
    state.counters["frameMaxms"] = percentile(frames, 1);
    state.counters["compactSecondsP50"] = percentile(seconds, 0.5);
    bench::reportTimes(state, "writeWait", writeWaits);
    state.counters["writes"] = static_cast<double>(writeWaits.size());
    state.counters["failedWrites"] = failedWrites;
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_DeviceCompaction)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the page's storage read does on the runner's thread, over 10,000 blob files.
void BM_StorageUsage(benchmark::State &state) {
    LabSetup &s = setup();
    const double loadBefore = bench::loadAverage();
    std::int64_t files = 0;
    for (auto _ : state) {
        // The count is kept from the last pass and reported as a counter, which shows whether the
        // walk really covered the 10,000 seeded blobs.
        files = persistence::storageUsage(s.model->store()).attachmentFileCount;
    }
    state.counters["files"] = static_cast<double>(files);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_StorageUsage)->Iterations(20)->Unit(benchmark::kMillisecond);

// The installed models read again over 20 folders of 100 GB sparse weights: the time to its
// end and the GUI thread's part.
void BM_RefreshInstalled(benchmark::State &state) {
    LabSetup &s = setup();
    const double loadBefore = bench::loadAverage();
    std::vector<double> gui;
    for (auto _ : state) {
        // Zeroed just before each refresh, so the gui figures hold the busy time of that refresh
        // alone, while the library's real time covers the wait to its end.
        TimedApplication::busyNs = 0;
        bench::awaited(s.model->local().refreshInstalled());
        gui.push_back(static_cast<double>(TimedApplication::busyNs) / 1e6);
    }
    bench::reportTimes(state, "gui", gui);
    state.counters["installed"] = static_cast<double>(s.model->local().installed().size());
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_RefreshInstalled)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    return zorva::bench::runOnTimedApplication(argc, argv, [] { made.reset(); });
}
