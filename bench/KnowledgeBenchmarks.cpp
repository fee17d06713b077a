// The Knowledge page over 1,000 documents of 20 KB (text, Markdown and source files; one in
// twenty Japanese prose, which has no word breaks), offscreen. Every figure carries the
// machine's load average: other builds share it.
//
// Import: the 1,000 files through the real controller into a file store (one run with every
// tenth file a PDF), documents per second, the controller's time over `addDocument` of the same
// texts into another file store (runs interleaved, the order alternating), and a 60 Hz widget's
// frames meanwhile. Search over them: the controller's ranked search from the call to its
// published result, the substring path for Japanese, and the end of the page's search pause to
// the frame that painted the hit cards. Documents: the page opened to its painted list, and its
// scrolling frames. Extraction: a 20 MB UTF-8 text, a 20 MB Latin-1 text and a 500-page PDF,
// time and peak memory as a multiple of the file's size.
#include "BenchRunner.hpp"
#include "ConversationCorpus.hpp"
#include "FrameMeter.hpp"
#include "FrameWatch.hpp"
#include "GuiWaits.hpp"
#include "MachineLoad.hpp"
#include "OfflineBoot.hpp"
#include "PeakMemory.hpp"
#include "ScratchFolder.hpp"
#include "TimedApplication.hpp"
#include "TimerClock.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Documents/ChunkSearch.hpp"
#include "ZorvaPersistence/Documents/Chunker.hpp"
#include "ZorvaPersistence/Documents/DocumentStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Knowledge/KnowledgeContent.hpp"
#include "ZorvaUI/Knowledge/KnowledgeController.hpp"
#include "ZorvaUI/Knowledge/KnowledgeDocumentList.hpp"
#include "ZorvaUI/Knowledge/KnowledgeExtractor.hpp"
#include "ZorvaUI/Knowledge/KnowledgeScreen.hpp"
#include "ZorvaUI/Tests/AttachmentSamples.hpp"

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace zorva;
using namespace std::chrono_literals;
using bench::Clock;
using bench::FrameMeter;
using bench::FrameWatch;
using bench::milliseconds;
using bench::percentile;
using bench::TimedApplication;
using bench::TimerClock;
using ui::KnowledgeController;

constexpr int documentCount = 1'000;
constexpr std::size_t documentBytes = 20'000;

const persistence::ZorvaStore::Options storeOptions(26'214'400, 500);

void write(const std::filesystem::path &path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Made-up Japanese: words of two to four kana, sentences without spaces.
std::string japanese(std::mt19937_64 &random, std::size_t bytes) {
    static constexpr std::array<std::string_view, 24> kana{
        "か", "き", "く", "け", "こ", "さ", "し", "す", "せ", "そ", "た", "ち",
        "つ", "て", "と", "な", "に", "ぬ", "ね", "の", "ま", "み", "む", "め"};
    std::string text;
    while (text.size() < bytes) {
        for (int word = 0; word < 12; ++word) {
            for (std::size_t syllable = 0; syllable < 2 + random() % 3; ++syllable) {
                text += kana[random() % kana.size()];
            }
        }
        text += "。";
        if (random() % 5 == 0) {
            text += "\n\n";
        }
    }
    return text;
}

// Sentences of the vocabulary's words, in paragraphs.
std::string prose(std::mt19937_64 &random, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) {
        std::string sentence = bench::words(random, 8 + static_cast<int>(random() % 12));
        sentence.back() = '.';
        sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
        text += sentence + (random() % 6 == 0 ? "\n\n" : " ");
    }
    return text;
}

std::string markdown(std::mt19937_64 &random, std::size_t bytes) {
    std::string text = "# " + bench::words(random, 4) + "\n\n";
    while (text.size() < bytes) {
        text += "## " + bench::words(random, 3) + "\n\n" + prose(random, 600) + "\n\n";
        for (int item = 0; item < 3; ++item) {
            text += "- " + bench::words(random, 6) + "\n";
        }
        text += "\n";
    }
    return text;
}

std::string source(std::mt19937_64 &random, std::size_t bytes) {
    std::string text = "#include <vector>\n\n";
    while (text.size() < bytes) {
        const std::string name = bench::vocabulary()[bench::zipfRank(random)];
        text += fmt::format(
            "// {}\nint {}(int {}) {{\n    return {} * {} + {};\n}}\n\n", bench::words(random, 8),
            name, bench::vocabulary()[bench::zipfRank(random)], random() % 97, name, random() % 13);
    }
    return text;
}

// The files of the import, in a scratch folder, with the texts their extraction gives; every
// tenth a PDF when asked.
struct Corpus {
    bench::ScratchFolder folder{"zorva-bench-knowledge", bench::scratchBase()};
    std::vector<std::filesystem::path> files;
    std::vector<ui::KnowledgeExtraction> texts;
    // Runs of words (spaces between) and of kana of the documents, for queries.
    std::vector<std::string> samples;
    std::vector<std::string> japaneseSamples;

    explicit Corpus(bool withPDFs) {
        for (int index = 0; index < documentCount; ++index) {
            std::mt19937_64 random(static_cast<std::uint64_t>(index) + 1);
            std::filesystem::path file;
            if (index % 20 == 10) {
                const std::string text = japanese(random, documentBytes);
                // The first paragraph: kana and full stops alone, three bytes each.
                japaneseSamples.push_back(
                    text.substr(0, std::min<std::size_t>(text.find('\n'), 600)));
                file = folder.path() / fmt::format("memo-{:04}.txt", index);
                write(file, text);
            } else if (withPDFs && index % 10 == 9) {
                std::vector<std::string> pages;
                for (int page = 0; page < 8; ++page) {
                    pages.push_back(bench::words(random, 400));
                }
                samples.push_back(pages.front());
                file = folder.path() / fmt::format("report-{:04}.pdf", index);
                ui::testing::writeLongPDF(file, pages);
            } else {
                const int kind = index % 3;
                // A first line of words alone, where the queries come from.
                const std::string lead = bench::words(random, 40);
                samples.push_back(lead);
                const std::string text = (kind == 2 ? "// " : "") + lead + "\n\n" +
                                         (kind == 0   ? prose(random, documentBytes)
                                          : kind == 1 ? markdown(random, documentBytes)
                                                      : source(random, documentBytes));
                file = folder.path() / fmt::format("{}-{:04}.{}",
                                                   kind == 0   ? "notes"
                                                   : kind == 1 ? "guide"
                                                               : "module",
                                                   index,
                                                   kind == 0   ? "txt"
                                                   : kind == 1 ? "md"
                                                               : "cpp");
                write(file, text);
            }
            files.push_back(file);
            texts.push_back(ui::KnowledgeExtractor::extract(file, {}));
        }
    }
};

const Corpus &corpus(bool withPDFs) {
    static const Corpus plain(false);
    if (!withPDFs) {
        return plain;
    }
    static const Corpus mixed(true);
    return mixed;
}

// The texts added on this thread as the controller adds them, without extraction, duplicate
// test or hops to the GUI thread; seconds.
double addedDirectly(const persistence::ZorvaStore &store, const Corpus &from) {
    const Clock::time_point begun = Clock::now();
    for (std::size_t index = 0; index < from.texts.size(); ++index) {
        const auto &text = from.texts[index];
        (void)persistence::addDocument(store, from.files[index].filename().string(), text.kind,
                                       text.text,
                                       persistence::Chunker(KnowledgeController::chunkTargetSize,
                                                            KnowledgeController::chunkOverlap),
                                       core::now());
    }
    return milliseconds(Clock::now() - begun) / 1000;
}

// The 1,000 files through the controller into a new file store, a 60 Hz widget repainting
// meanwhile; then (or first, every other run) the same texts through `addDocument` into another.
void BM_ImportThroughController(benchmark::State &state) {
    const bool withPDFs = state.range(0) != 0;
    const Corpus &files = corpus(withPDFs);
    FrameMeter meter;
    std::vector<double> rates;
    std::vector<double> ratios;
    std::vector<double> frames;
    double longest = 0;
    const double loadBefore = bench::loadAverage();
    int run = 0;
    for (auto _ : state) {
        const bench::ScratchFolder stores("zorva-bench-knowledge-stores", bench::scratchBase());
        const auto direct = [&] {
            const persistence::ZorvaStore store(stores.path() / "direct.sqlite", std::nullopt,
                                                storeOptions);
            return addedDirectly(store, files);
        };
        const bool directFirst = run++ % 2 == 1;
        const double directFirstSeconds = directFirst ? direct() : 0;

        auto store = std::make_shared<persistence::ZorvaStore>(stores.path() / "controller.sqlite",
                                                               std::nullopt, storeOptions);
        KnowledgeController controller(store, *bench::runner());
        bench::awaited(controller.reload());
        int added = -1;
        TimedApplication::longestEventNs = 0;
        meter.start();
        const Clock::time_point begun = Clock::now();
        controller.importFiles(files.files, [&](int count) { added = count; });
        const bool finished = bench::runUntil([&] { return added >= 0; }, 600s);
        const double seconds = milliseconds(Clock::now() - begun) / 1000;
        meter.stop();
        longest = std::max(longest, static_cast<double>(TimedApplication::longestEventNs) / 1e6);
        frames.insert(frames.end(), meter.frames.begin(), meter.frames.end());
        if (!finished || added != documentCount) {
            state.SkipWithError("the import did not add every document");
            break;
        }
        const double directSeconds = directFirst ? directFirstSeconds : direct();
        rates.push_back(documentCount / seconds);
        ratios.push_back(seconds / directSeconds);
        state.SetIterationTime(seconds);
    }
    state.counters["docsPerSecond"] = percentile(rates, 0.5);
    state.counters["overAddDocumentP50"] = percentile(ratios, 0.5);
    state.counters["overAddDocumentMax"] = percentile(ratios, 1);
    state.counters["frameP50ms"] = percentile(frames, 0.5);
    state.counters["frameP99ms"] = percentile(frames, 0.99);
    state.counters["longestGuiEventMs"] = longest;
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_ImportThroughController)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

// The application model booted over a data folder whose store holds the 1,000 documents, and the
// Knowledge page shown on its loaded list.
struct PageSetup {
    bench::ScratchFolder scratch{"zorva-bench-knowledge-page", bench::scratchBase()};
    std::shared_ptr<ui::AppModel> model;
    std::unique_ptr<ui::KnowledgeScreen> screen;

    PageSetup() {
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        const std::filesystem::path database = ui::AppModel::databaseURL();
        std::filesystem::create_directories(database.parent_path());
        {
            const persistence::ZorvaStore store(database, std::nullopt, storeOptions);
            (void)addedDirectly(store, corpus(false));
        }
        model = bench::bootedOffline();
        screen = opened();
    }
    ~PageSetup() {
        screen.reset();
        bench::runUntil([] { return false; }, 100ms);
        model.reset();
    }
    PageSetup(const PageSetup &) = delete;
    PageSetup &operator=(const PageSetup &) = delete;

    // A new page shown, once it lists every document.
    [[nodiscard]] std::unique_ptr<ui::KnowledgeScreen> opened() const {
        auto page = std::make_unique<ui::KnowledgeScreen>(*model);
        page->resize(900, 1000);
        page->show();
        bench::runUntil([&] { return listed(*page); }, 60s);
        bench::runUntil([] { return false; }, 100ms);
        return page;
    }
    [[nodiscard]] static bool listed(const ui::KnowledgeScreen &page) {
        return page.model() != nullptr &&
               page.model()->state().items.size() == std::size_t{documentCount};
    }
    [[nodiscard]] QLineEdit &field() const {
        return *screen->findChild<QLineEdit *>(QStringLiteral("knowledge-search"));
    }
};

std::unique_ptr<PageSetup> made;

PageSetup &setup() {
    if (!made) {
        made = std::make_unique<PageSetup>();
    }
    return *made;
}

bool within(const QWidget *ancestor, const QWidget *widget) {
    return ancestor != nullptr && (ancestor == widget || ancestor->isAncestorOf(widget));
}

// The search of a controller of its own over the page's store, from the call to its published
// result; `queries` gives the texts.
void searchFigures(benchmark::State &state, const std::vector<std::string> &queries) {
    PageSetup &s = setup();
    KnowledgeController controller(s.model->sharedStore(), s.model->runner());
    std::vector<double> latencies;
    std::size_t hits = 0;
    std::size_t substring = 0;
    const double loadBefore = bench::loadAverage();
    std::size_t next = 0;
    std::vector<double> storeCalls;
    for (auto _ : state) {
        const std::string &query = queries[next++ % queries.size()];
        controller.setQuery(query);
        const Clock::time_point begun = Clock::now();
        bench::awaited(controller.search());
        latencies.push_back(milliseconds(Clock::now() - begun));
        state.SetIterationTime(latencies.back() / 1000);
        // The store's part alone, on this thread.
        state.PauseTiming();
        const Clock::time_point called = Clock::now();
        (void)persistence::searchChunks(*s.model->sharedStore(), query,
                                        KnowledgeController::searchLimit, std::nullopt);
        storeCalls.push_back(milliseconds(Clock::now() - called));
        state.ResumeTiming();
        hits += controller.state().hits.size();
        substring += std::count_if(controller.state().hits.begin(), controller.state().hits.end(),
                                   [](const persistence::ChunkHit &hit) { return hit.score == 0; });
    }
    state.counters["p50ms"] = percentile(latencies, 0.5);
    state.counters["p99ms"] = percentile(latencies, 0.99);
    state.counters["maxms"] = percentile(latencies, 1);
    state.counters["storeP50ms"] = percentile(storeCalls, 0.5);
    state.counters["storeP99ms"] = percentile(storeCalls, 0.99);
    state.counters["hitsPerQuery"] =
        latencies.empty() ? 0 : static_cast<double>(hits) / static_cast<double>(latencies.size());
    state.counters["substringHits"] = static_cast<double>(substring);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}

// One to three words of a document: the ranked full-text path.
void BM_RankedSearch(benchmark::State &state) {
    std::mt19937_64 random(5);
    std::vector<std::string> queries;
    const auto &samples = corpus(false).samples;
    for (int i = 0; i < 200; ++i) {
        queries.push_back(bench::queryFrom(random, samples[random() % samples.size()]));
    }
    searchFigures(state, queries);
}
BENCHMARK(BM_RankedSearch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);

// Three to five kana of a Japanese document: no term matches, so the passages are scanned.
void BM_SubstringSearch(benchmark::State &state) {
    std::mt19937_64 random(6);
    std::vector<std::string> queries;
    const auto &samples = corpus(false).japaneseSamples;
    for (int i = 0; i < 50; ++i) {
        const std::string &sample = samples[random() % samples.size()];
        // Kana are three bytes each.
        const std::size_t at = 3 * (random() % (sample.size() / 3 - 5));
        queries.push_back(sample.substr(at, 3 * (3 + random() % 3)));
    }
    searchFigures(state, queries);
}
BENCHMARK(BM_SubstringSearch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// A query typed into the page's field; from the end of the search pause to the end of the frame
// that painted its hit cards. The field is emptied between queries.
void BM_SearchPauseToPaintedCards(benchmark::State &state) {
    PageSetup &s = setup();
    ui::KnowledgeScreen &page = *s.screen;
    KnowledgeController &controller = *page.model();
    QLineEdit &field = s.field();
    TimerClock paused(*page.content()->searchTimer());
    std::string typed;
    FrameWatch watch([&](QWidget *widget) {
        return controller.state().searchedQuery == typed &&
               widget->objectName().startsWith(QStringLiteral("knowledge-hit-")) &&
               within(&page, widget);
    });
    std::mt19937_64 random(7);
    const auto &samples = corpus(false).samples;
    std::vector<double> latencies;
    std::vector<double> searched;
    std::optional<Clock::time_point> hitsShown;
    const QMetaObject::Connection connection = QObject::connect(
        &controller, &KnowledgeController::changed, [&](KnowledgeController::Changes changes) {
            if (changes & KnowledgeController::Change::hits && !hitsShown) {
                hitsShown = Clock::now();
            }
        });
    std::size_t cards = 0;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        state.PauseTiming();
        field.clear();
        controller.setQuery({});
        bench::runUntil([&] { return controller.state().searchedQuery.empty(); }, 10s);
        bench::runUntil([] { return false; }, 20ms);
        typed = bench::queryFrom(random, samples[random() % samples.size()]);
        paused.fired.reset();
        hitsShown.reset();
        watch.arm();
        QTest::keyClicks(&field, QString::fromStdString(typed));
        state.ResumeTiming();
        if (!bench::runUntil([&] { return watch.frameEnd.has_value() && paused.fired; }, 10s)) {
            state.SkipWithError("the hit cards were not painted");
            break;
        }
        latencies.push_back(milliseconds(*watch.frameEnd - *paused.fired));
        if (hitsShown) {
            searched.push_back(milliseconds(*hitsShown - *paused.fired));
        }
        state.SetIterationTime(latencies.back() / 1000);
        cards += controller.state().hits.size();
    }
    QObject::disconnect(connection);
    field.clear();
    controller.setQuery({});
    bench::runUntil([&] { return controller.state().searchedQuery.empty(); }, 10s);
    state.counters["p50ms"] = percentile(latencies, 0.5);
    state.counters["p99ms"] = percentile(latencies, 0.99);
    state.counters["maxms"] = percentile(latencies, 1);
    // The part until the controller published the hits.
    state.counters["searchedP50ms"] = percentile(searched, 0.5);
    state.counters["searchedP99ms"] = percentile(searched, 0.99);
    state.counters["cardsPerQuery"] =
        latencies.empty() ? 0 : static_cast<double>(cards) / static_cast<double>(latencies.size());
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_SearchPauseToPaintedCards)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60);

// A new page shown to the end of the frame that painted its document cards: the placeholder,
// the controller, its reload of the 1,000 documents and their cards.
void BM_OpenToPaintedList(benchmark::State &state) {
    PageSetup &s = setup();
    std::unique_ptr<ui::KnowledgeScreen> page;
    FrameWatch watch([&](QWidget *widget) {
        const auto *list = qobject_cast<const ui::KnowledgeDocumentList *>(widget->parentWidget());
        return page != nullptr && PageSetup::listed(*page) && list != nullptr &&
               list->documents().rowCount() == documentCount && within(page.get(), widget);
    });
    std::vector<double> latencies;
    std::vector<double> cpu;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        page = std::make_unique<ui::KnowledgeScreen>(*s.model);
        page->resize(900, 1000);
        watch.arm();
        const Clock::time_point begun = Clock::now();
        const double cpuBefore = bench::threadCPUMilliseconds();
        page->show();
        if (!bench::runUntil([&] { return watch.frameEnd.has_value(); }, 60s)) {
            state.SkipWithError("the list was not painted");
            break;
        }
        latencies.push_back(milliseconds(*watch.frameEnd - begun));
        cpu.push_back(watch.cpuAtFrameEnd - cpuBefore);
        state.SetIterationTime(latencies.back() / 1000);
        state.PauseTiming();
        page.reset();
        bench::runUntil([] { return false; }, 50ms);
        state.ResumeTiming();
    }
    state.counters["p50ms"] = percentile(latencies, 0.5);
    state.counters["p99ms"] = percentile(latencies, 0.99);
    state.counters["cpuP50ms"] = percentile(cpu, 0.5);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_OpenToPaintedList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Each frame scrolls the page by a wheel step and paints it at once, down the 1,000 cards.
void BM_DocumentsScrolling(benchmark::State &state) {
    PageSetup &s = setup();
    auto &scroll = *s.screen->findChild<QScrollArea *>(QStringLiteral("knowledge-scroll"));
    QScrollBar &bar = *scroll.verticalScrollBar();
    std::vector<double> frames;
    std::vector<double> cpu;
    double longest = 0;
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        bar.setValue(0);
        QCoreApplication::processEvents();
        TimedApplication::longestEventNs = 0;
        while (bar.value() < bar.maximum()) {
            const Clock::time_point begun = Clock::now();
            const double cpuBefore = bench::threadCPUMilliseconds();
            bar.setValue(bar.value() + QApplication::wheelScrollLines() * bar.singleStep());
            scroll.viewport()->repaint();
            frames.push_back(milliseconds(Clock::now() - begun));
            cpu.push_back(bench::threadCPUMilliseconds() - cpuBefore);
            QCoreApplication::processEvents();
        }
        longest = std::max(longest, static_cast<double>(TimedApplication::longestEventNs) / 1e6);
    }
    state.counters["frameP50ms"] = percentile(frames, 0.5);
    state.counters["frameP99ms"] = percentile(frames, 0.99);
    state.counters["frameMaxms"] = percentile(frames, 1);
    state.counters["frameCpuP50ms"] = percentile(cpu, 0.5);
    state.counters["frames"] = static_cast<double>(frames.size());
    state.counters["longestGuiEventMs"] = longest;
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_DocumentsScrolling)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// One file's extraction; the peak memory it added, as a multiple of the file's size.
void extraction(benchmark::State &state, const std::filesystem::path &file) {
    const double fileMiB = static_cast<double>(std::filesystem::file_size(file)) / (1 << 20);
    const double loadBefore = bench::loadAverage();
    bench::measurePeak(state, [&] { return ui::KnowledgeExtractor::extract(file, {}); });
    state.counters["fileMiB"] = fileMiB;
    state.counters["peakPerFileSize"] = state.counters["peakMiB"] / fileMiB;
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}

constexpr std::size_t largeTextBytes = 20'000'000;

void BM_ExtractUTF8Text(benchmark::State &state) {
    const bench::ScratchFolder folder("zorva-bench-knowledge-text", bench::scratchBase());
    std::mt19937_64 random(8);
    std::string text;
    while (text.size() < largeTextBytes - 4'000) {
        text += bench::words(random, 200) + "– déjà vu, naïve café, 東京. ";
    }
    write(folder.path() / "large.txt", text);
    extraction(state, folder.path() / "large.txt");
}
BENCHMARK(BM_ExtractUTF8Text)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ExtractLatin1Text(benchmark::State &state) {
    const bench::ScratchFolder folder("zorva-bench-knowledge-text", bench::scratchBase());
    std::mt19937_64 random(9);
    std::string text;
    while (text.size() < largeTextBytes - 4'000) {
        // "déjà vu, naïve café" in Latin-1.
        text += bench::words(random, 200) + "d\xE9j\xE0 vu, na\xEFve caf\xE9. ";
    }
    write(folder.path() / "large.txt", text);
    extraction(state, folder.path() / "large.txt");
}
BENCHMARK(BM_ExtractLatin1Text)->Unit(benchmark::kMillisecond)->Iterations(5);

// Pages of about 3,000 characters: all 500 are read, below the character limit.
void BM_ExtractPDF500Pages(benchmark::State &state) {
    const bench::ScratchFolder folder("zorva-bench-knowledge-pdf", bench::scratchBase());
    ui::testing::writeLongPDF(folder.path() / "manual.pdf", ui::testing::markedPages(500, 3'000));
    extraction(state, folder.path() / "manual.pdf");
}
BENCHMARK(BM_ExtractPDF500Pages)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv) {
    return zorva::bench::runOnTimedApplication(argc, argv, [] { made.reset(); });
}
