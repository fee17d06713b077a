// The compare code action and the compare sheet: the search over a loaded conversation, the
// diff at and past its line limit, building the sheet, and scrolling its listing. Runs on the
// offscreen platform.
#include "BenchRunner.hpp"
#include "HeapCounter.hpp"
#include "TimedApplication.hpp"
#include "ZorvaCore/CodeDiff/CodeDiff.hpp"
#include "ZorvaPersistence/Records/MessageRecord.hpp"
#include "ZorvaUI/Chat/ChatScreen/CodeActions.hpp"
#include "ZorvaUI/Chat/CodeCompareSheet/CodeCompareSheet.hpp"
#include "ZorvaUI/Chat/CodeCompareSheet/CodeDiffListing.hpp"
#include "ZorvaUI/Markdown/MarkdownParser.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QSignalSpy>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

namespace {

using zorva::bench::liveBytes;
using zorva::bench::peakBytes;
using zorva::core::CodeDiff::Line;
using zorva::ui::CodeCompareSheet;
using zorva::ui::CodeDiffListing;

constexpr int searchMessages = 600;
constexpr int blocksPerMessage = 5;
constexpr int linesPerBlock = 12;

const char *const languages[] = {"swift", "python", "json", "rust", "sh"};

// A message of prose and five fenced blocks, each unique to the message.
std::string messageText(int index) {
    std::string text = "Here is version " + std::to_string(index) + " of the change.\n\n";
    for (int b = 0; b < blocksPerMessage; ++b) {
        text += "Step " + std::to_string(b) + " does what it says.\n\n```";
        text += languages[b];
        text += "\n";
        for (int l = 0; l < linesPerBlock; ++l) {
            text += "let value" + std::to_string(l) + " = compute(" + std::to_string(index) + ", " +
                    std::to_string(b) + ")\n";
        }
        text += "```\n\n";
    }
    return text;
}

std::vector<zorva::persistence::MessageRecord> conversation() {
    std::vector<zorva::persistence::MessageRecord> messages;
    for (int i = 0; i < searchMessages; ++i) {
        zorva::persistence::MessageRecord m;
        m.id = "m" + std::to_string(i);
        m.role = i % 2 == 0 ? zorva::core::PromptMessage::Role::user
                            : zorva::core::PromptMessage::Role::assistant;
        m.completion.text = messageText(i);
        messages.push_back(std::move(m));
    }
    return messages;
}

// The search as the action runs it, on the last block of the conversation: every message is
// gathered and the partner is found. Arg 1: the parser's chunks are cached, as they are once the
// transcript has drawn the messages; arg 0: parsed afresh each time.
void compareSearch(benchmark::State &state) {
    const auto messages = conversation();
    const std::string code =
        zorva::ui::conversationCodeBlocks(messages, std::nullopt, "").back().text;
    const bool warm = state.range(0) == 1;
    auto &parser = zorva::ui::MarkdownParser::shared();
    parser.clearCache();
    (void)zorva::ui::conversationCodeBlocks(messages, std::nullopt, "");
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            parser.clearCache();
            state.ResumeTiming();
        }
        const auto blocks = zorva::ui::conversationCodeBlocks(messages, std::nullopt, "");
        benchmark::DoNotOptimize(zorva::ui::comparisonPartner(blocks, code, "rust"));
    }
    state.counters["messages"] = searchMessages;
    state.counters["blocks"] = searchMessages * blocksPerMessage;
}

// Two texts of `lines` lines with every seventh line changed.
std::pair<std::string, std::string> texts(int lines) {
    std::string oldText;
    std::string newText;
    for (int i = 0; i < lines; ++i) {
        const std::string line = "    value = compute(" + std::to_string(i) + ", input)\n";
        oldText += line;
        newText += i % 7 == 3 ? "    value = computeFaster(" + std::to_string(i) + ")\n" : line;
    }
    return {oldText, newText};
}

// The diff alone with its peak heap: 2,000 lines a side (exact), or 10,000 (past the limit,
// 20,000 rows).
void compareDiff(benchmark::State &state) {
    const auto [oldText, newText] = texts(static_cast<int>(state.range(0)));
    std::size_t peak = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        const std::size_t before = liveBytes.load();
        peakBytes.store(before);
        const std::vector<Line> lines = zorva::core::CodeDiff::lines(oldText, newText);
        peak = std::max(peak, peakBytes.load() - before);
        rows = lines.size();
        benchmark::DoNotOptimize(lines.data());
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}

// Shows the sheet at its presented size and waits for its diff.
void showDiffed(CodeCompareSheet &sheet) {
    sheet.resize(620, 680);
    QSignalSpy arrived(&sheet, &CodeCompareSheet::linesChanged);
    sheet.show();
    if (!sheet.hasLines()) {
        arrived.wait(60'000);
    }
}

// From making the sheet to its first painted frame with the diff in: the worker's diff, the
// listing's model and measure, and one paint of the window.
void compareSheetBuild(benchmark::State &state) {
    const auto [oldText, newText] = texts(static_cast<int>(state.range(0)));
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t before = liveBytes.load();
        peakBytes.store(before);
        CodeCompareSheet sheet(zorva::bench::jobs(), oldText, newText, "swift");
        showDiffed(sheet);
        sheet.repaint();
        peak = std::max(peak, peakBytes.load() - before);
        state.counters["rows"] = sheet.listing()->rows().rowCount();
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}

// This thread's processor time: on a loaded machine a frame's wall time also holds waits.
double threadMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Scrolling the listing from top to bottom three rows a frame, each frame painted at once.
void compareSheetScroll(benchmark::State &state) {
    const auto [oldText, newText] = texts(static_cast<int>(state.range(0)));
    CodeCompareSheet sheet(zorva::bench::jobs(), oldText, newText, "swift");
    showDiffed(sheet);
    CodeDiffListing &listing = *sheet.listing();
    QScrollBar &bar = *listing.verticalScrollBar();
    std::vector<double> frames;
    std::vector<double> cpu;
    for (auto _ : state) {
        frames.clear();
        cpu.clear();
        bar.setValue(0);
        QApplication::processEvents();
        const int step = 3 * listing.rowSize().height();
        for (int at = 0; at <= bar.maximum(); at += step) {
            QElapsedTimer timer;
            timer.start();
            const double started = threadMilliseconds();
            bar.setValue(at);
            listing.viewport()->repaint();
            cpu.push_back(threadMilliseconds() - started);
            frames.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        }
    }
    state.counters["frames"] = static_cast<double>(frames.size());
    state.counters["frame_p50_ms"] = percentile(frames, 0.5);
    state.counters["frame_p99_ms"] = percentile(frames, 0.99);
    state.counters["cpu_p50_ms"] = percentile(cpu, 0.5);
    state.counters["cpu_p99_ms"] = percentile(cpu, 0.99);
}

BENCHMARK(compareSearch)->Arg(1)->Arg(0)->ArgName("cached")->Unit(benchmark::kMillisecond);
BENCHMARK(compareDiff)->Arg(2000)->Arg(10000)->ArgName("lines")->Unit(benchmark::kMillisecond);
BENCHMARK(compareSheetBuild)
    ->Arg(2000)
    ->Arg(10000)
    ->ArgName("lines")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(compareSheetScroll)
    ->Arg(2000)
    ->Arg(10000)
    ->ArgName("lines")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    return zorva::bench::runOnTimedApplication(argc, argv);
}
