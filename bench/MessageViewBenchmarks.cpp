// Message views: the time from a click to the next painted frame for "Answer details" (open
// and close) and for a branch switch, where the row shows the next version's stored answer.
#include "TimedApplication.hpp"
#include "ZorvaDesign/Components/SymbolButton.hpp"
#include "ZorvaUI/Chat/MessageViews/AssistantMessageView.hpp"
#include "ZorvaUI/Chat/MessageViews/BranchSwitcher.hpp"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

namespace {

using zorva::ui::AssistantMessageView;
using Clock = std::chrono::steady_clock;

constexpr int clicks = 200;

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

double threadMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// An answer of about 2 KB with prose, a list, a code block and a table, plus the figures and
// route the details panel shows.
zorva::persistence::MessageRecord answer(int version) {
    zorva::persistence::MessageRecord m;
    m.id = "answer-" + std::to_string(version);
    m.role = zorva::core::PromptMessage::Role::assistant;
    m.model = zorva::core::ModelRef(zorva::core::ProviderKind::openAI, "gpt-bench");
    std::string text = "Version " + std::to_string(version) + " of the answer.\n\n";
    for (int i = 0; i < 6; ++i) {
        text += "A paragraph that explains one more step of the approach in plain words, "
                "long enough to wrap over two or three lines of the transcript.\n\n";
    }
    text += "- first point\n- second point\n- third point\n\n```python\n";
    for (int i = 0; i < 12; ++i) {
        text += "value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ")\n";
    }
    text += "```\n\n| Name | Value |\n|---|---|\n| a | 1 |\n| b | 2 |\n";
    m.completion.text = text;
    m.completion.usage = zorva::core::TokenUsage(1200, 480, 300, std::nullopt, 40);
    m.completion.timeToFirstToken = 0.4;
    m.completion.totalTime = 6.2;
    m.completion.stopReason = zorva::core::StopReason::endOfTurn;
    m.completion.cost = zorva::core::CostEstimate{
        0.0031, zorva::core::CostEstimate::Basis::estimatedFromUsage, "2025-01-15"};
    m.completion.route =
        zorva::core::RouteRecord{.mode = zorva::core::RoutingMode::balanced,
                                 .task = zorva::core::TaskKind::coding,
                                 .selected = *m.model,
                                 .selectedName = "GPT Bench",
                                 .location = zorva::core::ExecutionLocation::cloud,
                                 .reasons = {"Coding requests go to a cloud model."},
                                 .estimatedCostUSD = 0.01,
                                 .fallbackHistory = {{"Local Model", "Not loaded"}},
                                 .decidedAt = {}};
    return m;
}

AssistantMessageView::Input input(int version, int versions) {
    AssistantMessageView::Input in;
    in.message = answer(version);
    in.text = in.message.completion.text;
    in.modelName = "GPT Bench";
    zorva::persistence::BranchPosition position;
    position.index = version;
    position.count = versions;
    for (int i = 0; i < versions; ++i) {
        position.siblingIDs.push_back("answer-" + std::to_string(i));
    }
    in.branch = position;
    return in;
}

// The row in a scrolled column as the transcript holds it; a frame is the posted layout work
// and a synchronous repaint of the window.
struct Window {
    QScrollArea area;
    QWidget *column = new QWidget;

    Window() {
        auto *layout = new QVBoxLayout(column);
        layout->setContentsMargins(24, 12, 24, 12);
        layout->addStretch(1);
        area.setWidgetResizable(true);
        area.setWidget(column);
        area.resize(800, 900);
        area.show();
        while (area.windowHandle() == nullptr || !area.windowHandle()->isExposed()) {
            QApplication::processEvents();
        }
    }
    void add(QWidget *row) { static_cast<QVBoxLayout *>(column->layout())->insertWidget(0, row); }
    void paint() {
        QApplication::sendPostedEvents();
        area.repaint();
    }
};

// A left-button press and release in the middle of the control, as the platform delivers them.
void click(QWidget *control) {
    const QPointF at = QRectF(control->rect()).center();
    const QPointF global = control->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(control, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(control, &release);
}

struct Frames {
    std::vector<double> wall;
    std::vector<double> cpu;

    template <class Step>
    void time(Step step, Window &window) {
        const auto start = Clock::now();
        const double cpuStart = threadMilliseconds();
        step();
        window.paint();
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        cpu.push_back(threadMilliseconds() - cpuStart);
    }
    void report(benchmark::State &state, const std::string &name) const {
        state.counters[name + "_p50_ms"] = percentile(wall, 0.5);
        state.counters[name + "_p99_ms"] = percentile(wall, 0.99);
        state.counters[name + "_max_ms"] = percentile(wall, 1.0);
        state.counters[name + "_cpu_p50_ms"] = percentile(cpu, 0.5);
        state.counters[name + "_cpu_p99_ms"] = percentile(cpu, 0.99);
    }
};

// "Answer details" pressed on a finished answer: the panel with its tiles, lines and route
// details opens below the footer, and the next press closes it.
void answerDetailsClick(benchmark::State &state) {
    for (auto _ : state) {
        Window window;
        auto *row = new AssistantMessageView(input(0, 2), {}, {});
        window.add(row);
        window.paint();
        Frames open;
        Frames close;
        for (int i = 0; i < clicks; ++i) {
            open.time([row] { click(row->detailsButton()); }, window);
            close.time([row] { click(row->detailsButton()); }, window);
        }
        open.report(state, "open");
        close.report(state, "close");
        state.counters["clicks"] = clicks * 2;
    }
}

// The switcher's next and previous buttons: the action hands the row the stored sibling, as
// the transcript does once the controller has reloaded.
void branchSwitchClick(benchmark::State &state) {
    for (auto _ : state) {
        Window window;
        constexpr int versions = 3;
        AssistantMessageView *row = nullptr;
        int shown = 1;
        zorva::ui::MessageActions actions;
        actions.branch = [&row, &shown](const std::string &, int step) {
            shown += step;
            row->setInput(input(shown, versions));
        };
        row = new AssistantMessageView(input(shown, versions), actions, {});
        window.add(row);
        window.paint();
        Frames frames;
        for (int i = 0; i < clicks; ++i) {
            auto *switcher = row->branchSwitcher();
            QWidget *button = shown + 1 < versions ? static_cast<QWidget *>(switcher->nextButton())
                                                   : switcher->previousButton();
            frames.time([button] { click(button); }, window);
        }
        frames.report(state, "switch");
        state.counters["clicks"] = clicks;
    }
}

} // namespace

BENCHMARK(answerDetailsClick)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(branchSwitchClick)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv) {
    return zorva::bench::runOnTimedApplication(argc, argv);
}
