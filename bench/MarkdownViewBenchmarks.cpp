// A streamed answer shown in a Markdown view: per refresh, the new text to the painted frame.
#include "MarkdownCorpus.hpp"
#include "ZorvaUI/Markdown/BlockList.hpp"
#include "ZorvaUI/Markdown/ChunkView.hpp"
#include "ZorvaUI/Markdown/MarkdownParser.hpp"
#include "ZorvaUI/Markdown/MarkdownView.hpp"

#include <QApplication>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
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

void streamIntoView(benchmark::State &state, const std::string &text) {
    for (auto _ : state) {
        Window window;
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

void streamingAnswerView(benchmark::State &state) {
    streamIntoView(state, zorva::bench::answer());
}
void streamingCodeBlockView(benchmark::State &state) {
    streamIntoView(state, zorva::bench::codeBlock());
}
void scratchAnswerView(benchmark::State &state) {
    streamFromScratch(state, zorva::bench::answer());
}
void scratchCodeBlockView(benchmark::State &state) {
    streamFromScratch(state, zorva::bench::codeBlock());
}
BENCHMARK(streamingAnswerView)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(streamingCodeBlockView)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(scratchAnswerView)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(scratchCodeBlockView)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Frames at device pixel ratio 2.
    ::setenv("QT_SCALE_FACTOR", "2", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
