// Markdown views: a streamed answer, a code block and one long paragraph, per refresh the new
// text to the painted frame; and a long transcript scrolled, per step the painted frame.
#include "MarkdownCorpus.hpp"
#include "ZorvaDesign/Tokens/ZorvaStyle.hpp"
#include "ZorvaUI/Markdown/BlockList.hpp"
#include "ZorvaUI/Markdown/ChunkView.hpp"
#include "ZorvaUI/Markdown/MarkdownParser.hpp"
#include "ZorvaUI/Markdown/MarkdownView.hpp"
#include "ZorvaUI/Markdown/Math/MathRenderer.hpp"

#include <QApplication>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace zorva::ui {

struct MarkdownParserProbe {
    static std::size_t parsed(const MarkdownParser &parser) {
        return parser.m_parsed.load(std::memory_order_relaxed);
    }
};

} // namespace zorva::ui

namespace {

using zorva::ui::MarkdownParser;
using zorva::ui::MarkdownParserProbe;
using zorva::ui::MarkdownView;
using Clock = std::chrono::steady_clock;

// 100 tokens a second of about 4 bytes, refreshed every 0.04 seconds.
constexpr std::size_t bytesPerRefresh = 16;
constexpr double refreshSeconds = 0.04;
// The from-scratch rendering is sampled, it is slow.
constexpr std::size_t scratchEvery = 100;
// The scrolled transcript: its answers, the rows of its table, and one wheel notch (three lines
// of 20 points) a frame.
constexpr int transcriptAnswers = 60;
constexpr int transcriptTableRows = 1000;
constexpr int scrollStep = 60;

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// This thread's processor time: on a loaded machine the wall time of a frame also holds waits.
double threadMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Counts the paint events the application delivers.
class PaintCounter : public QObject {
public:
    PaintCounter() { QApplication::instance()->installEventFilter(this); }
    ~PaintCounter() override { QApplication::instance()->removeEventFilter(this); }
    PaintCounter(const PaintCounter &) = delete;
    PaintCounter &operator=(const PaintCounter &) = delete;

    std::size_t count = 0;

protected:
    bool eventFilter(QObject * /*watched*/, QEvent *event) override {
        count += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

// A transcript's window: the view in a scroll area following the end. A frame is the layout
// the new text asks for and a synchronous repaint of the window's backing store.
struct Window {
    QScrollArea area;

    Window() {
        area.setWidgetResizable(true);
        area.resize(800, 900);
        area.show();
        // Nothing paints before the platform's expose event has been delivered.
        while (area.windowHandle() == nullptr || !area.windowHandle()->isExposed()) {
            QApplication::processEvents();
        }
    }

    void paint() {
        QApplication::sendPostedEvents();
        area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
        area.repaint();
    }
};

// With `bar` 0 the window hides its scroll bar, so the frames hold the view alone. Each run
// starts from cold parse and formula caches.
void streamIntoView(benchmark::State &state, const std::string &text) {
    for (auto _ : state) {
        MarkdownParser::shared().clearCache();
        zorva::ui::MathRenderer::clearCache();
        Window window;
        if (state.range(0) == 0) {
            window.area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        }
        auto *view = new MarkdownView;
        window.area.setWidget(view);
        std::vector<double> frames;
        std::vector<double> cpuFrames;
        double busy = 0;
        std::size_t parsedMax = 0;
        std::size_t parsedTotal = 0;
        std::array<std::size_t, 3> parsedRefreshes{}; // refreshes parsing 0, 1, 2 or more
        std::size_t rebuiltMax = 0;
        std::size_t rebuiltTotal = 0;
        const PaintCounter paints;
        for (std::size_t fed = bytesPerRefresh;; fed += bytesPerRefresh) {
            fed = std::min(fed, text.size());
            const std::vector<zorva::ui::ChunkView *> before = view->chunkViews();
            const std::size_t parsedBefore = MarkdownParserProbe::parsed(MarkdownParser::shared());
            const auto start = Clock::now();
            const double cpuStart = threadMilliseconds();
            view->setText(std::string_view(text).substr(0, fed));
            window.paint();
            frames.push_back(millisecondsSince(start));
            cpuFrames.push_back(threadMilliseconds() - cpuStart);
            busy += cpuFrames.back() / 1000;
            const std::size_t parsed =
                MarkdownParserProbe::parsed(MarkdownParser::shared()) - parsedBefore;
            std::size_t rebuilt = 0;
            for (std::size_t i = 0; i < view->chunkViews().size(); ++i) {
                rebuilt += i >= before.size() || view->chunkViews()[i] != before[i] ? 1 : 0;
            }
            parsedMax = std::max(parsedMax, parsed);
            parsedTotal += parsed;
            ++parsedRefreshes[std::min<std::size_t>(parsed, 2)];
            rebuiltMax = std::max(rebuiltMax, rebuilt);
            rebuiltTotal += rebuilt;
            if (fed == text.size()) {
                break;
            }
        }
        const auto refreshes = static_cast<double>(frames.size());
        state.counters["refreshes"] = refreshes;
        state.counters["ratio"] = window.area.devicePixelRatioF();
        state.counters["paints"] = static_cast<double>(paints.count) / refreshes;
        state.counters["frame_p50_ms"] = percentile(frames, 0.5);
        state.counters["frame_p99_ms"] = percentile(frames, 0.99);
        state.counters["frame_max_ms"] = percentile(frames, 1.0);
        state.counters["cpu_p50_ms"] = percentile(cpuFrames, 0.5);
        state.counters["cpu_p99_ms"] = percentile(cpuFrames, 0.99);
        state.counters["core_share"] = busy / (refreshes * refreshSeconds);
        state.counters["parsed_max"] = static_cast<double>(parsedMax);
        state.counters["parsed_mean"] = static_cast<double>(parsedTotal) / refreshes;
        state.counters["refreshes_parsing_0"] = static_cast<double>(parsedRefreshes[0]);
        state.counters["refreshes_parsing_1"] = static_cast<double>(parsedRefreshes[1]);
        state.counters["refreshes_parsing_2plus"] = static_cast<double>(parsedRefreshes[2]);
        state.counters["rebuilt_max"] = static_cast<double>(rebuiltMax);
        state.counters["rebuilt_mean"] = static_cast<double>(rebuiltTotal) / refreshes;
    }
}

// The same stream with the whole text parsed and every block built again at each refresh.
void streamFromScratch(benchmark::State &state, const std::string &text) {
    for (auto _ : state) {
        Window window;
        std::vector<double> frames;
        std::vector<double> cpuFrames;
        for (std::size_t fed = bytesPerRefresh;; fed += bytesPerRefresh * scratchEvery) {
            fed = std::min(fed, text.size());
            const auto start = Clock::now();
            const double cpuStart = threadMilliseconds();
            auto *blocks = new zorva::ui::BlockList(
                MarkdownParser::parse(std::string_view(text).substr(0, fed)), 10, {},
                zorva::design::ColorScheme::light);
            window.area.setWidget(blocks); // drops the previous one
            window.paint();
            frames.push_back(millisecondsSince(start));
            cpuFrames.push_back(threadMilliseconds() - cpuStart);
            if (fed == text.size()) {
                break;
            }
        }
        state.counters["cpu_p50_ms"] = percentile(cpuFrames, 0.5);
        state.counters["cpu_p99_ms"] = percentile(cpuFrames, 0.99);
        state.counters["samples"] = static_cast<double>(frames.size());
        state.counters["frame_p50_ms"] = percentile(frames, 0.5);
        state.counters["frame_p99_ms"] = percentile(frames, 0.99);
        state.counters["frame_max_ms"] = percentile(frames, 1.0);
    }
}

// How a scroll step is painted: as the application paints it (the step moves the pixels still
// shown and marks the uncovered strip, whose update request then paints it), or the whole
// window repainted after the step, the most a step can cost.
enum class Repaint { uncovered, window };

// Frame times of one pass, in milliseconds, wall and processor.
struct Pass {
    std::vector<double> wall;
    std::vector<double> cpu;
    double paintsPerFrame = 0;

    void report(benchmark::State &state, const std::string &name) const {
        state.counters[name + "_p50_ms"] = percentile(wall, 0.5);
        state.counters[name + "_p99_ms"] = percentile(wall, 0.99);
        state.counters[name + "_max_ms"] = percentile(wall, 1.0);
        state.counters[name + "_cpu_p50_ms"] = percentile(cpu, 0.5);
        state.counters[name + "_cpu_p99_ms"] = percentile(cpu, 0.99);
        state.counters[name + "_paints"] = paintsPerFrame;
    }
};

// Scrolls the window from `from` to `to`, a step a frame.
Pass scroll(Window &window, int from, int to, Repaint repaint) {
    QScrollBar *bar = window.area.verticalScrollBar();
    bar->setValue(from);
    window.area.repaint();
    Pass pass;
    const PaintCounter paints;
    const int step = from < to ? scrollStep : -scrollStep;
    for (int value = from; value != to;) {
        value = step > 0 ? std::min(value + step, to) : std::max(value + step, to);
        const auto start = Clock::now();
        const double cpuStart = threadMilliseconds();
        bar->setValue(value);
        QApplication::sendPostedEvents();
        if (repaint == Repaint::window) {
            window.area.repaint();
        }
        pass.wall.push_back(millisecondsSince(start));
        pass.cpu.push_back(threadMilliseconds() - cpuStart);
    }
    pass.paintsPerFrame = static_cast<double>(paints.count) / static_cast<double>(pass.wall.size());
    return pass;
}

// A long transcript scrolled top to bottom, where each part is shown for the first time, and
// back up, then down again repainting the whole window each step: 60 long answers with code,
// tables and formulas and one answer of a 1,000-row table, a Markdown view each, 24 points
// apart. With `bar` 0 the window hides its scroll bar, so the frames hold the views alone.
void scrollingTranscriptView(benchmark::State &state) {
    for (auto _ : state) {
        Window window;
        if (state.range(0) == 0) {
            window.area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        }
        auto *column = new QWidget;
        auto *layout = new QVBoxLayout(column);
        layout->setSpacing(24);
        const auto buildStart = Clock::now();
        for (int n = 0; n <= transcriptAnswers; ++n) {
            auto *view = new MarkdownView;
            view->setText(n < transcriptAnswers ? zorva::bench::longAnswer(n)
                                                : zorva::bench::longTable(transcriptTableRows));
            layout->addWidget(view);
        }
        window.area.setWidget(column);
        window.paint();
        const double buildMilliseconds = millisecondsSince(buildStart);

        const int bottom = window.area.verticalScrollBar()->maximum();
        const Pass down = scroll(window, 0, bottom, Repaint::uncovered);
        const Pass up = scroll(window, bottom, 0, Repaint::uncovered);
        const Pass full = scroll(window, 0, bottom, Repaint::window);

        state.counters["ratio"] = window.area.devicePixelRatioF();
        state.counters["height_pt"] = static_cast<double>(column->height());
        state.counters["build_ms"] = buildMilliseconds;
        state.counters["frames"] = static_cast<double>(down.wall.size());
        down.report(state, "down");
        up.report(state, "up");
        full.report(state, "full");
    }
}

void streamingAnswerView(benchmark::State &state) {
    streamIntoView(state, zorva::bench::answer());
}
void streamingCodeBlockView(benchmark::State &state) {
    streamIntoView(state, zorva::bench::codeBlock());
}
void streamingParagraphView(benchmark::State &state) {
    streamIntoView(state, zorva::bench::paragraph());
}
void scratchAnswerView(benchmark::State &state) {
    streamFromScratch(state, zorva::bench::answer());
}
void scratchCodeBlockView(benchmark::State &state) {
    streamFromScratch(state, zorva::bench::codeBlock());
}
BENCHMARK(streamingAnswerView)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("bar")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(streamingCodeBlockView)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("bar")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(streamingParagraphView)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("bar")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(scratchAnswerView)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(scratchCodeBlockView)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(scrollingTranscriptView)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("bar")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Frames at device pixel ratio 2.
    ::setenv("QT_SCALE_FACTOR", "2", 0);
    QApplication app(argc, argv);
    zorva::design::applyZorvaStyle();
    zorva::design::settleLayoutsBeforePaint();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
